import { beforeEach, describe, expect, it, vi } from "vitest";
import { newDraft } from "../model/draft";
import { store } from "../model/store";

// The host answers what the dialog asks when it opens; the cover's picture is written when the test says.
const host = vi.hoisted(() => ({ coverWritten: false, shown: new Set<() => void>(), folderLook: null as Promise<void> | null }));
vi.mock("../shell/bridge", async (orig) => ({
  ...(await orig<typeof import("../shell/bridge")>()),
  invoke: vi.fn(async (name: string) => {
    if (name !== "file_info") return { h264_hw: "libx264", hevc: "libx265" };
    await host.folderLook;
    return { exists: false, size: 0, mtime_ms: 0 };
  }),
  videoDir: vi.fn(async () => "/home/u/Videos"),
}));
vi.mock("../editor/cover", () => ({
  editCover: () => {},
  loadCoverUrl: async () => (host.coverWritten ? "blob:cover" : null),
  onCoverShown: (listener: () => void) => host.shown.add(listener),
}));

const dialog = await import("./dialog");

const $ = (id: string) => document.getElementById(id)!;
const clip = (id: string, start: number, duration: number) => ({ id, materialId: "m", start, in: 0, duration, volume: 1, muted: false, scale: 1, x: 0, y: 0 });
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

beforeEach(() => {
  // The dialog is wired once per page, as the editor does it.
  if (!document.getElementById("dlg-export")) document.body.innerHTML = `<span id="ed-status"></span><dialog id="dlg-export"></dialog>`;
});

describe("the export dialog opened while an import goes on", () => {
  it("shows the duration, size and cover that 导出 will export once the import has ended", async () => {
    const draft = newDraft("d");
    draft.materials = [{ id: "m", kind: "image", name: "p.png", path: "/m/p.png", size: 1, duration: 0 }];
    draft.visual = [clip("c0", 0, 15)];
    store.load({ dir: "/drafts/D", draft }, { discard: true });
    dialog.initExportDialog();
    await dialog.openExportDialog();
    expect(dialog.isDialogOpen()).toBe(true);
    expect($("ex-info").textContent).toBe("时长：15 秒 | 大小：2 MB（估计）");
    expect([$("ex-cover").hidden, $("ex-cover-empty").hidden]).toEqual([true, false]);
    // The import places its clips, one commit each, then sets the cover; its picture comes after.
    for (let i = 1; i < 20; i++) store.commit("structure", (d) => void d.visual.push(clip(`c${i}`, i * 15, 15)));
    store.commit("edit", (d) => void (d.cover = { source: "image", path: "/m/p.png" }));
    host.coverWritten = true;
    for (const listener of host.shown) listener();
    await frame();
    await vi.waitFor(() => expect($("ex-cover").hidden).toBe(false));
    expect($("ex-info").textContent).toBe("时长：5 分 0 秒 | 大小：45 MB（估计）");
    expect($("ex-cover-empty").hidden).toBe(true);
    store.discardChanges();
  });
});

describe("an opening still on its way", () => {
  it("does not show the dialog once it was closed (the editor closed meanwhile)", async () => {
    const draft = newDraft("d");
    draft.materials = [{ id: "m", kind: "image", name: "p.png", path: "/m/p.png", size: 1, duration: 0 }];
    draft.visual = [clip("c0", 0, 15)];
    draft.export.lastDir = "/out";
    store.load({ dir: "/drafts/D", draft }, { discard: true });
    dialog.initExportDialog();
    let answer = () => {};
    host.folderLook = new Promise<void>((r) => (answer = r));
    const opening = dialog.openExportDialog();
    dialog.closeDialog();
    answer();
    await opening;
    expect(dialog.isDialogOpen()).toBe(false);
    host.folderLook = null;
    store.discardChanges();
  });
});
