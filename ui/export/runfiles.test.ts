import { beforeEach, describe, expect, it, vi } from "vitest";

// A host with a small file system of its own: ffmpeg writes its output file as it starts and
// answers 255 when cancel_ffmpeg reached it; the real ffmpeg runs in ui/e2e/exportrun.ts.
const host = vi.hoisted(() => ({
  files: new Map<string, string>(),
  /**
   * Each file's identity: a writer of a whole file puts a new one in place (a new identity),
   * ffmpeg writes into the one that is there, a rename keeps it.
   */
  ids: new Map<string, number>(),
  nextId: 1,
  dirs: new Set<string>(),
  killed: false,
  asked: [] as string[],
  /** Called while a command runs, after ffmpeg has opened its output or the text is written. */
  during: (_name: string, _out: string): void => {},
  /** A failing exit for this output (its error output, or its code and error output), or null. */
  fails: (_out: string): string | { code: number; tail: string } | null => null,
  renameFails: (_to: string): boolean => false,
  /** The draft's cover as the editor draws and saves it, or its failure. */
  cover: async (): Promise<Blob | null> => new Blob(["cover as it began"]),
  /** Every ffmpeg run's arguments. */
  runs: [] as string[][],
  /** Holds the next ffmpeg run, once it has opened its output, until it opens. */
  gate: null as Promise<void> | null,
}));
vi.mock("../shell/bridge", async (orig) => {
  const real = await orig<typeof import("../shell/bridge")>();
  const fail = (path: string, why: string) => {
    throw new real.HostError(`${path}: ${why}`);
  };
  return {
    ...real,
    listen: vi.fn(() => () => {}),
    writeFileBytes: vi.fn(async (path: string, bytes: Uint8Array) => {
      host.files.set(path, new TextDecoder().decode(bytes));
      host.ids.set(path, host.nextId++);
      host.during("write_file", path);
      return null;
    }),
    askDialog: vi.fn(async (message: string) => {
      host.asked.push(message);
      return true;
    }),
    invoke: vi.fn(async (name: string, a: Record<string, unknown> = {}) => {
      const path = a.path as string;
      switch (name) {
        case "file_info": {
          const exists = host.files.has(path) || host.dirs.has(path);
          return { exists, size: host.files.get(path)?.length ?? 0, mtime_ms: 1, id: exists ? `${path}#${host.ids.get(path) ?? 0}` : "" };
        }
        case "make_dir":
          host.dirs.add(path);
          return null;
        case "remove_empty_dir":
          if ([...host.files.keys()].some((f) => f.startsWith(path + "/"))) fail(path, "Directory not empty");
          host.dirs.delete(path);
          return null;
        case "make_temp_dir":
          return `/cache/export/${host.nextId++}`;
        case "remove_temp_dir":
          for (const f of [...host.files.keys()]) if (f.startsWith(path + "/")) host.files.delete(f);
          return null;
        case "read_text":
          return "";
        case "app_data_dir":
          return "/data";
        case "write_text_atomic":
          host.files.set(path, a.content as string);
          host.ids.set(path, host.nextId++);
          return null;
        case "encoders":
          return { h264: "libx264", h264_hw: "libx264", hevc: "libx265", aac: "aac" };
        case "write_text": {
          host.files.set(path, a.content as string);
          host.ids.set(path, host.nextId++);
          // Noted: an export's part is noted under its token with its identity (before it has
          // its name, which here is the same moment).
          const token = a.note === true ? /\.(\d+-\d+)\.part(\.[^./]*)?$/.exec(path)?.[1] : undefined;
          if (token) host.files.set(`/data/exporting/${token}`, JSON.stringify({ part: path, id: `${path}#${host.ids.get(path)}` }));
          host.during(name, path);
          return null;
        }
        case "run_ffmpeg": {
          const out = (a.args as string[]).at(-1)!;
          host.runs.push(a.args as string[]);
          host.killed = false;
          host.files.set(out, "cut short");
          host.during(name, out);
          const gate = host.gate;
          host.gate = null;
          if (gate) await gate;
          if (host.killed) return { code: 255, stderr_tail: "Exiting normally, received signal 15." };
          const why = host.fails(out);
          if (typeof why === "string") return { code: 1, stderr_tail: why };
          // ffmpeg 5.1 ends with 0 when the file's end could not be written; the file stays broken.
          if (why) return { code: why.code, stderr_tail: why.tail };
          host.files.set(out, "new " + out.split(".").pop());
          return { code: 0, stderr_tail: "" };
        }
        case "probe": {
          // A source's own probe (where its picture starts) finds nothing to move.
          if (!path.includes(".part")) return "{}";
          // What ffmpeg made whole reads back; anything else is what ffprobe cannot read.
          const made = host.files.get(path) ?? "";
          if (!made.startsWith("new ")) fail(path, "Invalid data found when processing input");
          return JSON.stringify({ streams: [{ codec_type: "video" }, { codec_type: "audio" }], format: { duration: made.endsWith("jpg") ? "N/A" : "4.0" } });
        }
        case "cancel_ffmpeg":
          host.killed = true;
          return null;
        case "rename_file": {
          const from = a.from as string;
          const to = a.to as string;
          if (!host.files.has(from)) fail(from, "No such file or directory");
          host.during(name, from);
          if (host.renameFails(to)) fail(to, "Permission denied");
          host.files.set(to, host.files.get(from)!);
          host.files.delete(from);
          host.ids.set(to, host.ids.get(from) ?? 0);
          host.ids.delete(from);
          return null;
        }
        case "remove_file":
          if (!host.files.delete(path)) fail(path, "No such file or directory");
          return null;
      }
      throw new Error("unexpected " + name);
    }),
  };
});
vi.mock("./subimages", () => ({
  cancelledMessage: "已取消",
  renderSubtitleFrames: vi.fn(async () => ({ concat: "ffconcat version 1.0\n", schedule: [], count: 1, bandTop: 600 })),
  writeTextImage: vi.fn(async () => undefined),
}));
vi.mock("../editor/cover", () => ({
  coverPath: (dir: string) => dir + "/cover.png",
  saveCoverPng: vi.fn(() => host.cover()),
  saveCover: vi.fn(async () => ((await host.cover()) ? "blob:cover" : null)),
  onCoverShown: () => () => {},
  loadCoverUrl: async () => null,
  editCover: () => {},
}));

import { store } from "../model/store";
import { subtitleFontState } from "../playback/fonts";
import { closeDialog, exportState, initExportDialog, isDialogOpen, openExportDialog, showDialog } from "./dialog";
import { cancelPressed, runExport } from "./run";
import { clip, cue, draftWith, material } from "./testkit";

const folder = "/out/课";
const before: Record<string, string> = {
  [`${folder}/课.mp4`]: "old video",
  [`${folder}/课-封面.jpg`]: "old cover",
  [`${folder}/课.mp3`]: "old sound",
  [`${folder}/课.srt`]: "old subtitles",
  [`${folder}/笔记.txt`]: "the user's own",
};
const text = (id: string) => document.getElementById(id)!.textContent;
/** The notes of outputs under their temporary names: what a start after a crash removes. */
const noteTexts = () =>
  [...host.files].filter(([p]) => p.startsWith("/data/exporting/")).map(([, t]) => JSON.parse(t) as { part?: string; id?: string; folders?: Array<{ path: string; id: string }> });
const notes = () => noteTexts().flatMap((n) => (n.part ? [n.part] : []));
/** The folders noted as made by the run. */
const notedFolders = () => noteTexts().flatMap((n) => (n.folders ?? []).map((f) => f.path));
/** The output folder as a listing of names and contents. */
const outFolder = () =>
  Object.fromEntries(
    [...host.files]
      .filter(([p]) => p.startsWith("/out/"))
      .sort(([a], [b]) => a.localeCompare(b)),
  );

function openDraft(parts: { video?: boolean; audio?: boolean; subtitles?: boolean } = {}): void {
  const v = material("video", "/m/v.mp4", { width: 1280, height: 720, hasAudio: true, duration: 4 });
  const d = draftWith({ materials: [v], visual: [clip(v, 0, 4)], cues: [cue(1, 2, "一"), cue(2.5, 3, "二")] });
  d.cover = { source: "frame", time: 1 } as typeof d.cover;
  Object.assign(d.export, { video: true, audio: true, audioFormat: "mp3", subtitles: true, subtitleFormat: "srt", ...parts });
  store.load({ dir: "", draft: d }, { discard: true });
  host.files.set("/m/v.mp4", "source");
}

async function exportTo(name = "课"): Promise<void> {
  (document.getElementById("ex-dir") as HTMLInputElement).value = "/out";
  (document.getElementById("ex-name") as HTMLInputElement).value = name;
  await runExport();
}

beforeEach(() => {
  host.files.clear();
  host.ids.clear();
  host.dirs = new Set(["/out", folder]);
  host.asked = [];
  host.during = () => {};
  host.fails = () => null;
  host.renameFails = () => false;
  host.cover = async () => new Blob(["cover as it began"]);
  host.runs = [];
  for (const [p, c] of Object.entries(before)) host.files.set(p, c);
  subtitleFontState.loaded = true;
  if (!document.getElementById("dlg-export")) {
    document.body.innerHTML = `<dialog id="dlg-export"></dialog><span id="ed-status"></span>`;
    initExportDialog();
  }
  exportState.mode = "form";
  openDraft();
});

describe("a cancelled export leaves the folder as it was", () => {
  // Cancelled while each output is being made, after the overwrite was agreed to.
  it.each([
    ["the video", "run_ffmpeg", ".mp4"],
    ["the cover picture", "run_ffmpeg", ".jpg"],
    ["the sound file", "run_ffmpeg", ".mp3"],
    ["the subtitle file", "write_text", ".srt"],
  ])("cancelled during %s: every older file the same, no temporary left", async (_, command, ext) => {
    let cancelledAt = "";
    host.during = (name, out) => {
      if (name === command && /\.part\.\w+$/.test(out) && out.endsWith(ext) && !cancelledAt) {
        cancelledAt = out;
        cancelPressed();
      }
    };
    await exportTo();
    expect(host.asked).toEqual([`「${folder}」里已经有：\n课.mp4\n课-封面.jpg\n课.mp3\n课.srt\n\n覆盖吗？`]);
    expect(cancelledAt).not.toBe("");
    expect(outFolder()).toEqual(before);
    expect(notes()).toEqual([]);
    expect(exportState.mode).toBe("form");
    expect(text("ed-status")).toBe("已取消导出");
  });

  it("a folder the cancelled run made is gone again", async () => {
    host.files.clear();
    host.dirs = new Set(["/out"]);
    openDraft();
    host.during = (name, out) => {
      if (name === "write_text" && out.endsWith(".srt")) cancelPressed();
    };
    await exportTo();
    expect(outFolder()).toEqual({});
    expect(host.dirs.has(folder)).toBe(false);
  });
});

describe("the editor closed while a run prepares", () => {
  it("while its folder is made: no run starts, the folder goes again, the closed draft is not changed", async () => {
    host.files.clear();
    // The folder is made, and the editor closes as it is.
    host.dirs = new (class extends Set<string> {
      add(path: string): this {
        if (path === folder) store.close();
        return super.add(path);
      }
    })(["/out"]);
    openDraft();
    await exportTo();
    expect([host.runs, host.dirs.has(folder), outFolder(), store.draft.export.lastDir, store.dirty]).toEqual([[], false, {}, undefined, false]);
  });
});

describe("the end of a run", () => {
  it("a finished run puts every output in place, in the order made", async () => {
    await exportTo();
    expect(outFolder()).toEqual({
      ...before,
      [`${folder}/课.mp4`]: "new mp4",
      [`${folder}/课-封面.jpg`]: "new jpg",
      [`${folder}/课.mp3`]: "new mp3",
      [`${folder}/课.srt`]: expect.stringContaining("00:00:01,000 --> 00:00:02,000\n一"),
    });
    expect(exportState.finished.map((p) => p.slice(folder.length + 1))).toEqual(["课.mp4", "课-封面.jpg", "课.mp3", "课.srt"]);
    expect(text("ex-done-title")).toBe("导出成功");
    expect(notes()).toEqual([]);
  });

  it("every output is noted in the data folder while it has its temporary name", async () => {
    const seen: string[][] = [];
    host.during = (name, out) => {
      if (name !== "rename_file" && /\.part\.\w+$/.test(out)) seen.push([out, ...notes()]);
    };
    await exportTo();
    // Each output as it is made and while ffmpeg writes it: its own note, and the notes of those
    // made before it, held until the run ends. The cover kept for the run lies in the cache.
    expect(seen.map((s) => s.slice(1).includes(s[0]!))).toEqual([true, true, true, true, true, true, true]);
    expect(seen.map((s) => s.length - 1)).toEqual([1, 1, 2, 2, 3, 3, 4]);
    expect(seen.every(([out]) => out!.startsWith(folder + "/."))).toBe(true);
    expect(notes()).toEqual([]);
    expect(noteTexts().map((n) => n.id)).toEqual([]);
  });

  it("each output's note names the very file that holds it until it takes its name", async () => {
    // What a start after a kill just before the rename compares: the noted identity and the
    // file's. The subtitle file's writer puts a new file in place of the empty one first noted.
    const atRename: Array<[string, string | undefined, string]> = [];
    host.during = (name, out) => {
      if (name !== "rename_file") return;
      const note = noteTexts().find((n) => n.part === out);
      atRename.push([out.slice(out.lastIndexOf(".")), note?.id, `${out}#${host.ids.get(out) ?? 0}`]);
    };
    await exportTo();
    expect(atRename.map(([ext]) => ext).sort()).toEqual([".jpg", ".mp3", ".mp4", ".srt"]);
    for (const [ext, noted, now] of atRename) expect(noted, ext).toBe(now);
  });

  it("the folders a run makes are noted with their identities while it runs, and forgotten when it ends", async () => {
    const during: string[][] = [];
    host.during = () => void during.push(notedFolders());
    for (const f of Object.keys(before)) host.files.delete(f);
    host.dirs.delete(folder);
    await exportTo();
    expect(during.length).toBeGreaterThan(0);
    for (const seen of during) expect(seen).toEqual([folder]);
    expect(noteTexts()).toEqual([]);
    expect(host.dirs.has(folder)).toBe(true);
  });

  it("a failing sound file keeps the video and cover that finished; the older sound and subtitles stay", async () => {
    host.fails = (out) => (out.endsWith(".mp3") ? "a\nb\n/m/v.mp4: No such file or directory" : null);
    await exportTo();
    expect(outFolder()).toEqual({ ...before, [`${folder}/课.mp4`]: "new mp4", [`${folder}/课-封面.jpg`]: "new jpg" });
    expect(text("ex-done-title")).toBe("导出失败");
    expect(text("ex-done-msg")).toBe("音频导出失败：「v.mp4」不在了。ffmpeg 说：「v.mp4」: No such file or directory");
    expect([...document.querySelectorAll("#ex-files li")].map((li) => li.textContent)).toEqual(["课.mp4", "课-封面.jpg"]);
  });

  it("an output that cannot take its name fails the run; the others go in place", async () => {
    host.renameFails = (to) => to.endsWith("/课.mp4");
    await exportTo();
    expect(outFolder()).toEqual({ ...before, [`${folder}/课-封面.jpg`]: "new jpg", [`${folder}/课.mp3`]: "new mp3", [`${folder}/课.srt`]: expect.any(String) });
    expect(text("ex-done-msg")).toBe("视频导出失败：没有写入的权限（「课.mp4」）");
    expect(exportState.finished.map((p) => p.slice(folder.length + 1))).toEqual(["课-封面.jpg", "课.mp3", "课.srt"]);
  });

  // ffmpeg's own last lines for each cause (ffmpeg 5.1), about the file it was given.
  const streamInfo = "    Metadata:\n      handler_name    : SoundHandler\n      encoder         : Lavc59.37.100 libx264";
  it.each([
    ["a read-only folder", (out: string) => ({ code: 1, tail: `${streamInfo}\n${out}: Read-only file system` }), "视频导出失败：导出文件夹所在的磁盘是只读的，写不进去。"],
    ["ffmpeg killed by a signal", () => ({ code: -1, tail: streamInfo }), "视频导出失败：ffmpeg 没做完就被停下了"],
    [
      "an unreadable source",
      () => ({ code: 1, tail: "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5655] moov atom not found\n/m/v.mp4: Invalid data found when processing input" }),
      "视频导出失败：「v.mp4」读不了：文件损坏了，或者不是视频、声音或图片文件。",
    ],
    // ffmpeg 5.1 ends with 0 when it could not write the file's end: the file has no index.
    [
      "a full disk, ffmpeg ending with 0",
      (out: string) => ({ code: 0, tail: `Error writing trailer of ${out}: No space left on device\nError closing file ${out}: No space left on device` }),
      "视频导出失败：磁盘空间不足。",
    ],
  ])("a video that fails on %s: the cause first, the user's names, no older file replaced", async (_, fails, cause) => {
    for (const f of Object.keys(before)) if (f.endsWith(".mp4")) host.files.delete(f);
    host.fails = (out) => (out.endsWith(".mp4") ? fails(out) : null);
    await exportTo();
    expect(text("ex-done-title")).toBe("导出失败");
    expect(text("ex-done-msg")!.startsWith(cause)).toBe(true);
    expect(text("ex-done-msg")).not.toMatch(/\.part|\/out\/|\/m\/|Lavc|Metadata/);
    expect(host.files.has(`${folder}/课.mp4`)).toBe(false);
    expect([...host.files.keys()].filter((p) => p.includes(".part"))).toEqual([]);
    expect(exportState.finished).toEqual([]);
  });

  it("a subtitle file on a full disk: the cause in Chinese and the file's name", async () => {
    host.during = (name, out) => {
      if (name === "write_text" && out.endsWith(".srt") && host.files.get(out) !== "") throw new Error(`${out}: No space left on device (os error 28)`);
    };
    await exportTo();
    expect(text("ex-done-msg")).toBe("字幕导出失败：磁盘空间不足（「课.srt」）");
  });

  it("a sound file ffmpeg ended with 0 on a full disk fails and takes no name", async () => {
    openDraft({ video: false, audio: true, subtitles: false, audioFormat: "aac" } as never);
    host.fails = (out) => (out.endsWith(".m4a") ? { code: 0, tail: `Error writing trailer of ${out}: No space left on device` } : null);
    await exportTo();
    expect(text("ex-done-msg")!.startsWith("音频导出失败：磁盘空间不足。")).toBe(true);
    expect(text("ex-done-msg")).not.toContain(".part");
    expect(host.files.has(`${folder}/课.m4a`)).toBe(false);
    expect([...host.files.keys()].filter((p) => p.includes(".part"))).toEqual([]);
  });

  it("a run that makes only the subtitle file ends at the full bar", async () => {
    openDraft({ video: false, audio: false });
    await exportTo("字");
    expect(host.files.get("/out/字/字.srt")).toContain("二");
    expect(exportState.fraction).toBe(1);
    expect(text("ex-pct")).toBe("100.0%");
    expect(text("ex-done-title")).toBe("导出成功");
  });
});

describe("the cover picture", () => {
  const listed = () => [...document.querySelectorAll("#ex-files li")].map((li) => li.textContent);
  const temporaries = () => [...host.files.keys()].filter((p) => /\.part\.\w+$/.test(p));

  // Asked for and not made: the card names it and why, and says the older picture of that name
  // is not this export's; the other outputs are made as asked.
  it.each([
    [
      "a data folder too full to save the cover",
      () => (host.cover = () => Promise.reject(new Error("/d/cover.png: No space left on device (os error 28)"))),
      "封面图片没有导出：磁盘空间不足（「cover.png」）。视频片头也没有加上封面。",
      false,
    ],
    [
      "a conversion that fails",
      () => (host.fails = (out) => (out.endsWith(".jpg") ? "x\n[image2] Could not open file: No space left on device\nConversion failed!" : null)),
      "封面图片没有导出：磁盘空间不足。ffmpeg 说：[image2] Could not open file: No space left on device。",
      true,
    ],
    [
      "a conversion that cannot start",
      () => (host.during = (name, out) => {
        if (name === "run_ffmpeg" && out.endsWith(".jpg")) throw new Error("启动 ffmpeg 失败: No such file or directory (os error 2)");
      }),
      "封面图片没有导出：找不到能用的 ffmpeg（读写视频和声音都要用它）。请安装 ffmpeg：Debian、Ubuntu 上运行 sudo apt install ffmpeg。",
      true,
    ],
    [
      "a picture that cannot take its name",
      () => (host.renameFails = (to) => to.endsWith("-封面.jpg")),
      "封面图片没有导出：没有写入的权限（「课-封面.jpg」）。",
      true,
    ],
  ])("%s: named with its cause", async (_, arrange, why, introMade) => {
    store.draft.coverIntro = true;
    arrange();
    await exportTo();
    expect(text("ex-done-title")).toBe("导出完成，封面图片没有导出");
    expect(text("ex-done-msg")).toContain(why);
    // The cover kept for the run (in the cache, not beside the outputs) was written, so the video
    // did get its cover opening.
    const videoRun = host.runs.find((a) => a.at(-1)!.endsWith(".mp4"))!;
    expect(videoRun.some((a) => /^\/cache\/export\/\d+\/课-封面\.png$/.test(a))).toBe(introMade);
    expect([...host.files.keys()].filter((p) => p.startsWith("/cache/"))).toEqual([]);
    expect(text("ex-done-msg")!.includes("视频片头也没有加上封面")).toBe(!introMade);
    expect(text("ex-done-msg")).toContain("文件夹里的「课-封面.jpg」是原来就有的旧文件，不是这次导出的。");
    expect(host.files.get(`${folder}/课-封面.jpg`)).toBe("old cover");
    expect(listed()).toEqual(["课.mp4", "课.mp3", "课.srt"]);
    expect(temporaries()).toEqual([]);
    expect(notes()).toEqual([]);
  });

  it("without an older picture there, only the cause is said", async () => {
    host.files.delete(`${folder}/课-封面.jpg`);
    store.draft.coverIntro = false;
    host.cover = () => Promise.reject(new Error("读不了图片：/m/c.png"));
    await exportTo();
    expect(text("ex-done-msg")).toMatch(/^封面图片没有导出：读不了图片：「c\.png」。\n用时 /);
  });

  it("the video's opening and the picture are one cover, kept as the run began", async () => {
    store.draft.coverIntro = true;
    // The cover changes while the video is made: the editor writes cover.png anew.
    let readAtCover = "";
    host.during = (name, out) => {
      if (name === "run_ffmpeg" && out.endsWith(".mp4")) host.files.set("/cover.png", "a newer cover");
      if (name === "run_ffmpeg" && out.endsWith(".jpg")) {
        const args = host.runs.at(-1)!;
        readAtCover = host.files.get(args[args.indexOf("-i") + 1]!) ?? "(none)";
      }
    };
    await exportTo();
    const [video, cover] = [host.runs.find((a) => a.at(-1)!.endsWith(".mp4"))!, host.runs.find((a) => a.at(-1)!.endsWith(".jpg"))!];
    const read = cover[cover.indexOf("-i") + 1]!;
    expect(video).toContain(read);
    expect(read).not.toBe("/cover.png");
    expect(listed()).toEqual(["课.mp4", "课-封面.jpg", "课.mp3", "课.srt"]);
    expect(text("ex-done-title")).toBe("导出成功");
    // The kept picture held what the run began with, and goes with the run.
    expect(readAtCover).toBe("cover as it began");
    expect(host.files.has(read)).toBe(false);
    expect(temporaries()).toEqual([]);
    expect(notes()).toEqual([]);
  });
});

describe("the export dialog belongs to the open draft", () => {
  const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
  const openIn = (dir: string, change: (d: ReturnType<typeof draftWith>) => void) => {
    const d = structuredClone(store.draft);
    change(d);
    store.load({ dir, draft: d }, { discard: true });
  };

  it("A's run shown from B is A's, Enter keeps it going; once cancelled, B's form is B's own, and 导出 exports B", async () => {
    const editor = document.body.appendChild(document.createElement("div"));
    editor.id = "editor";
    // The folder last exported to, as "/out/." exists only for a folder.
    host.dirs.add("/out/.");
    // As the engine opens a modal dialog: its first button shown takes the focus.
    const showModal = HTMLDialogElement.prototype.showModal;
    vi.spyOn(HTMLDialogElement.prototype, "showModal").mockImplementation(function (this: HTMLDialogElement) {
      showModal.call(this);
      [...this.querySelectorAll("button")].find((b) => !b.closest("[hidden]"))?.focus();
    });
    let open = () => {};
    let runA: Promise<void> | null = null;
    try {
      openIn("/drafts/A", (d) => void (d.export.lastDir = "/out"));
      await openExportDialog();
      host.gate = new Promise((r) => (open = r));
      runA = exportTo();
      await vi.waitFor(() => expect([exportState.mode, host.gate]).toEqual(["run", null]));
      // 收起至首页, then draft B opened: another name, sound only, as WAV.
      $("ex-hide").click();
      editor.hidden = true;
      openIn("/drafts/B", (d) => {
        d.id = "B";
        d.name = "乙";
        Object.assign(d.export, { video: false, audio: true, audioFormat: "wav", subtitles: false, lastDir: "/out" });
      });
      editor.hidden = false;
      await openExportDialog();
      expect([isDialogOpen(), exportState.mode, $("ex-owner").textContent, $("ex-owner").hidden]).toEqual([true, "run", "草稿「导出测试」的导出", false]);
      // Enter goes to what has the focus: never 取消导出.
      const focused = document.activeElement;
      expect(focused?.id).not.toBe("ex-cancel");
      if (focused instanceof HTMLButtonElement) focused.click();
      expect(exportState.token.cancelled).toBe(false);
      $("ex-cancel").click();
      open();
      await runA;
      // Closed, not A's form over B; B's 导出 fills B's.
      expect(isDialogOpen()).toBe(false);
      await openExportDialog();
      expect([$("ex-title-name").textContent, $<HTMLInputElement>("ex-name").value, $<HTMLInputElement>("ex-dir").value, $<HTMLSelectElement>("ex-afmt").value, $("ex-owner").hidden]).toEqual(["乙", "乙", "/out", "wav", true]);
      const fps = $<HTMLSelectElement>("ex-afile-rate");
      fps.value = "48000";
      fps.dispatchEvent(new Event("change"));
      expect(store.draft.export).toMatchObject({ video: false, audio: true, audioFormat: "wav", audioFileRate: 48000, subtitles: false });
      $("ex-go").click();
      await vi.waitFor(() => expect(exportState.mode).toBe("done"));
      expect(Object.keys(outFolder()).filter((p) => p.startsWith("/out/乙"))).toEqual(["/out/乙/乙.wav"]);
    } finally {
      open();
      await runA;
      vi.restoreAllMocks();
      editor.remove();
      store.discardChanges();
    }
  });

  it("A's finished result gives way to B's form at B's 导出; its badge shows it as A's", async () => {
    const editor = document.body.appendChild(document.createElement("div"));
    editor.id = "editor";
    try {
      openIn("/drafts/A", (d) => void (d.export.lastDir = "/out"));
      await openExportDialog();
      await exportTo();
      expect($("ex-done-title").textContent).toBe("导出成功");
      $("ex-hide").click();
      openIn("/drafts/B", (d) => {
        d.id = "B";
        d.name = "乙";
      });
      // What its badge does.
      showDialog();
      expect([isDialogOpen(), exportState.mode, $("ex-owner").textContent]).toEqual([true, "done", "草稿「导出测试」的导出"]);
      closeDialog();
      await openExportDialog();
      expect([exportState.mode, $("ex-title-name").textContent, $("ex-owner").hidden]).toEqual(["form", "乙", true]);
    } finally {
      editor.remove();
      store.discardChanges();
    }
  });
});
