import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultTextStyle } from "../model/style";

// The host and the canvas drawing are the edges here; the real ones run in ui/e2e/export.ts.
const host = vi.hoisted(() => ({
  calls: [] as { name: string; args: Record<string, unknown> }[],
  listeners: new Map<string, (p: unknown) => void>(),
  events: [] as string[],
  answer: (() => null) as (name: string, args: Record<string, unknown>) => unknown,
}));
vi.mock("../shell/bridge", () => ({
  invoke: vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    host.calls.push({ name, args });
    host.events.push(`call ${name}`);
    return host.answer(name, args);
  }),
  listen: vi.fn((name: string, cb: (p: unknown) => void) => {
    host.events.push(`listen ${name}`);
    host.listeners.set(name, cb);
    return () => {
      host.events.push(`unlisten ${name}`);
      host.listeners.delete(name);
    };
  }),
  writeFileBytes: vi.fn(),
}));
const drawing = vi.hoisted(() => ({
  render: vi.fn(),
  writeText: vi.fn(),
}));
vi.mock("./subimages", () => ({
  cancelledMessage: "已取消",
  renderSubtitleFrames: drawing.render,
  writeTextImage: drawing.writeText,
}));

import { exportAudio, exportCoverJpeg, exportVideo, progressShares, runFfmpeg, subtitleFileText, writeSubtitleFile } from "./pipeline";
import { buildExportJob, type ExportJob } from "./job";
import { failureText } from "./failure";
import { clip, cue, draftWith, material, textItem } from "./testkit";
import { toolWork } from "../shell/bulk";
import type { Material } from "../model/types";

const tmp = "/cache/export/42";
const encoders = { h264: "libx264", h264_hw: "libx264", hevc: "libx265", aac: "aac" };
const ok = { code: 0, stderr_tail: "" };
/** ffprobe's answer for an output that reads back whole, `seconds` long. */
const lasting = (seconds: number) =>
  JSON.stringify({ streams: [{ codec_type: "video", duration: String(seconds) }, { codec_type: "audio", duration: String(seconds) }], format: { duration: String(seconds) } });
const whole = lasting(10);

function defaultAnswer(name: string): unknown {
  if (name === "make_temp_dir") return tmp;
  if (name === "encoders") return encoders;
  if (name === "run_ffmpeg") return ok;
  if (name === "file_info") return { exists: false, size: 0, mtime_ms: 0 };
  if (name === "app_data_dir") return "/data";
  if (name === "probe") return whole;
  return null;
}

// The output's own bookkeeping (is it an input, its temporary name and its note) is checked apart.
const bookkeeping = ["file_info", "rename_file", "remove_file", "app_data_dir", "write_text_atomic"];
/** An output's temporary file, made empty before its run and noted by the host before it has its name. */
const isPlaceholder = (c: { name: string; args: Record<string, unknown> }) =>
  c.name === "write_text" && c.args.content === "" && c.args.note === true && /\.part(\.[^./]*)?$/.test(String(c.args.path));
/** The look at a finished output: does it read back whole. */
const isReadBack = (c: { name: string; args: Record<string, unknown> }) => c.name === "probe" && /\.part(\.[^./]*)?$/.test(String(c.args.path));
const work = () => host.calls.filter((c) => !bookkeeping.includes(c.name) && !isPlaceholder(c) && !isReadBack(c) && c.args.path !== "/proc/meminfo");
/** An output's note in the data folder while it has its temporary name. */
const isNote = (c: { name: string; args: Record<string, unknown> }) =>
  c.name === "app_data_dir" || String(c.args.path ?? "").startsWith("/data/exporting/");
/** The calls on the output's own files. */
const fileCalls = () => host.calls.filter((c) => !isNote(c));
/** The temporary name beside an output, as ffmpeg gets it. */
const partOf = (out: string) => {
  const cut = out.lastIndexOf("/") + 1;
  const dot = out.lastIndexOf(".");
  const esc = (x: string) => x.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`^${esc(out.slice(0, cut))}\\.${esc(out.slice(cut, dot))}\\.\\d+-\\d+\\.part${esc(out.slice(dot))}$`);
};

function job(clips = 1): ExportJob {
  const v = material("video", "/m/v.mp4", { width: 1280, height: 720, hasAudio: true });
  const d = draftWith({
    materials: [v],
    visual: Array.from({ length: clips }, (_, i) => clip(v, i, 1)),
    texts: [textItem("标题", 0, 1), textItem("副标题", 0.5, 0.5)],
    cues: [cue(0, 1, "一")],
  });
  return buildExportJob(d, "/out/v.mp4");
}

const names = () => work().map((c) => c.name);

beforeEach(() => {
  host.calls.length = 0;
  host.events.length = 0;
  host.listeners.clear();
  host.answer = defaultAnswer;
  drawing.render.mockReset().mockResolvedValue({
    concat: "ffconcat version 1.0\n",
    schedule: [{ name: "s00000.png", start: 0, end: 1 }],
    count: 2,
    bandTop: 600,
  });
  drawing.writeText.mockReset().mockResolvedValue(undefined);
});

describe("runFfmpeg", () => {
  it("listens before the run, forwards progress and stops listening when the run answers", async () => {
    host.answer = (name) => {
      if (name === "run_ffmpeg") host.listeners.get("ffmpeg-progress")?.(1.5);
      return { code: 0, stderr_tail: "tail" };
    };
    const seen: number[] = [];
    expect(await runFfmpeg(["-version"], (s) => seen.push(s))).toEqual({ code: 0, stderr_tail: "tail" });
    expect(seen).toEqual([1.5]);
    expect(host.events).toEqual(["listen ffmpeg-progress", "call run_ffmpeg", "unlisten ffmpeg-progress"]);
    expect(work()[0].args).toEqual({ args: ["-version"] });
  });

  it("stops listening when the run fails", async () => {
    host.answer = () => {
      throw new Error("启动 ffmpeg 失败: No such file or directory");
    };
    await expect(runFfmpeg([])).rejects.toThrow("启动 ffmpeg 失败: No such file or directory");
    expect(host.listeners.size).toBe(0);
  });
});

describe("exportVideo", () => {
  it("writes the list and the text images into one folder, runs ffmpeg and removes the folder", async () => {
    const j = job();
    const r = await exportVideo(j, undefined, { cancelled: false });
    expect(names()).toEqual(["make_temp_dir", "probe", "write_text", "encoders", "run_ffmpeg", "remove_temp_dir"]);
    expect(drawing.render).toHaveBeenCalledWith({ ...j, out: expect.stringMatching(partOf(j.out)) }, tmp, { cancelled: false }, expect.any(Function));
    expect(work()[1].args).toEqual({ path: "/m/v.mp4" });
    expect(work()[2].args).toEqual({ path: `${tmp}/subs.ffconcat`, content: "ffconcat version 1.0\n" });
    expect(drawing.writeText.mock.calls).toEqual([
      [j.texts[0], 1280, 720, `${tmp}/text0.png`, false],
      [j.texts[1], 1280, 720, `${tmp}/text1.png`, false],
    ]);
    expect(work()[5].args).toEqual({ path: tmp });
    expect(r).toMatchObject({ pngCount: 2, code: 0, stderrTail: "" });
    expect(r.args).toEqual(work()[4].args.args);
    expect(r.args.join(" ")).toContain("[v_text1][subs]overlay=0:600:eof_action=pass:format=yuv420[vout]");
    expect(r.renderMs).toBeGreaterThanOrEqual(0);
  });

  it("tells its preparation as it goes, rising, and 1 before ffmpeg runs", async () => {
    const told: Array<[number, boolean]> = [];
    await exportVideo(job(), undefined, { cancelled: false }, {}, undefined, (x) => told.push([x, names().includes("run_ffmpeg")]));
    expect(told.length).toBeGreaterThan(2);
    expect(told.every(([x], i) => i === 0 || x >= told[i - 1][0])).toBe(true);
    expect(told.at(-1)).toEqual([1, false]);
    expect(told.filter(([x]) => x >= 1)).toHaveLength(1);
  });

  it("answers a failed ffmpeg run as a result, not an error", async () => {
    host.answer = (name) => (name === "run_ffmpeg" ? { code: 1, stderr_tail: "a\nb" } : defaultAnswer(name));
    expect(await exportVideo(job(), undefined, { cancelled: false })).toMatchObject({ code: 1, stderrTail: "a\nb" });
    expect(names().at(-1)).toBe("remove_temp_dir");
  });

  const hostFails = (failing: string, text: string) => (name: string) => {
    if (name === failing) throw new Error(text);
    return defaultAnswer(name);
  };
  it.each<[string, () => void, string, string[]]>([
    ["drawing a band image", () => drawing.render.mockRejectedValue(new Error("toBlob 失败")), "toBlob 失败",
      ["make_temp_dir", "probe", "remove_temp_dir"]],
    ["writing the concat list", () => (host.answer = hostFails("write_text", "/x/subs.ffconcat: No space left on device")),
      "/x/subs.ffconcat: No space left on device", ["make_temp_dir", "probe", "write_text", "remove_temp_dir"]],
    ["writing a text image", () => drawing.writeText.mockRejectedValue(new Error("/x/text0.png: Permission denied")),
      "/x/text0.png: Permission denied", ["make_temp_dir", "probe", "write_text", "remove_temp_dir"]],
    ["asking for the encoders", () => (host.answer = hostFails("encoders", "boom")), "boom",
      ["make_temp_dir", "probe", "write_text", "encoders", "remove_temp_dir"]],
    ["starting ffmpeg", () => (host.answer = hostFails("run_ffmpeg", "启动 ffmpeg 失败: x")), "启动 ffmpeg 失败: x",
      ["make_temp_dir", "probe", "write_text", "encoders", "run_ffmpeg", "remove_temp_dir"]],
    ["a cancellation while the band images are drawn", () => drawing.render.mockRejectedValue(new Error("已取消")), "已取消",
      ["make_temp_dir", "probe", "remove_temp_dir"]],
    ["ffprobe reading a video", () => (host.answer = hostFails("probe", "/m/v.mp4: Invalid data found when processing input\n")),
      "/m/v.mp4: Invalid data found when processing input", ["make_temp_dir", "probe", "remove_temp_dir"]],
  ])("removes the folder after a failure in %s", async (_, arrange, message, calls) => {
    arrange();
    await expect(exportVideo(job(), undefined, { cancelled: false })).rejects.toThrow(message);
    expect(names()).toEqual(calls);
    expect(work().at(-1)!.args).toEqual({ path: tmp });
  });

  it("does not start ffmpeg once cancelled, and keeps the first error when the removal fails too", async () => {
    const token = { cancelled: false };
    drawing.writeText.mockImplementation(async () => void (token.cancelled = true));
    host.answer = hostFails("remove_temp_dir", "拒绝删除缓存目录以外的路径: x");
    await expect(exportVideo(job(), undefined, token)).rejects.toThrow("已取消");
    expect(names()).not.toContain("run_ffmpeg");
    expect(names().at(-1)).toBe("remove_temp_dir");
  });

  it("passes an over-long graph through a script file in the folder", async () => {
    const r = await exportVideo(job(300), undefined, { cancelled: false }, { maxInputsPerRun: Infinity, lanes: 1 });
    const script = host.calls.find((c) => c.name === "write_text" && c.args.path === `${tmp}/graph.txt`);
    expect(script).toBeDefined();
    expect((script!.args.content as string).length).toBeGreaterThan(64 * 1024);
    expect(r.args).toContain("-filter_complex_script");
    expect(r.args[r.args.indexOf("-filter_complex_script") + 1]).toBe(`${tmp}/graph.txt`);
    expect(names().indexOf("write_text", 2)).toBeLessThan(names().indexOf("run_ffmpeg"));
  });
});

describe("exportVideo in pieces", () => {
  const runs = () => host.calls.filter((c) => c.name === "run_ffmpeg").map((c) => c.args.args as string[]);
  const outOf = (args: string[]) => args.at(-1);

  it("runs one piece after the other on the whole clock, then joins them with the sound", async () => {
    const seen: number[] = [];
    host.answer = (name, args) => {
      if (name === "run_ffmpeg") host.listeners.get("ffmpeg-progress")?.((args.args as string[]).includes("copy") ? 99 : 2);
      return defaultAnswer(name);
    };
    const r = await exportVideo(job(40), (s) => seen.push(s), { cancelled: false });
    const pieces = [0, 1, 2, 3, 4];
    // 40 clips with sound: the join mixes three group mixes of at most 16 sources.
    const mixes = [0, 1, 2].map((i) => `${tmp}/sound${i}.wav`);
    expect(runs().map(outOf).slice(0, -1)).toEqual([...pieces.map((i) => `${tmp}/piece${i}.mp4`), ...mixes]);
    expect(outOf(runs().at(-1)!)).toMatch(partOf("/out/v.mp4"));
    expect(runs()[8].filter((a) => mixes.includes(a))).toEqual(mixes);
    // Pieces, then each of the three mixes (2 s of its sound), then the join (all of it): the
    // bar moves in every stage and reaches the end.
    const share = progressShares(true);
    expect(seen.slice(0, 5)).toEqual([2, 10, 18, 26, 34].map((s) => s * share.pieces));
    expect(seen.slice(5, 8).every((s, i, a) => s > (a[i - 1] ?? seen[4]) && s < 40 * (share.pieces + share.mixes) + 1e-9)).toBe(true);
    expect(seen.at(-1)).toBeCloseTo(40, 9);
    const lists = host.calls.filter((c) => c.name === "write_text" && !isPlaceholder(c)).map((c) => c.args.path);
    expect(lists).toEqual([`${tmp}/subs.ffconcat`, ...pieces.map((i) => `${tmp}/subs${i}.ffconcat`), `${tmp}/pieces.ffconcat`]);
    // The band's one cue lies in the first piece; the later ones show blank.png throughout.
    expect(host.calls.find((c) => c.args.path === `${tmp}/subs1.ffconcat`)!.args.content).toBe(
      "ffconcat version 1.0\nfile blank.png\noption framerate 30\nduration 9.000\nfile blank.png\noption framerate 30\n",
    );
    expect(runs()[0]).not.toContain("[aout]");
    expect(runs()[0].filter((a) => a === "-i").length).toBe(8 + 2 + 1);
    expect(r.args).toEqual(runs()[8]);
    expect(r.args).toContain("[aout]");
    expect(names().at(-1)).toBe("remove_temp_dir");
  });

  it("stops at a failed piece and answers its run", async () => {
    host.answer = (name, args) =>
      name === "run_ffmpeg" && outOf(args.args as string[])!.endsWith("piece1.mp4") ? { code: 1, stderr_tail: "bad" } : defaultAnswer(name);
    const r = await exportVideo(job(40), undefined, { cancelled: false });
    expect(r).toMatchObject({ code: 1, stderrTail: "bad" });
    expect(runs().map(outOf)).toEqual([`${tmp}/piece0.mp4`, `${tmp}/piece1.mp4`]);
    expect(names().at(-1)).toBe("remove_temp_dir");
  });

  it("a cancellation between pieces ends the export with 已取消", async () => {
    const token = { cancelled: false };
    host.answer = (name) => {
      if (name === "run_ffmpeg") token.cancelled = true;
      return defaultAnswer(name);
    };
    await expect(exportVideo(job(40), undefined, token)).rejects.toThrow("已取消");
    expect(runs().length).toBe(1);
    expect(names().at(-1)).toBe("remove_temp_dir");
  });
});

describe("exportVideo side by side", () => {
  // The clip's file on a constant 30 fps grid, as ffprobe and its packets tell.
  const probed = JSON.stringify({ streams: [{ codec_type: "video", r_frame_rate: "30/1", avg_frame_rate: "30/1", start_time: "0" }], format: { duration: "10.000000" } });
  const packets = (n: number, jitter = 0) =>
    ["#tb 0: 1/15360", ...Array.from({ length: n }, (_, i) => `0, ${i * 512}, ${i * 512 + (i % 3 === 1 ? jitter : 0)}, 512, 100, 0x0`)].join("\n");
  let listing = packets(300);
  const withGrid = (answer: (name: string, args: Record<string, unknown>) => unknown) => (name: string, args: Record<string, unknown>) => {
    // The clip's file, and the three minutes made of it.
    if (name === "probe") return String(args.path).includes(".part") ? lasting(180) : probed;
    if (name === "read_text") return listing;
    if (name === "run_ffmpeg" && (args.args as string[]).includes("framecrc")) return ok;
    return answer(name, args);
  };
  beforeEach(() => {
    listing = packets(300);
    host.answer = withGrid(defaultAnswer);
  });
  const runs = () => host.calls.filter((c) => c.name === "run_ffmpeg" && !(c.args.args as string[]).includes("framecrc"));
  const isSound = (args: unknown) => (args as string[]).at(-1) === `${tmp}/sound.m4a`;
  const pieceRuns = () => runs().filter((c) => (c.args.args as string[]).at(-1)!.includes("/piece"));

  it.each([
    ["a phone's jittered clock", packets(300, 80)],
    ["a dropped frame", packets(300).replace(/\n0, 5120, 5120.*/, "")],
    ["no listing", ""],
  ])("keeps a clip whole whose file shows %s", async (_, text) => {
    listing = text;
    const r = await exportVideo(long(), undefined, { cancelled: false }, { lanes: 4 });
    expect(r.code).toBe(0);
    expect(runs().length).toBe(1);
    expect(r.args).not.toContain("copy");
  });

  const long = () => {
    const v = material("video", "/m/v.mp4", { width: 1280, height: 720, hasAudio: true, duration: 600 });
    return buildExportJob(draftWith({ materials: [v], visual: [clip(v, 0, 180)] }), "/out/long.mp4");
  };

  it("runs the stretches at once, one of them reporting for all, then joins them", async () => {
    const pending: Array<() => void> = [];
    host.answer = withGrid((name, args) => {
      if (name !== "run_ffmpeg") return defaultAnswer(name);
      if ((args.args as string[]).includes("copy") || isSound(args.args)) return ok;
      return new Promise((resolve) => pending.push(() => resolve(ok)));
    });
    const seen: number[] = [];
    const done = exportVideo(long(), (s) => seen.push(s), { cancelled: false }, { lanes: 4 });
    await vi.waitFor(() => expect(pending.length).toBe(4));
    expect(pieceRuns().map((c) => (c.args.args as string[]).includes("-progress"))).toEqual([true, false, false, false]);
    // The clip fills every frame of each stretch on the output's grid: no black canvas under it.
    for (const c of pieceRuns()) expect((c.args.args as string[]).join(" ")).toContain("tpad=stop=-1[v_vis0]");
    // The sound is made beside the stretches, without progress of its own, and only copied by the join.
    const sound = runs().find((c) => isSound(c.args.args))!.args.args as string[];
    expect(sound).not.toContain("-progress");
    expect(sound.join(" ")).toContain("-map [aout] -t 180.000 -c:a aac");
    // The reporter is halfway through its 45 s: so, at its pace, are all four; the pieces fill
    // the bar up to the join's share.
    host.listeners.get("ffmpeg-progress")!(22.5);
    expect(seen).toEqual([90 * progressShares(false).pieces]);
    pending.forEach((go) => go());
    const r = await done;
    expect(r.code).toBe(0);
    expect(r.args.at(-1)).toMatch(partOf("/out/long.mp4"));
    expect(r.args.join(" ")).toContain(`-i ${tmp}/sound.m4a -map 0:v -map 1:a -t 180.000 -c:v copy -c:a copy`);
    expect(runs().length).toBe(6);
  });

  it("a failed stretch stops the others and answers its own run", async () => {
    const pending: Array<() => void> = [];
    host.answer = withGrid((name, args) => {
      if (name === "cancel_ffmpeg") {
        pending.forEach((stop) => stop());
        return null;
      }
      if (name !== "run_ffmpeg") return defaultAnswer(name);
      const out = (args.args as string[]).at(-1)!;
      if (out.endsWith("piece1.mp4")) return new Promise((resolve) => setTimeout(() => resolve({ code: 1, stderr_tail: "bad" }), 5));
      return new Promise((resolve) => pending.push(() => resolve({ code: 255, stderr_tail: "stopped" })));
    });
    const r = await exportVideo(long(), undefined, { cancelled: false }, { lanes: 4 });
    expect(r).toMatchObject({ code: 1, stderrTail: "bad" });
    expect(names()).toContain("cancel_ffmpeg");
    // The four stretches and the sound beside them, which the cancel stops as well.
    expect(runs().length).toBe(5);
    expect(names().at(-1)).toBe("remove_temp_dir");
  });

  it("cuts the texts to their ink only for stretches, also when a clip without a grid makes it one run", async () => {
    const withText = () => ({ ...long(), texts: [{ text: "全程", style: defaultTextStyle, start: 0, end: 180 }] });
    await exportVideo(withText(), undefined, { cancelled: false }, { lanes: 4 });
    expect(drawing.writeText.mock.calls.map((c) => c[4])).toEqual([true]);
    drawing.writeText.mockClear();
    listing = "";
    const r = await exportVideo(withText(), undefined, { cancelled: false }, { lanes: 4 });
    expect(r.args).not.toContain("copy");
    expect(drawing.writeText.mock.calls.map((c) => c[4])).toEqual([false]);
  });

  it("a long export gets one run when it may use one lane", async () => {
    await exportVideo(long(), undefined, { cancelled: false }, { lanes: 1 });
    expect(runs().length).toBe(1);
  });
});

describe("outputs", () => {
  const stat = (files: Record<string, readonly [number, number, string?]>) => (name: string, args: Record<string, unknown>) => {
    if (name !== "file_info") return defaultAnswer(name);
    const f = files[args.path as string];
    return f ? { exists: true, size: f[0], mtime_ms: f[1], id: f[2] } : { exists: false, size: 0, mtime_ms: 0 };
  };
  const refusal = "导出的文件不能覆盖导出要用的文件：";

  it.each([
    ["the video's own file", "/m/v.mp4", {}],
    ["the same file spelled with // and ./", "/m//./v.mp4", {}],
    ["the same file through ..", "/m/sub/../v.mp4", {}],
    ["the same file through a linked folder", "/link/v.mp4", { "/m/v.mp4": [5000, 17], "/link/v.mp4": [5000, 17] }],
    ["an unused material", "/m/unused.wav", {}],
  ] as const)("refuses %s before anything runs", async (_, out, files) => {
    host.answer = stat(files as Record<string, [number, number]>);
    const j = job();
    j.materialPaths = [...j.materialPaths!, "/m/unused.wav"];
    await expect(exportVideo({ ...j, out }, undefined, { cancelled: false })).rejects.toThrow(refusal + out);
    await expect(exportAudio(j, out, "mp3", 192, 44100)).rejects.toThrow(refusal + out);
    await expect(writeSubtitleFile([], "srt", out, [...j.materialPaths!])).rejects.toThrow(refusal + out);
    await expect(exportCoverJpeg("/d/cover.png", out, [...j.materialPaths!])).rejects.toThrow(refusal + out);
    expect(names()).toEqual([]);
  });

  it("refuses the cover picture as the JPEG and an intro picture as the video", async () => {
    await expect(exportCoverJpeg("/d/cover.png", "/d/./cover.png")).rejects.toThrow(refusal);
    const j = { ...job(), intro: { path: "/d/cover.png", seconds: 0.1 } };
    await expect(exportVideo({ ...j, out: "/d/cover.png" }, undefined, { cancelled: false })).rejects.toThrow(refusal);
  });

  it.each([
    ["of another size or time", { "/m/v.mp4": [5000, 17], "/out/v.mp4": [5000, 18] }],
    ["that is a copy with the same size and time", { "/m/v.mp4": [5000, 17, "1:2"], "/out/v.mp4": [5000, 17, "1:3"] }],
  ] as const)("lets an existing file %s be replaced", async (_, files) => {
    host.answer = stat(files);
    expect(await exportVideo(job(), undefined, { cancelled: false })).toMatchObject({ code: 0 });
    expect(fileCalls().at(-1)!.name).toBe("rename_file");
  });

  it("refuses a file the system names as an input under another name", async () => {
    host.answer = stat({ "/m/v.mp4": [5000, 17, "1:2"], "/elsewhere/x.mp4": [4, 9, "1:2"] });
    await expect(exportVideo({ ...job(), out: "/elsewhere/x.mp4" }, undefined, { cancelled: false })).rejects.toThrow(refusal);
  });

  it.each([
    ["a failed run", () => (host.answer = (n: string) => (n === "run_ffmpeg" ? { code: 1, stderr_tail: "No space left on device" } : defaultAnswer(n)))],
    ["a cancelled run", () => (host.answer = (n: string) => (n === "run_ffmpeg" ? { code: 255, stderr_tail: "Exiting normally, received signal 15." } : defaultAnswer(n)))],
    ["a run that cannot start", () => (host.answer = (n: string) => {
      if (n === "run_ffmpeg") throw new Error("启动 ffmpeg 失败: x");
      return defaultAnswer(n);
    })],
  ])("removes the temporary file after %s and never renames it", async (_, arrange) => {
    arrange();
    await exportVideo(job(), undefined, { cancelled: false }).catch(() => undefined);
    await exportAudio(job(), "/o/a.mp3", "mp3", 192, 44100).catch(() => undefined);
    await exportCoverJpeg("/d/cover.png", "/o/c.jpg").catch(() => undefined);
    const made = host.calls.filter((c) => c.name === "run_ffmpeg").map((c) => (c.args.args as string[]).at(-1));
    expect(made.length).toBeGreaterThan(0);
    expect(host.calls.filter((c) => c.name === "rename_file")).toEqual([]);
    expect(fileCalls().filter((c) => c.name === "remove_file").map((c) => c.args.path)).toEqual(made);
  });

  it("makes each temporary file noted by the host before it has its name, and clears the note after", async () => {
    await exportVideo(job(), undefined, { cancelled: false });
    host.answer = (n: string) => (n === "run_ffmpeg" ? { code: 1, stderr_tail: "x" } : defaultAnswer(n));
    await exportAudio(job(), "/o/a.mp3", "mp3", 192, 44100);
    host.answer = defaultAnswer;
    await writeSubtitleFile([cue(0, 1, "一")], "srt", "/o/a.srt");
    const parts = [...new Set(host.calls.filter((c) => c.name === "write_text" && String(c.args.path).includes(".part")).map((c) => String(c.args.path)))];
    expect(parts.map((p) => p.replace(/\.\d+-\d+\.part/, ".part"))).toEqual(["/out/.v.part.mp4", "/o/.a.part.mp3", "/o/.a.part.srt"]);
    for (const part of parts) {
      // Made once, by one noted write: empty for ffmpeg to write into, or with the text itself.
      const writes = host.calls.filter((c) => c.name === "write_text" && c.args.path === part);
      expect(writes.map((c) => c.args.note)).toEqual([true]);
      const note = `/data/exporting/${/\.(\d+-\d+)\.part/.exec(part)![1]}`;
      const cleared = host.calls.findIndex((c) => c.name === "remove_file" && c.args.path === note);
      expect(cleared).toBeGreaterThan(host.calls.indexOf(writes[0]!));
    }
    expect(host.calls.filter((c) => c.name === "write_text_atomic")).toEqual([]);
  });
});

describe("exportAudio", () => {
  it("fails without a sound source before touching the host", async () => {
    const silent = buildExportJob(draftWith({ cues: [cue(0, 2, "字")] }), "/o.mp4");
    await expect(exportAudio(silent, "/o.mp3", "mp3", 192, 44100)).rejects.toThrow("时间线上没有声音（或者都静音了）");
    expect(host.calls).toEqual([]);
  });

  it.each([
    ["mp3", ["run_ffmpeg"], "libmp3lame"],
    ["aac", ["encoders", "run_ffmpeg"], "aac"],
    ["wav", ["run_ffmpeg"], "pcm_s16le"],
  ] as const)("%s", async (format, calls, codec) => {
    host.answer = (name) => (name === "run_ffmpeg" ? { code: 0, stderr_tail: "done" } : defaultAnswer(name));
    const r = await exportAudio(job(), "/o/a", format, 128, 48000);
    expect(r).toEqual({ code: 0, stderrTail: "done" });
    expect(names()).toEqual(calls);
    const args = work().at(-1)!.args.args as string[];
    expect(args[args.indexOf("-c:a") + 1]).toBe(codec);
  });
});

describe("a video whose picture starts after its sound", () => {
  // The picture starts 1.5 s into the file; the first clip is cut from 0.5 s, the second from 2 s.
  const probed = JSON.stringify({ format: { start_time: "0.000000" }, streams: [{ codec_type: "audio", start_time: "0.000000" }, { codec_type: "video", start_time: "1.500000" }] });
  it("starts its picture where the file has it, one probe per file, its sound where the file has it", async () => {
    host.answer = (name) => (name === "probe" ? probed : defaultAnswer(name));
    const v = material("video", "/m/v.mp4", { width: 1280, height: 720, hasAudio: true });
    const j = buildExportJob(draftWith({ materials: [v], visual: [clip(v, 0, 2, { in: 0.5 }), clip(v, 2, 1, { in: 2 })] }), "/out/v.mp4");
    const r = await exportVideo(j, undefined, { cancelled: false });
    // The output's own read-back is not a source's probe.
    const sources = host.calls.filter((c) => c.name === "probe" && !String(c.args.path).includes(".part"));
    expect(sources.map((c) => c.args)).toEqual([{ path: "/m/v.mp4" }]);
    const inputs = r.args.flatMap((a, i) => (a === "/m/v.mp4" ? [r.args.slice(i - 5, i + 1).join(" ")] : []));
    expect(inputs).toEqual(["-ss 1.500 -t 1.000 -i /m/v.mp4", "-ss 2.000 -t 1.000 -i /m/v.mp4", "-ss 0.500 -t 2.000 -i /m/v.mp4"]);
    const graph = r.args[r.args.indexOf("-filter_complex") + 1].split(";");
    expect(graph.filter((f) => f.includes("setpts") || f.includes(":a]"))).toEqual([
      "[0:v]scale=1280:720:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p,setpts=PTS-STARTPTS+1.000/TB[vis0]",
      "[1:v]scale=1280:720:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p,setpts=PTS-STARTPTS+2.000/TB[vis1]",
      "[3:a]aresample=async=1:first_pts=0,volume=1.000,adelay=0:all=1[a0]",
      "[1:a]aresample=async=1:first_pts=0,volume=1.000,adelay=2000:all=1[a1]",
    ]);
  });
});

describe("the preparation of many files", () => {
  const probed = JSON.stringify({ format: { start_time: "0.000000" }, streams: [{ codec_type: "audio", start_time: "0.000000" }, { codec_type: "video", start_time: "1.500000" }] });
  const sourceProbes = () => host.calls.filter((c) => c.name === "probe" && !String(c.args.path).includes(".part")).map((c) => String(c.args.path));

  it("takes where a picture starts from the import's reading: the same graph, no probe", async () => {
    const graphOf = async (extra: Partial<Material>) => {
      host.calls.length = 0;
      host.answer = (name) => (name === "probe" ? probed : defaultAnswer(name));
      const v = material("video", "/m/v.mp4", { width: 1280, height: 720, hasAudio: true, ...extra });
      const j = buildExportJob(draftWith({ materials: [v], visual: [clip(v, 0, 2, { in: 0.5 }), clip(v, 2, 1, { in: 2 })] }), "/out/v.mp4");
      const r = await exportVideo(j, undefined, { cancelled: false });
      // The output's temporary name differs from run to run.
      return { args: r.args.slice(0, -1), probes: sourceProbes() };
    };
    const asked = await graphOf({});
    const known = await graphOf({ pictureStart: 1.5 });
    expect(asked.probes).toEqual(["/m/v.mp4"]);
    expect(known.probes).toEqual([]);
    expect(known.args).toEqual(asked.args);
    // A hand-edited draft's nonsense is no reading: the file is asked.
    expect((await graphOf({ pictureStart: "x" as unknown as number })).probes).toEqual(["/m/v.mp4"]);
  });

  it("probes only the files without a reading, a few at a time; its progress moves; a cancel ends it at once and starts no further probe", async () => {
    const files = Array.from({ length: 40 }, (_, i) =>
      material("video", `/m/f${i}.mp4`, { width: 640, height: 360, ...(i % 4 === 0 ? { pictureStart: 0 } : {}) }),
    );
    const j = buildExportJob(draftWith({ materials: files, visual: files.map((m, i) => clip(m, i * 0.5, 0.5)) }), "/out/v.mp4");
    const held: Array<() => void> = [];
    host.answer = (name, args) =>
      name === "probe" && !String(args.path).includes(".part") ? new Promise((r) => held.push(() => r(probed))) : defaultAnswer(name);
    const token = { cancelled: false };
    const shares: number[] = [];
    const run = exportVideo(j, undefined, token, {}, undefined, (x) => shares.push(x));
    const outcome = run.then(() => "finished", (e: Error) => e.message);
    await vi.waitFor(() => expect(held.length).toBe(toolWork.limit));
    await new Promise((r) => setTimeout(r, 20));
    // Bounded: no more than the helper programs' share in flight, whatever the number of files.
    expect(held.length).toBe(toolWork.limit);
    expect(sourceProbes().every((p) => Number(/f(\d+)/.exec(p)![1]) % 4 !== 0)).toBe(true);
    const before = shares.at(-1)!;
    held.shift()!();
    held.shift()!();
    await vi.waitFor(() => expect(shares.at(-1)!).toBeGreaterThan(before));
    const asked = sourceProbes().length;
    token.cancelled = true;
    // Ended with probes still out: it does not wait for them.
    expect(await outcome).toBe("已取消");
    expect(held.length).toBeGreaterThan(0);
    for (const go of held.splice(0)) go();
    await new Promise((r) => setTimeout(r, 20));
    expect(sourceProbes().length).toBe(asked);
    expect(host.calls.some((c) => c.name === "run_ffmpeg")).toBe(false);
    expect(host.calls.filter((c) => c.name === "remove_temp_dir")).toEqual([{ name: "remove_temp_dir", args: { path: tmp } }]);
  });
});

describe("an output ffmpeg ended with 0 is made only when it is whole", () => {
  // ffmpeg 5.1 on a full disk: the file's data written, its end not, and still exit 0.
  const trailer = (part: string) =>
    `[libx264 @ 0x1] kb/s:220.59\nError writing trailer of ${part}: No space left on device\nError closing file ${part}: No space left on device`;
  const outputs = [
    ["the video", (): Promise<unknown> => exportVideo(job(), undefined, { cancelled: false })],
    ["an m4a", (): Promise<unknown> => exportAudio(job(), "/o/a.m4a", "aac", 128, 48000)],
    ["an mp3", (): Promise<unknown> => exportAudio(job(), "/o/a.mp3", "mp3", 128, 48000)],
    ["the cover picture", (): Promise<unknown> => exportCoverJpeg("/d/cover.png", "/o/c-封面.jpg")],
  ] as const;
  const cases = [
    ["an end that could not be written", (part: string) => ({ code: 0, stderr_tail: trailer(part) }), whole, "No space left on device"],
    [
      "a file that does not read back",
      () => ok,
      new Error("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found\n/o/x: Invalid data found when processing input"),
      "导出的文件读不回来：[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found /o/x: Invalid data found",
    ],
    ["a file without its stream", () => ok, JSON.stringify({ streams: [{ codec_type: "data" }], format: { duration: "1" } }), "导出的文件读不回来：没有"],
  ] as const;
  for (const [what, run] of outputs) {
    it.each(cases)(`${what}: %s fails, is removed and never takes the name`, async (_, answer, probed, said) => {
      host.answer = (name, args) => {
        if (name === "run_ffmpeg" && String((args.args as string[]).at(-1)).includes(".part")) return answer((args.args as string[]).at(-1)!);
        if (name === "probe" && String(args.path).includes(".part")) {
          if (probed instanceof Error) throw probed;
          return probed;
        }
        return defaultAnswer(name);
      };
      const r = (await run()) as { code: number; stderrTail?: string; stderr_tail?: string };
      expect(r.code).toBe(1);
      expect(r.stderrTail ?? r.stderr_tail).toContain(said);
      const part = (host.calls.find((c) => c.name === "run_ffmpeg" && String((c.args.args as string[]).at(-1)).includes(".part"))!.args.args as string[]).at(-1);
      expect(host.calls.filter((c) => c.name === "rename_file")).toEqual([]);
      expect(host.calls.filter((c) => c.name === "remove_file").map((c) => c.args.path)).toContain(part);
    });
  }
});

describe("an output holds what was planned, from the files the run began with", () => {
  // A minute of a lecture: its picture, and its sound on an input of its own.
  const lecture = () => {
    const v = material("video", "/m/lecture.mp4", { width: 1280, height: 720, hasAudio: true, duration: 60 });
    return buildExportJob(draftWith({ materials: [v], visual: [clip(v, 0, 60)] }), "/out/课.mp4");
  };
  /** The host with the lecture's file as it was, then as `after` once a run that makes an output has ended. */
  function arrange(o: { after?: number; code?: number; heard?: number; picture?: number; reach?: number } = {}): void {
    let ran = false;
    host.answer = (name, args) => {
      const changed = ran && o.after !== undefined;
      if (name === "file_info" && args.path === "/m/lecture.mp4") return { exists: true, size: changed ? o.after : 9000, mtime_ms: changed ? 2 : 1, id: "8:1" };
      if (name === "run_ffmpeg") {
        const a = args.args as string[];
        if (a.at(-1)!.includes(".part")) {
          ran = true;
          return { code: o.code ?? 0, stderr_tail: o.code ? "[fc#0 @ 0x1] Stream specifier ':a' in filtergraph description [0:a]aresample matches no streams." : "" };
        }
        // The measure of a source's own sound: ffmpeg's progress tells how much it read.
        if (a.includes("null")) {
          host.listeners.get("ffmpeg-progress")?.(o.reach ?? 60);
          return ok;
        }
      }
      if (name === "probe" && String(args.path).includes(".part")) {
        return JSON.stringify({
          streams: [
            { codec_type: "video", duration: String(o.picture ?? 60) },
            { codec_type: "audio", duration: String(o.heard ?? 60) },
          ],
          format: { duration: String(o.picture ?? 60) },
        });
      }
      return defaultAnswer(name);
    };
  }
  const failed = (r: { code: number }) => {
    expect(r.code).toBe(1);
    const part = host.calls.find((c) => c.name === "run_ffmpeg" && String((c.args.args as string[]).at(-1)).includes(".part"))!;
    const made = (part.args.args as string[]).at(-1)!;
    expect(host.calls.filter((c) => c.name === "rename_file")).toEqual([]);
    expect(host.calls.filter((c) => c.name === "remove_file").map((c) => c.args.path)).toContain(made);
  };

  it.each([
    ["cut short while read", { after: 3000 }],
    ["replaced by a file without sound, ffmpeg failing on it", { after: 400, code: 1 }],
  ])("a source %s fails the video and the audio file, and their parts go", async (_, o) => {
    arrange(o);
    const video = await exportVideo(lecture(), undefined, { cancelled: false });
    failed(video);
    expect(failureText(video.stderrTail, video.code, { inputs: ["/m/lecture.mp4"] })).toMatch(/^「lecture\.mp4」在导出时被改动了。/);
    host.calls.length = 0;
    arrange(o);
    const audio = await exportAudio(lecture(), "/out/课.mp3", "mp3", 192, 44100);
    failed(audio);
    expect(failureText(audio.stderrTail, audio.code)).toMatch(/^「lecture\.mp4」在导出时被改动了。/);
  });

  it("the files looked at when the export began are those compared, not the first look of the output", async () => {
    arrange({ after: 9000 });
    const before = new Map([["/m/lecture.mp4", { exists: true, size: 12_000, mtime_ms: 1, id: "8:1" }]]);
    failed(await exportVideo(lecture(), undefined, { cancelled: false }, {}, undefined, undefined, before));
  });

  it.each([
    ["a picture that stops early", { picture: 30 }, "画面只有 30.0 秒，应有 60.0 秒"],
    ["a sound that stops early though its file holds more", { heard: 22, reach: 60 }, "声音只有 22.0 秒，应有 60.0 秒"],
  ])("%s fails", async (_, o, said) => {
    arrange(o);
    const r = await exportVideo(lecture(), undefined, { cancelled: false });
    failed(r);
    expect(failureText(r.stderrTail, r.code)).toBe(`导出的文件没有写完整：${said}。`);
  });

  it("a sound that ends where its own file's sound ends is whole, as the preview plays it", async () => {
    arrange({ heard: 22, reach: 22.02 });
    expect((await exportVideo(lecture(), undefined, { cancelled: false })).code).toBe(0);
    expect(host.calls.filter((c) => c.name === "rename_file")).toHaveLength(1);
  });
});

describe("side files", () => {
  const cues = [cue(0, 1.5, "第一句"), cue(2, 3, "  "), cue(3, 4, "last")];
  it.each([
    ["srt", "1\n00:00:00,000 --> 00:00:01,500\n第一句\n\n2\n00:00:02,000 --> 00:00:03,000\n  \n\n3\n00:00:03,000 --> 00:00:04,000\nlast\n"],
    ["txt", "第一句\n  \nlast\n"],
  ] as const)("%s holds every cue, blank ones included", async (format, text) => {
    expect(subtitleFileText(cues, format)).toBe(text);
    await writeSubtitleFile(cues, format, "/o/a." + format);
    const written = host.calls.find((c) => c.name === "write_text" && !isPlaceholder(c))!.args;
    expect(written).toEqual({ path: expect.stringMatching(partOf("/o/a." + format)), note: true, content: text });
    expect(fileCalls().at(-1)).toEqual({ name: "rename_file", args: { from: written.path, to: "/o/a." + format } });
  });

  it("converts the given cover without listening to progress", async () => {
    expect(await exportCoverJpeg("/drafts/d/cover.png", "/o/名-封面.jpg")).toEqual(ok);
    // Is it an input; its temporary file made, noted by the host; the run; the picture read back.
    expect(fileCalls().map((c) => c.name)).toEqual(["file_info", "write_text", "run_ffmpeg", "probe", "rename_file"]);
    expect(host.events.filter((e) => e.startsWith("listen"))).toEqual([]);
    const args = work()[0].args.args as string[];
    expect(args.slice(0, -1)).toEqual(["-hide_banner", "-y", "-i", "/drafts/d/cover.png", "-q:v", "2", "-frames:v", "1", "-update", "1"]);
    expect(args.at(-1)).toMatch(partOf("/o/名-封面.jpg"));
    expect(fileCalls().at(-1)!.args).toEqual({ from: args.at(-1), to: "/o/名-封面.jpg" });
  });
});
