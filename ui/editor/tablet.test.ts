// The tablet layout's wiring with the device flag forced on: the desktop never runs any of it.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import { cue, openDraft } from "../edits/testkit";
import { player } from "../playback/player";
import { goBack } from "../shell/platformLayer";
import { cueList } from "../timeline/cuelist";
import { setFullscreen, wireCommands } from "./commands";
import { getSelection, isEditorOpen, select, showStatus } from "./state";
import { initTabletMode, isKeyboardUp, keyboardBarAction, setCueListMode, tabletMessages } from "./tablet";

vi.mock("../shell/platformLayer", async (original) => ({ ...(await original<object>()), isTablet: true }));

/** A visual viewport we can shrink as an on-screen keyboard would. */
class FakeViewport extends EventTarget {
  height = 800;
  offsetTop = 0;
  set(h: number): void {
    this.height = h;
    this.dispatchEvent(new Event("resize"));
  }
}
const vv = new FakeViewport();

const body = () => document.body.classList;
const status = () => document.getElementById("ed-status")!.textContent;
const field = (id: string) => document.querySelector<HTMLInputElement>(`#cue-list li[data-id="${id}"] input`)!;
const texts = () => store.draft.cues.map((c) => c.text);

function focusCue(id: string, caret?: number): HTMLInputElement {
  select({ kind: "cue", id });
  cueList.focusCue(id, caret, false);
  return field(id);
}

beforeAll(() => {
  const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
  document.body.innerHTML = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>"));
  Object.defineProperty(window, "visualViewport", { value: vv, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: 800, configurable: true });
  cueList.visibleRows = () => [0, store.draft.cues.length];
  cueList.attach(document.getElementById("cue-list") as HTMLOListElement, { getSelection, select, status: showStatus });
  store.on(() => cueList.render());
  wireCommands(() => {
    document.getElementById("editor")!.hidden = true;
  });
  initTabletMode();
});

beforeEach(() => {
  (document.activeElement as HTMLElement | null)?.blur?.();
  vv.set(800);
  document.getElementById("editor")!.hidden = false;
  document.getElementById("home")!.hidden = true;
  openDraft({ cues: [cue("a", 1, 3, "hello"), cue("b", 4, 6, "world"), cue("c", 7, 9, "甲乙丙丁")] });
  select(null);
  setCueListMode(false);
  void player.seek(0);
});

describe("tablet bars", () => {
  it("are built once on the editor, and the bar shown follows the cue selection", () => {
    for (const id of ["ipad-tools", "ipad-tools-cue", "kb-bar", "cue-head-done"]) expect(document.getElementById(id)).not.toBeNull();
    expect([...document.querySelectorAll("#kb-bar [data-kb]")].map((b) => b.textContent)).toEqual(["拆分", "向上合并", "向下合并", "删除", "完成"]);
    select({ kind: "cue", id: "b" });
    expect(body().contains("selcue")).toBe(true);
    document.querySelector<HTMLElement>('[data-ct="back"]')!.click();
    expect(getSelection()).toBeNull();
    expect(body().contains("selcue")).toBe(false);
  });

  it("copy puts the cue's text into a new cue after it and selects it; with no room it says so", () => {
    select({ kind: "cue", id: "a" });
    document.querySelector<HTMLElement>('[data-ct="copy"]')!.click();
    expect(texts()).toEqual(["hello", "hello", "world", "甲乙丙丁"]);
    expect(getSelection()).toEqual({ kind: "cue", id: store.draft.cues[1].id });
    openDraft({ cues: [cue("x", 1, 1.1, "短"), cue("y", 1.1, 2, "")] });
    select({ kind: "cue", id: "x" });
    document.querySelector<HTMLElement>('[data-ct="copy"]')!.click();
    expect(status()).toBe(tabletMessages.noRoom);
    expect(store.draft.cues.length).toBe(2);
  });

  it("编辑字幕 enters list mode with the current cue selected; 收起 leaves it", () => {
    void player.seek(4.5);
    document.querySelector<HTMLElement>('[data-it="list"]')!.click();
    expect(body().contains("cuelist")).toBe(true);
    expect(getSelection()).toEqual({ kind: "cue", id: "b" });
    document.getElementById("cue-head-done")!.click();
    expect(body().contains("cuelist")).toBe(false);
  });
});

describe("keyboard", () => {
  it("a viewport 100 px shorter while typing is no keyboard, 300 px shorter is; leaving the field ends it", async () => {
    focusCue("b");
    vv.set(700);
    expect(isKeyboardUp()).toBe(false);
    vv.set(500);
    expect(isKeyboardUp()).toBe(true);
    expect(body().contains("kb")).toBe(true);
    expect(player.focusBand).toBe(true);
    expect(document.getElementById("editor")!.style.position).toBe("fixed");
    keyboardBarAction("done");
    await vi.waitFor(() => expect(isKeyboardUp()).toBe(false), { timeout: 2000 });
    expect(player.focusBand).toBe(false);
    expect(document.getElementById("editor")!.style.position).toBe("");
  });

  it("拆分 cuts the cue at the caret and puts the caret at the start of the second part", () => {
    focusCue("c", 2);
    keyboardBarAction("split");
    expect(texts()).toEqual(["hello", "world", "甲乙", "丙丁"]);
    const second = store.draft.cues[3];
    expect(second.start).toBeCloseTo(8);
    expect(document.activeElement).toBe(field(second.id));
    expect(field(second.id).selectionStart).toBe(0);
  });

  it("拆分 with the caret at an end says where to put it", () => {
    focusCue("c", 0);
    keyboardBarAction("split");
    expect(status()).toBe(tabletMessages.noSplit);
    expect(store.draft.cues.length).toBe(3);
  });

  it("向上合并 joins to the previous cue with the caret at the join; the first cue cannot", () => {
    focusCue("b", 3);
    keyboardBarAction("up");
    expect(texts()).toEqual(["hello world", "甲乙丙丁"]);
    expect(document.activeElement).toBe(field("a"));
    expect(field("a").selectionStart).toBe(5);
    keyboardBarAction("up");
    expect(status()).toBe(tabletMessages.first);
  });

  it("向下合并 shows the joined text in the field, caret at the join; the last cue cannot", () => {
    focusCue("a", 0);
    keyboardBarAction("down");
    expect(texts()).toEqual(["hello world", "甲乙丙丁"]);
    expect(document.activeElement).toBe(field("a"));
    expect(field("a").value).toBe("hello world");
    expect(field("a").selectionStart).toBe(5);
    focusCue("c");
    keyboardBarAction("down");
    expect(status()).toBe(tabletMessages.last);
  });

  it("删除 on the last cue focuses the one before; on the only cue the field is left", () => {
    focusCue("c");
    keyboardBarAction("del");
    expect(texts()).toEqual(["hello", "world"]);
    expect(document.activeElement).toBe(field("b"));
    openDraft({ cues: [cue("z", 1, 2, "唯一")] });
    focusCue("z");
    keyboardBarAction("del");
    expect(store.draft.cues.length).toBe(0);
    expect(document.activeElement === document.body || document.activeElement === null).toBe(true);
  });

  it("a locked cue track changes nothing and says so", () => {
    store.draft.trackLock.cue = true;
    focusCue("b", 2);
    keyboardBarAction("split");
    expect(store.draft.cues.length).toBe(3);
    expect(status()).toContain("锁住了");
  });
});

describe("background", () => {
  it("the app going to the background while playing pauses", () => {
    const pause = vi.spyOn(player, "pause").mockImplementation(() => {});
    player.playing = true;
    Object.defineProperty(document, "hidden", { value: true, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    expect(pause).toHaveBeenCalled();
    Object.defineProperty(document, "hidden", { value: false, configurable: true });
    player.playing = false;
    pause.mockRestore();
  });
});

describe("back", () => {
  it("unwinds the preview, the list mode, the selection, then closes the editor", async () => {
    select({ kind: "cue", id: "b" });
    setCueListMode(true);
    await setFullscreen(true);
    goBack();
    expect(body().contains("fs")).toBe(false);
    expect(body().contains("cuelist")).toBe(true);
    goBack();
    expect(body().contains("cuelist")).toBe(false);
    expect(getSelection()).not.toBeNull();
    goBack();
    expect(getSelection()).toBeNull();
    expect(isEditorOpen()).toBe(true);
    goBack();
    await vi.waitFor(() => expect(isEditorOpen()).toBe(false), { timeout: 2000 });
    expect(goBack()).toBe(false);
  });
});
