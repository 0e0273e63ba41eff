import { beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import { clip, cue, material, openDraft } from "../edits/testkit";
import { player } from "../playback/player";
import { cueList } from "../timeline/cuelist";
import { getSelection, select } from "./state";

// The host's side: files by path, a question's answer, a save dialog's choice.
const host = vi.hoisted(() => ({
  files: new Map<string, string>(),
  answer: true,
  asked: [] as string[],
  kinds: [] as (string | undefined)[],
  filters: [] as { name: string; extensions: string[] }[][],
  savePath: "/out/x.srt" as string | null,
  saveDefault: "",
  written: new Map<string, string>(),
  md5: (path: string): string => (path.includes("same") ? "a".repeat(32) : "b".repeat(32)),
  failMd5: false,
  /** Holds the MD5 runs until it settles. */
  md5Gate: null as Promise<void> | null,
  probes: new Map<string, object>(),
  probeFails: "",
  picked: "/picked/same.mp4",
}));
/** The host's text for a look refused: a folder of mode 000 (a file's own mode 000 refuses its read). */
const refused = (path: string) => `${path}: Permission denied (os error 13)`;
vi.mock("../shell/bridge", async (orig) => {
  const real = await orig<typeof import("../shell/bridge")>();
  return {
    ...real,
    invoke: vi.fn(async (name: string, args: { path: string; content?: string }) => {
      const text = host.files.get(args.path);
      if (name === "file_info") {
        if (args.path.startsWith("/shut/")) throw new real.HostError(refused(args.path));
        return { exists: text !== undefined, size: text?.length ?? 0 };
      }
      if (name === "read_text") {
        if (text === undefined) throw new real.HostError(`${args.path}: No such file or directory`);
        if (text === "LOCKED") throw new real.HostError(refused(args.path));
        if (text === "GBK") throw new real.HostError(`${args.path}: stream did not contain valid UTF-8`);
        return text;
      }
      if (name === "write_text") {
        if (args.path.startsWith("/readonly/")) throw new real.HostError(`${args.path}: Permission denied`);
        host.written.set(args.path, args.content!);
        return null;
      }
      if (name === "probe") {
        if (host.probeFails) throw new real.HostError(host.probeFails);
        const p = host.probes.get(args.path);
        if (!p) throw new real.HostError(`${args.path}: Invalid data found when processing input`);
        return JSON.stringify(p);
      }
      if (name === "file_md5") {
        await host.md5Gate;
        if (host.failMd5) throw new real.HostError(`${args.path}: Input/output error`);
        return host.md5(args.path);
      }
      throw new Error("unexpected " + name);
    }),
    askDialog: vi.fn(async (message: string, o: { kind?: string } = {}) => {
      host.asked.push(message);
      host.kinds.push(o.kind);
      return host.answer;
    }),
    saveDialog: vi.fn(async (o: { defaultPath: string }) => {
      host.saveDefault = o.defaultPath;
      return host.savePath;
    }),
    openDialog: vi.fn(async (o: { filters: { name: string; extensions: string[] }[] }) => {
      host.filters.push(o.filters);
      return host.picked;
    }),
  };
});

const { exportSrt, findNext, importSrtFile, relinkMaterial, relinkMismatch, srtFileName } = await import("./subtitles");

const status = () => document.getElementById("ed-status")!.textContent;
const cueTexts = () => store.draft.cues.map((c) => c.text).join();
const SRT = "1\n00:00:01,000 --> 00:00:02,000\n新一\n\n2\n00:00:03,000 --> 00:00:04,500\n新二\n";

beforeEach(() => {
  host.files.clear();
  host.asked = [];
  host.kinds = [];
  host.filters = [];
  host.answer = true;
  host.written.clear();
  host.failMd5 = false;
  host.md5Gate = null;
  host.savePath = "/out/x.srt";
  host.picked = "/picked/same.mp4";
  document.body.innerHTML = `<span id="ed-status"></span><input id="cue-find" /><ol id="cue-list"></ol>`;
  cueList.attach(document.getElementById("cue-list") as HTMLOListElement, { getSelection, select, status: () => {} });
  openDraft({ cues: [cue("a", 1, 3, "甲乙"), cue("b", 4, 6, "乙丙"), cue("c", 7, 9, "丙")] });
  cueList.render();
  select(null);
  void player.seek(3.5);
});

describe("importing an SRT file", () => {
  it("asks with the count and the name; yes replaces in one undo step", async () => {
    host.files.set("/s/课.srt", SRT);
    await importSrtFile("/s/课.srt");
    expect(host.asked).toEqual(["现在已经有 3 条字幕，用「课.srt」替换掉吗？（可以撤销）"]);
    expect(host.kinds).toEqual(["warning"]);
    expect(cueTexts()).toBe("新一,新二");
    expect(status()).toBe("导入了 2 条字幕");
    expect(store.draft.materials.map((m) => [m.kind, m.name, m.size])).toEqual([["srt", "课.srt", SRT.length]]);
    store.undo();
    expect(cueTexts()).toBe("甲乙,乙丙,丙");
    expect(store.draft.materials).toHaveLength(0);
  });

  it("no asks nothing and changes nothing; an empty draft is not asked", async () => {
    host.files.set("/s/a.srt", SRT);
    host.answer = false;
    await importSrtFile("/s/a.srt");
    expect(cueTexts()).toBe("甲乙,乙丙,丙");
    openDraft({});
    await importSrtFile("/s/a.srt");
    expect(host.asked).toHaveLength(1);
    expect(cueTexts()).toBe("新一,新二");
  });

  it.each([
    {
      file: "GBK",
      want: "导入失败：「a.srt」不是 UTF-8 编码的文字（可能是 GBK 或 UTF-16）。请用文本编辑器把它另存为 UTF-8 编码后再导入；现有的字幕没动",
      what: "a file that is not UTF-8",
    },
    { file: undefined, want: "导入失败：「a.srt」读不了：文件或文件夹不存在了", what: "a vanished file" },
    { file: "LOCKED", want: "导入失败：「a.srt」读不了：没有读取的权限", what: "a file the user may not read" },
    { file: "1\n00:00:01 --> 00:00:02\n甲\n", want: "导入失败：「a.srt」第 2 行：时间格式不对: 00:00:01 ", what: "a broken time" },
    { file: "just words\n\nno times\n", want: "「a.srt」里没找到字幕，现有的字幕没动", what: "no usable block" },
    { file: "", want: "「a.srt」里没找到字幕，现有的字幕没动", what: "an empty file" },
    {
      file: "1\n00:00:05,000 --> 00:00:04,000\n反\n\n2\n00:00:03,000 --> 00:00:03,000\n空\n",
      want: "「a.srt」里的 2 条字幕时间都不对，没有导入，现有的字幕没动",
      what: "cues that all end before they start",
    },
  ])("$what: a message naming the file without a question first, and the cues stay", async ({ file, want }) => {
    if (file !== undefined) host.files.set("/s/a.srt", file);
    const undo = store.undoStack.length;
    await importSrtFile("/s/a.srt");
    expect(host.asked).toEqual([]);
    expect(status()).toBe(want);
    expect(cueTexts()).toBe("甲乙,乙丙,丙");
    expect(store.undoStack.length).toBe(undo);
  });
});

describe("importing an SRT file with some unusable cues", () => {
  it("counts those kept and says how many were left out", async () => {
    const srt = SRT + "\n3\n00:00:09,000 --> 00:00:08,000\n倒\n\n4\n00:00:06,000 --> 00:00:07,000\n新三\n";
    host.files.set("/s/a.srt", srt);
    await importSrtFile("/s/a.srt");
    expect(cueTexts()).toBe("新一,新二,新三");
    expect(status()).toBe("导入了 3 条字幕（1 条时间不对，没有导入）");
  });
});

describe("exporting the cues", () => {
  it("writes the cues under the name proposed from the draft", async () => {
    store.commit("structure", (d) => (d.name = "第一课"));
    await exportSrt();
    expect(host.saveDefault).toBe("第一课.srt");
    expect(host.written.get("/out/x.srt")).toContain("00:00:04,000 --> 00:00:06,000\n乙丙");
    expect(status()).toBe("已导出 3 条字幕");
  });

  it("a failed write is shown; no cues means no dialog", async () => {
    host.savePath = "/readonly/x.srt";
    await exportSrt();
    expect(status()).toBe("导出失败：「x.srt」没有写上：没有写入的权限");
    openDraft({});
    host.saveDefault = "";
    await exportSrt();
    expect(status()).toBe("还没有字幕");
    expect(host.saveDefault).toBe("");
  });

  it.each([
    ["海边<b>日出</b>", "海边<b>日出<_b>.srt"],
    ["a\\b", "a_b.srt"],
    ["", "字幕.srt"],
  ])("the name %s proposes %s", (name, want) => {
    expect(srtFileName(name)).toBe(want);
  });
});

const probeOf = (kind: "video" | "audio" | "image", duration: number) => ({
  streams: kind === "audio" ? [{ codec_type: "audio" }] : [{ codec_type: "video", width: 640, height: 360 }],
  format: { duration: kind === "image" ? "N/A" : String(duration) },
});

describe("relinking", () => {
  beforeEach(() => {
    host.files.set("/picked/same.mp4", "data");
    host.probes.clear();
    host.probes.set("/picked/same.mp4", probeOf("video", 30));
    openDraft({
      materials: [{ ...material("v", "video", 30), name: "课.mp4", md5: "a".repeat(32) }],
      visual: [clip("c1", 0, 10, { materialId: "v", in: 18 })],
    });
  });

  it("the same content relinks without a question", async () => {
    await relinkMaterial(store.draft.materials[0]);
    expect(host.asked).toEqual([]);
    expect(host.filters[0]).toEqual([{ name: "课.mp4", extensions: ["mp4", "MP4"] }, { name: "所有文件", extensions: ["*"] }]);
    expect(store.draft.materials[0]).toMatchObject({ path: "/picked/same.mp4", name: "课.mp4", size: 4, md5: "a".repeat(32) });
    expect(status()).toBe("已关联：same.mp4");
  });

  it.each([
    { what: "关联 again while the file is checked starts nothing", second: "relink" },
    { what: "a failure that comes after another draft was opened is not said there", second: "open" },
  ] as const)("$what", async ({ second }) => {
    let go = () => {};
    host.md5Gate = new Promise<void>((r) => (go = r));
    host.failMd5 = second === "open";
    const first = relinkMaterial(store.draft.materials[0]);
    await vi.waitFor(() => expect(status()).toBe("正在核对文件…"));
    const again = second === "relink" ? relinkMaterial(store.draft.materials[0]) : openDraft({ materials: [] });
    go();
    await Promise.all([first, again]);
    expect([host.filters.length, status()]).toEqual(second === "relink" ? [1, "已关联：same.mp4"] : [1, "正在核对文件…"]);
  });

  it("different content is asked about as a warning; no keeps the old path", async () => {
    host.files.set("/picked/same.mp4", "data");
    host.md5 = () => "c".repeat(32);
    host.answer = false;
    try {
      await relinkMaterial(store.draft.materials[0]);
    } finally {
      host.md5 = (path: string): string => (path.includes("same") ? "a".repeat(32) : "b".repeat(32));
    }
    expect(host.asked).toEqual(["「same.mp4」和原来的「课.mp4」不是同一个文件（内容不一样）。还是要用它吗？"]);
    expect(host.kinds).toEqual(["warning"]);
    expect(store.draft.materials[0].path).toBe("/m/v");
  });

  // The clip c1 shows 18–28 s of the 30 s video; after yes the material is the file as probed,
  // and the clip fits into it: [in, duration].
  it.each([
    { what: "a picture", file: "/picked/still.png", probe: probeOf("image", 0), want: "「still.png」是图片，原来的「课.mp4」是视频。还是要用它吗？", kind: "image", duration: 0, width: 640, clip: [18, 10] },
    { what: "a shorter clip", file: "/picked/short.mp4", probe: probeOf("video", 20), want: "「short.mp4」只有 20 秒，时间线上用到了原来素材的前 28 秒。还是要用它吗？", kind: "video", duration: 20, width: 640, clip: [18, 2] },
    { what: "a clip shorter than the start used", file: "/picked/short.mp4", probe: probeOf("video", 3), want: "「short.mp4」只有 3 秒，时间线上用到了原来素材的前 28 秒。还是要用它吗？", kind: "video", duration: 3, width: 640, clip: [0, 3] },
  ])("$what is named and asked about first; no keeps the old file, yes takes it as it is", async ({ file, probe, want, kind, duration, width, clip }) => {
    const bridge = await import("../shell/bridge");
    // Once per pick, so the dialog's own fake (which records the filters) comes back after.
    vi.mocked(bridge.openDialog).mockResolvedValueOnce(file);
    host.files.set(file, "other");
    host.probes.set(file, probe);
    host.answer = false;
    await relinkMaterial(store.draft.materials[0]);
    expect(host.asked).toEqual([want]);
    expect(store.draft.materials[0].path).toBe("/m/v");
    host.answer = true;
    host.asked = [];
    vi.mocked(bridge.openDialog).mockResolvedValueOnce(file);
    await relinkMaterial(store.draft.materials[0]);
    // The content differs too, but the user has already said yes to this file.
    expect(host.asked).toEqual([want]);
    const after = JSON.stringify(store.draft);
    const m = store.draft.materials[0];
    expect([m.path, m.kind, m.duration, m.width, m.name]).toEqual([file, kind, duration, width, "课.mp4"]);
    const c = store.draft.visual[0];
    expect([c.start, c.in, c.duration]).toEqual([0, ...clip]);
    // One step takes it all back.
    store.undo();
    expect(store.draft.materials[0]).toMatchObject({ path: "/m/v", kind: "video", duration: 30 });
    expect(store.draft.visual[0]).toMatchObject({ in: 18, duration: 10 });
    store.redo();
    expect(JSON.stringify(store.draft)).toBe(after);
  });

  it.each([
    { what: "the same content, its facts kept", file: "/picked/same.mp4", answer: true, want: 0.25 },
    { what: "a shorter clip taken as it is", file: "/picked/short.mp4", answer: true, want: 0.25 },
    { what: "a picture taken as it is", file: "/picked/still.png", answer: true, want: undefined },
  ])("where the picture starts is the new file's own: $what", async ({ file, answer, want }) => {
    const bridge = await import("../shell/bridge");
    vi.mocked(bridge.openDialog).mockResolvedValueOnce(file);
    store.commit("structure", (d) => (d.materials[0].pictureStart = 1.5));
    const probe = file.endsWith(".png") ? probeOf("image", 0) : probeOf("video", file.includes("short") ? 20 : 30);
    host.files.set(file, "data");
    host.probes.set(file, { ...probe, streams: probe.streams.map((x) => ({ ...x, start_time: "0.250000" })), format: { ...probe.format, start_time: "0.000000" } });
    host.answer = answer;
    await relinkMaterial(store.draft.materials[0]);
    expect(store.draft.materials[0].path).toBe(file);
    expect(store.draft.materials[0].pictureStart).toBe(want);
  });

  // Sound saved as .mp4 is sound like any other: it has no picture for the visual track.
  it.each(["talk.m4a", "talk.mp4"])("a file for the other track (%s) is refused before any question while clips use the material", async (name) => {
    const bridge = await import("../shell/bridge");
    vi.mocked(bridge.openDialog).mockResolvedValueOnce(`/picked/${name}`);
    host.files.set(`/picked/${name}`, "other");
    host.probes.set(`/picked/${name}`, probeOf("audio", 40));
    await relinkMaterial(store.draft.materials[0]);
    expect(host.asked).toEqual([]);
    expect(status()).toBe(`关联失败：「${name}」是声音，放不进画面轨上「课.mp4」的片段`);
    expect(store.draft.materials[0].path).toBe("/m/v");
  });

  it("a file shorter than the shortest clip is refused before any question while clips use the material", async () => {
    const bridge = await import("../shell/bridge");
    vi.mocked(bridge.openDialog).mockResolvedValueOnce("/picked/blip.mp4");
    host.files.set("/picked/blip.mp4", "other");
    host.probes.set("/picked/blip.mp4", probeOf("video", 0.05));
    const before = JSON.stringify(store.draft);
    await relinkMaterial(store.draft.materials[0]);
    expect(host.asked).toEqual([]);
    expect(status()).toBe("关联失败：「blip.mp4」只有 0.05 秒，比最短的片段（0.1 秒）还短");
    expect(JSON.stringify(store.draft)).toBe(before);
  });

  it.each([
    ["a file ffprobe refuses", "", "关联失败：「same.mp4」读不了：它不是视频、声音或图片文件，或者文件已损坏"],
    // The host's text when no ffprobe can be started: the file is there, the program is not.
    [
      "ffprobe missing",
      "启动 ffprobe 失败: No such file or directory (os error 2)",
      "关联失败：没法读「same.mp4」：找不到能用的 ffprobe（读写视频和声音都要用它）。请安装 ffmpeg：Debian、Ubuntu 上运行 sudo apt install ffmpeg",
    ],
  ])("%s: said as what it is, and nothing changes", async (_, hostText, want) => {
    host.probes.clear();
    host.probeFails = hostText;
    vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      await relinkMaterial(store.draft.materials[0]);
    } finally {
      host.probeFails = "";
    }
    expect(status()).toBe(want);
    expect(store.draft.materials[0].path).toBe("/m/v");
  });

  it.each([
    ["课", []],
    [".hidden", []],
    ["课.", []],
    ["片.段.MOV", ["mov", "MOV"]],
  ])("a material named %j offers the extensions %j before every file", async (name, exts) => {
    openDraft({ materials: [{ ...material("v", "video", 30), name }] });
    await relinkMaterial(store.draft.materials[0]);
    const all = { name: "所有文件", extensions: ["*"] };
    expect(host.filters[0]).toEqual(exts.length ? [{ name, extensions: exts }, all] : [all]);
  });

  it.each([
    ["exactly as long as the clips use", 28, 0],
    ["a container's rounding shorter", 27.99, 0],
    ["a tenth shorter", 27.9, 1],
  ])("a video %s: %s", (_, duration, n) => {
    const probed = { ...material("n", "video", duration), name: "n.mp4", width: 640 };
    expect(relinkMismatch(store.draft.materials[0], probed, store.draft)).toHaveLength(n);
  });

  it("a file in a folder the user may not look into is a refused read, not a missing file", async () => {
    host.picked = "/shut/c.wav";
    await relinkMaterial(store.draft.materials[0]);
    expect(status()).toBe("关联失败：「c.wav」读不了：没有读取的权限");
    expect(store.draft.materials[0].path).toBe("/m/v");
    await importSrtFile("/shut/a.srt");
    expect(status()).toBe("导入失败：「a.srt」读不了：没有读取的权限");
  });

  it("a failed digest is shown and changes nothing", async () => {
    host.failMd5 = true;
    await relinkMaterial(store.draft.materials[0]);
    expect(status()).toBe("关联失败：「same.mp4」读不了：磁盘读写出错");
    expect(store.draft.materials[0].path).toBe("/m/v");
  });
});

describe("finding a cue", () => {
  it("Enter moves on after the current cue and wraps around", () => {
    const found: string[] = [];
    for (let k = 0; k < 4; k++) {
      findNext(" 乙 ");
      found.push(getSelection()?.id ?? "-");
    }
    expect(found).toEqual(["a", "b", "a", "b"]);
    expect(status()).toBe("第 2 条（00:04.0）");
    expect(document.activeElement?.id).toBe("cue-find");
  });

  it("puts the caret on the match in the cue's row, also after line breaks", () => {
    openDraft({ cues: [cue("m", 1, 3, "第一行\n第二行\r\n丙在这"), cue("n", 4, 6, "丙")] });
    cueList.render();
    select({ kind: "cue", id: "n" });
    findNext("丙在");
    const row = document.querySelector<HTMLInputElement>("#cue-list li[data-id=m] input")!;
    expect(row.value).toBe("第一行第二行丙在这");
    expect([row.selectionStart, row.selectionEnd]).toEqual([6, 6]);
  });

  it("starts after the selected cue; a text found nowhere is named", () => {
    select({ kind: "cue", id: "b" });
    findNext("乙");
    expect(getSelection()?.id).toBe("a");
    findNext("丁");
    expect(getSelection()?.id).toBe("a");
    expect(status()).toBe("没找到「丁」");
  });
});

