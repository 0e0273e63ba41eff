// The editor page against a host of real files, with the answer of a chooser, an MD5 run or an
// SRT file's read held back: an answer that arrives after its editor closed changes nothing on
// disk (the home page may have renamed or deleted the draft meanwhile), and one that arrives after
// another draft opened lands nowhere in it. The preview's frames start again when a draft opens.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { newDraft } from "../model/draft";
import { readDraft, renameDraft, deleteDraftForever, type LocalDraft } from "../model/library";
import { store } from "../model/store";
import { player } from "../playback/player";
import { closeEditor, initEditor, openEditor } from "./editor";
import { importSrtFile, relinkMaterial } from "./subtitles";
import { draftOnDisk, useFileHost, writeDraftFolder, type FileHost } from "./testkit";

let h: FileHost;
let media: string;
const $ = (id: string) => document.getElementById(id)!;
const status = () => $("ed-status").textContent;

async function until(what: string, cond: () => boolean, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

/** Waits until a held answer of that command is there; answers its release. */
async function heldOf(name: string): Promise<(value?: unknown) => Promise<void>> {
  await until(`${name} held`, () => h.held.some((x) => x.name === name));
  const i = h.held.findIndex((x) => x.name === name);
  const [held] = h.held.splice(i, 1);
  return held!.release;
}

/** A draft on disk, opened as the home page opens it: draft.json read as it is now. */
async function open(id: string, name: string, parts: object = {}): Promise<LocalDraft> {
  const dir = writeDraftFolder(h.root, id, { ...newDraft(name), id, ...parts });
  const entry = await readDraft(dir);
  await openEditor(entry, () => {});
  await until("the editor", () => !$("editor").hidden && store.dir === dir);
  return entry;
}

beforeAll(() => {
  h = useFileHost(vi.stubGlobal);
  media = join(h.root, "media");
  execFileSync("mkdir", ["-p", media]);
  for (const [name, colour] of [["pic.png", "red"], ["pic2.png", "blue"]]) {
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=${colour}:s=64x48`, "-frames:v", "1", join(media, name)]);
  }
  const html = readFileSync(join(__dirname, "../index.html"), "utf8");
  document.body.innerHTML = /<body>([\s\S]*)<\/body>/.exec(html)![1]!.replace(/<script[\s\S]*?<\/script>/g, "");
  initEditor();
});
afterAll(() => {
  vi.unstubAllGlobals();
  execFileSync("rm", ["-rf", h.root]);
});
beforeEach(async () => {
  if (!$("editor").hidden) await closeEditor();
  h.held.length = 0;
  h.calls.length = 0;
  h.pick = null;
});

const picture = (name: string) => join(media, name);
const materialNames = () => store.draft.materials.map((m) => m.name);
/** Nothing of the closed draft is waiting to be written, nor was it changed. */
const nothingToSave = () => ({ dirty: store.dirty, timer: store.saveTimer !== 0 });

/** A click of the page, as the pointer gives it (the materials panel acts on pointer down). */
function press(el: Element): void {
  el.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
}

/** Imports a picture with 导入素材 (its chooser answered at once) and waits for the import's word. */
async function importNow(name: string): Promise<void> {
  h.pick = [picture(name)];
  $("btn-import").click();
  await until("the import", () => status() === "导入了 1 个素材" && materialNames().includes(name));
}

describe("a relink or an SRT import that ends after its editor closed writes nothing", { timeout: 60_000 }, () => {
  const missing = () => ({ id: "m", kind: "image", name: "pic.png", path: "", size: 1, duration: 0, md5: "0".repeat(32) });

  it.each([
    ["renamed", "改过的名字"],
    ["deleted for good", null],
  ] as const)("关联, its MD5 answered once the draft was %s on the home page", async (_, renamed) => {
    const x = await open("x", "甲", { materials: [missing()] });
    await until("the tile", () => $("materials").querySelector('[data-act="relink"]') !== null);
    h.holdNext("file_md5");
    h.pick = picture("pic.png");
    press($("materials").querySelector('[data-act="relink"]')!);
    const md5 = await heldOf("file_md5");
    expect(status()).toBe("正在核对文件…");
    await closeEditor();
    if (renamed) await renameDraft(x, renamed);
    else await deleteDraftForever(x);
    await md5();
    await until("the relink's end", () => !relinkMaterial.running());
    expect(nothingToSave()).toEqual({ dirty: false, timer: false });
    expect(draftOnDisk(x.dir)?.name ?? null).toBe(renamed);
    expect(existsSync(x.dir)).toBe(renamed !== null);
    expect(store.draft.materials[0]!.path).toBe("");
  });

  it("导入 SRT, the file read once the draft was renamed on the home page", async () => {
    writeFileSync(join(media, "新.srt"), "1\n00:00:01,000 --> 00:00:02,000\n新的\n");
    const x = await open("x", "甲", { cues: [{ id: "c", start: 0, end: 1, text: "旧的" }] });
    h.holdNext("read_text");
    const importing = importSrtFile(join(media, "新.srt"));
    const read = await heldOf("read_text");
    await closeEditor();
    await renameDraft(x, "改过的名字");
    await read();
    await importing;
    expect(nothingToSave()).toEqual({ dirty: false, timer: false });
    expect(draftOnDisk(x.dir)).toMatchObject({ name: "改过的名字", cues: [{ text: "旧的" }] });
    expect(store.draft.cues.map((c) => c.text)).toEqual(["旧的"]);
  });
});

describe("a chooser's pick lands only in the draft it was opened over, while it is open", { timeout: 60_000 }, () => {
  it.each([
    ["another draft opened since", true],
    ["back on the home page", false],
  ])("导入素材: the chooser answered with %s", async (_, another) => {
    const x = await open("x", "甲");
    h.holdNext("shell.dialog.open");
    $("btn-import").click();
    const chooser = await heldOf("shell.dialog.open");
    await closeEditor();
    if (another) await open("y", "乙");
    await chooser([picture("pic.png")]);
    // The picked file is not even looked at.
    expect(h.calls.filter((c) => c.includes("pic.png"))).toEqual([]);
    // What comes after is an import of the draft open then (the closed one opened again): imports
    // run one after another, so one the stale pick began has ended by the time it is told.
    if (!another) await open("x", "甲");
    await importNow("pic2.png");
    expect(materialNames()).toEqual(["pic2.png"]);
    await closeEditor();
    expect((draftOnDisk(x.dir)!.materials as { name: string }[]).map((m) => m.name)).toEqual(another ? [] : ["pic2.png"]);
  });

  it.each([
    ["another draft opened since", true],
    ["back on the home page", false],
  ])("导入 SRT: the chooser answered with %s", async (_, another) => {
    writeFileSync(join(media, "旧的选择.srt"), "1\n00:00:01,000 --> 00:00:02,000\n不该来的\n");
    writeFileSync(join(media, "这次的.srt"), "1\n00:00:03,000 --> 00:00:04,000\n这次的\n");
    const cues = [{ id: "c", start: 0, end: 1, text: "原来的" }];
    const x = await open("x", "甲", { cues });
    h.holdNext("shell.dialog.open");
    $("btn-srt").click();
    const chooser = await heldOf("shell.dialog.open");
    await closeEditor();
    await open(another ? "y" : "x", another ? "乙" : "甲", { cues });
    await chooser(join(media, "旧的选择.srt"));
    expect(h.calls.filter((c) => c.includes("旧的选择"))).toEqual([]);
    h.pick = join(media, "这次的.srt");
    $("btn-srt").click();
    await until("the import", () => status() === "导入了 1 条字幕");
    expect([store.draft.cues.map((c) => c.text), materialNames()]).toEqual([["这次的"], ["这次的.srt"]]);
    await closeEditor();
    expect(draftOnDisk(x.dir)).toMatchObject({ cues: [{ text: another ? "原来的" : "这次的" }] });
  });
});

describe("the preview's frames", { timeout: 60_000 }, () => {
  it("stop while the home page is shown and run again when a draft is opened", async () => {
    const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
    const tick = vi.spyOn(player, "tick");
    try {
      await open("x", "甲");
      await until("a frame of the preview", () => tick.mock.calls.length > 0);
      await closeEditor();
      // The preview's next frame sees the stage hidden and stops.
      await frame();
      await frame();
      tick.mockClear();
      await frame();
      await frame();
      expect(tick).not.toHaveBeenCalled();
      await open("y", "乙");
      await until("a frame of the preview", () => tick.mock.calls.length > 0);
    } finally {
      tick.mockRestore();
    }
  });
});
