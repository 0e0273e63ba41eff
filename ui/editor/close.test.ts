import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newDraft } from "../model/draft";
import { SAVE_RETRY_MS, store } from "../model/store";

// The host's atomic write, ended when the test says so; and the close question, answered by the test.
const host = vi.hoisted(() => ({
  writes: [] as { content: string; end(error?: string): void }[],
  auto: "manual" as "manual" | string,
  answer: null as null | ((keep: boolean) => void),
  asked: [] as string[],
}));
vi.mock("../shell/writer", () => ({
  writeTextAtomic: (_path: string, content: string) =>
    new Promise<void>((resolve, reject) => {
      const end = (error?: string) => (error === undefined ? resolve() : reject(new Error(error)));
      host.writes.push({ content, end });
      if (host.auto === "ok") end();
      else if (host.auto !== "manual") end(host.auto);
    }),
}));
vi.mock("../shell/confirm", async (orig) => ({
  ...(await orig<typeof import("../shell/confirm")>()),
  ask: (_title: string, text: string) => {
    host.asked.push(text);
    return new Promise((r) => (host.answer = r));
  },
}));

const { closeEditor, onSaveState } = await import("./editor");
const exportDialog = await import("../export/dialog");

const FULL = "/drafts/D/draft.json: No space left on device (os error 28)";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance", "requestAnimationFrame"] });
  document.body.innerHTML = `<div id="home" hidden></div><div id="editor"><span id="save-state"></span><span id="ed-status"></span></div>`;
  host.writes = [];
  host.asked = [];
  host.answer = null;
  host.auto = FULL;
  store.load({ dir: "/drafts/D", draft: newDraft("d") }, { discard: true });
});
afterEach(() => {
  store.discardChanges();
  vi.useRealTimers();
});

describe("closing after a failed save", () => {
  it.each([
    ["fails", FULL],
    ["succeeds", undefined],
  ])("不要这些修改 while a retry's write is in flight that then %s: nothing writes the edits afterwards", async (_, end) => {
    store.commit("edit", (d) => void (d.name = "没存上的修改"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.writes.length).toBe(1);
    const closing = closeEditor();
    await vi.waitFor(() => expect(host.asked.length).toBe(1));
    // The question is open; the retries go on, and one of them is still writing when the answer comes.
    host.auto = "manual";
    const before = host.writes.length;
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
    expect(host.writes.length).toBe(before + 1);
    host.answer!(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(await closing).toBe(true);
    expect(document.getElementById("editor")!.hidden).toBe(true);
    expect(store.unsaved).toBe(false);
    host.writes.at(-1)!.end(end);
    // Space comes back.
    host.auto = "ok";
    const given = host.writes.length;
    await vi.advanceTimersByTimeAsync(20 * SAVE_RETRY_MS);
    expect(host.writes.length).toBe(given);
    expect([store.unsaved, store.dirty]).toEqual([false, false]);
  });
});

describe("a write given up at 不要这些修改 that ends after another draft was opened", () => {
  it.each([
    ["fails", FULL],
    ["succeeds", undefined],
  ])("and %s: the new draft's save state and edits are its own", async (_, end) => {
    store.onSaveState = onSaveState;
    try {
      store.commit("edit", (d) => void (d.name = "没存上的修改"));
      await vi.advanceTimersByTimeAsync(1000);
      const closing = closeEditor();
      await vi.waitFor(() => expect(host.asked.length).toBe(1));
      host.auto = "manual";
      await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS);
      const given = host.writes.at(-1)!;
      host.answer!(false);
      expect(await closing).toBe(true);
      // Another draft opened, as the editor opens it: saved when it was last written.
      const el = document.getElementById("save-state")!;
      el.textContent = "09:00:00 已保存";
      el.classList.remove("bad");
      store.load({ dir: "/drafts/E", draft: newDraft("e") });
      host.auto = "ok";
      given.end(end);
      const writes = host.writes.length;
      await vi.advanceTimersByTimeAsync(20 * SAVE_RETRY_MS);
      expect([el.textContent, el.classList.contains("bad")]).toEqual(["09:00:00 已保存", false]);
      expect([store.unsaved, host.writes.length]).toEqual([false, writes]);
    } finally {
      store.onSaveState = undefined;
    }
  });
});

describe("the save state after a failed write", () => {
  it.each([
    ["/drafts/D/draft.json: Operation not permitted (os error 1)", "没有写入的权限"],
    [FULL, "磁盘空间不足"],
    ["Read-only file system (os error 30)", "磁盘是只读的，写不进去"],
    ["/drafts/D/draft.json: Is a directory (os error 21)", "Is a directory (os error 21)"],
  ])("%s reads as its cause without the path, and says the save is tried again", async (host_text, cause) => {
    store.onSaveState = onSaveState;
    host.auto = host_text;
    store.commit("edit", (d) => void (d.name = "改了"));
    await vi.advanceTimersByTimeAsync(1000);
    const el = document.getElementById("save-state")!;
    expect([el.textContent, el.classList.contains("bad")]).toEqual([`保存失败：${cause}，每 3 秒自动重试`, true]);
    store.onSaveState = undefined;
  });
});

describe("closing the editor", () => {
  it("closes the export dialog open over it, in its form and in its result card; a result stays in the badge", async () => {
    document.body.insertAdjacentHTML("beforeend", `<dialog id="dlg-export"></dialog><span class="ex-bg" hidden></span>`);
    exportDialog.initExportDialog();
    host.auto = "ok";
    for (const mode of ["form", "done"] as const) {
      document.getElementById("editor")!.hidden = false;
      exportDialog.setMode(mode);
      if (mode === "done") document.getElementById("ex-done-title")!.textContent = "导出成功";
      exportDialog.showDialog();
      expect(exportDialog.isDialogOpen()).toBe(true);
      expect(await closeEditor()).toBe(true);
      expect(exportDialog.isDialogOpen()).toBe(false);
      const badge = document.querySelector<HTMLElement>(".ex-bg")!;
      expect([mode, badge.hidden, badge.textContent]).toEqual(mode === "done" ? [mode, false, "导出成功"] : [mode, true, ""]);
    }
    exportDialog.setMode("form");
  });
});
