import { describe, expect, it } from "vitest";
import { bandFrames, bandSchedule, clipFrames, concatList, planBandImages, scheduleList } from "./concat";
import { buildExportJob, type ExportJob } from "./job";
import { availableMemory, coversFrame, cutStep, exportLanes, ownRunBytes, runBytes, soundRunBytes, type LanePlan, frameGridOf, gridPaths, groupMixArgs, joinArgs, keepUngriddedWhole, packetsOnGrid, pieceJob, piecesList, planCuts, soundGroups } from "./segments";
import { clip, cue, draftWith, material, textItem } from "./testkit";

const encoders = { h264: "libx264", h264_hw: "libx264", hevc: "libx265", aac: "aac" };
const v = material("video", "/m/v.mp4", { width: 1280, height: 720, hasAudio: true, duration: 600 });
const pic = material("image", "/m/p.png", { width: 1280, height: 720 });

/** n clips of `len` seconds back to back, each from its own place in the file. */
function clips(n: number, len: number, intro?: number): ExportJob {
  const d = draftWith({ materials: [v], visual: Array.from({ length: n }, (_, i) => clip(v, i * len, len, { in: i })) });
  const j = buildExportJob(d, "/out/a.mp4");
  if (intro) j.intro = { path: "/d/cover.png", seconds: intro };
  return j;
}

function stacked(n: number, len: number): ExportJob {
  return buildExportJob(draftWith({ materials: [v], visual: Array.from({ length: n }, () => clip(v, 0, len)) }), "/o.mp4");
}

function expectClose(actual: readonly unknown[], expected: readonly number[]): void {
  expect(actual.length).toBe(expected.length);
  expected.forEach((x, i) => expect(actual[i] as number).toBeCloseTo(x, 9));
}

describe("where the export is cut", () => {
  const at24 = (j: ExportJob) => ({ ...j, fps: 24 });
  it.each<[string, ExportJob, number | undefined, number[] | null]>([
    ["up to the limit: one run", clips(8, 1), undefined, null],
    ["100 clips of 1 s", clips(100, 1), 16, [0, 16, 32, 48, 64, 80, 96, 100]],
    ["the intro moves every cut", clips(40, 1, 0.1), 16, [0, 16.1, 32.1, 40.1]],
    ["a cut falls on the step before a clip's start", clips(60, 0.43), 16, [0, 6.8, 13.3, 19.7, 25.8]],
    ["at 24 fps the step is 0.125 s", at24(clips(20, 0.3)), 16, [0, 4.75, 6]],
    ["clips longer than a second end a piece early", clips(5, 2.5), 2, [0, 5, 10, 12.5]],
    // Clips on top of each other cannot be spread.
    ["more clips at once than the limit", stacked(20, 3.4), undefined, [0, 3.4]],
  ])("%s", (_, job, limit, cuts) => {
    expect(planCuts(job, limit)).toEqual(cuts);
  });

  it.each([[24, 0.125], [25, 0.04], [30, 0.1], [50, 0.02], [60, 0.05], [29.97, 1]])("step at %s fps: %s s", (fps, step) => {
    expect(cutStep(fps)).toBe(step);
  });
});

describe("one piece", () => {
  const d = draftWith({
    materials: [v, pic],
    visual: [clip(v, 0, 10, { in: 20 }), clip(pic, 10, 10)],
    texts: [textItem("片名", 2, 4), textItem("尾", 12, 8)],
    cues: [cue(1, 2, "一")],
  });
  const job = { ...buildExportJob(d, "/out/a.mp4"), intro: { path: "/d/cover.png", seconds: 0.1 } };

  it("the first keeps the intro and runs up to its cut, without sound or cues", () => {
    const p = pieceJob(job, 0, 7, "/tmp/piece0.mp4");
    expect([p.from, p.to]).toEqual([0, 6.9]);
    expect(p.job).toMatchObject({ duration: 6.9, intro: job.intro, audios: [], cues: [], out: "/tmp/piece0.mp4" });
    expect(p.job.visuals.map((x) => [x.start, x.in, x.duration])).toEqual([[0, 20, 6.9]]);
    expect(p.job.texts.map((t) => [t.text, t.start, t.end])).toEqual([["片名", 2, 6]]);
    expect(p.textIndex).toEqual([0]);
  });

  it("a video that began shortly before plays from its own start, out of sight", () => {
    const short = buildExportJob(draftWith({ materials: [v, pic], visual: [clip(v, 8, 2, { in: 20 }), clip(pic, 8, 2)] }), "/o.mp4");
    const p = pieceJob(short, 9, 10, "/tmp/piece1.mp4");
    expect(p.job.visuals.map((x) => [x.kind, x.start, x.in, x.duration])).toEqual([["video", -1, 20, 2], ["image", 0, 1, 1]]);
  });

  it("a later one takes up a cut clip where the earlier one left it", () => {
    const p = pieceJob(job, 7, 15, "/tmp/piece1.mp4");
    expectClose([p.from, p.to], [6.9, 14.9]);
    expect(p.job.intro).toBeUndefined();
    expect(p.job.duration).toBeCloseTo(8, 9);
    const vis = p.job.visuals.map((x) => [x.kind, x.start, x.in, x.duration]);
    expect(vis[0][0]).toBe("video");
    expectClose(vis[0].slice(1) as number[], [0, 26.9, 3.1]);
    expect(vis[1][0]).toBe("image");
    expectClose(vis[1].slice(1) as number[], [3.1, 0, 4.9]);
    expect(p.job.texts.map((t) => t.text)).toEqual(["尾"]);
    expectClose([p.job.texts[0].start, p.job.texts[0].end], [5.1, 8]);
    expect(p.textIndex).toEqual([1]);
  });
});

describe("the band across pieces", () => {
  // What a list shows at each millisecond.
  /** The image shown on each output frame of a list at 30 fps. */
  function frames(list: string): string[] {
    const out: string[] = [];
    const lines = list.split("\n");
    let name = "";
    for (const line of lines) {
      if (line.startsWith("file ")) name = line.slice(5);
      const m = /^duration (.*)$/.exec(line);
      if (m) out.push(...Array(Math.round(Number(m[1]) * 30)).fill(name));
    }
    return out;
  }

  it("the pieces' lists laid end to end show what the whole list shows", () => {
    const cues = [cue(0.5, 3.2, "一"), cue(3, 7.5, "二"), cue(7.5, 9, "一"), cue(12, 30, "三")];
    const plan = planBandImages(cues, 20);
    const schedule = bandFrames(bandSchedule(plan, 20), 30, 0.1);
    expect(scheduleList(schedule, 603, 30)).toBe(concatList(plan, 20, 30, 0.1));
    const cuts = [0, 3, 7.5, 8, 16, 20.1].map((c) => Math.round(c * 30));
    const joined = cuts.slice(1).flatMap((b, i) => frames(scheduleList(clipFrames(schedule, cuts[i], b), b - cuts[i], 30)));
    expect(joined).toEqual(frames(concatList(plan, 20, 30, 0.1)));
  });
});

describe("the join", () => {
  it("copies the pictures and mixes every sound over the whole timeline", () => {
    const j = clips(20, 1, 0.1);
    expect(joinArgs(j, "/tmp/pieces.ffconcat", encoders)).toEqual([
      "-hide_banner", "-y", "-f", "concat", "-safe", "0", "-i", "/tmp/pieces.ffconcat",
      ...j.audios.flatMap((a) => ["-ss", a.in.toFixed(3), "-t", "1.000", "-i", "/m/v.mp4"]),
      "-filter_complex",
      [
        ...j.audios.map((_, k) => `[${k + 1}:a]aresample=async=1:first_pts=0,volume=1.000,adelay=${k * 1000 + 100}:all=1[a${k}]`),
        `${j.audios.map((_, k) => `[a${k}]`).join("")}amix=inputs=20:normalize=0:duration=longest,alimiter=limit=0.95:level=false[aout]`,
      ].join(";"),
      "-map", "0:v", "-map", "[aout]", "-t", "20.100", "-c:v", "copy",
      "-c:a", "aac", "-b:a", "192k", "-ar", "44100",
      "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "/out/a.mp4",
    ]);
  });

  it("without sound maps only the pictures; HEVC keeps its hvc1 tag", () => {
    const j = { ...clips(20, 1), audios: [], codec: "hevc" as const, out: "/o/b.mov" };
    expect(joinArgs(j, "/t/p", encoders)).toEqual([
      "-hide_banner", "-y", "-f", "concat", "-safe", "0", "-i", "/t/p", "-map", "0:v", "-t", "20.000",
      "-c:v", "copy", "-tag:v", "hvc1", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "/o/b.mov",
    ]);
    expect(piecesList(["piece0.mp4", "piece1.mp4"])).toBe("ffconcat version 1.0\nfile piece0.mp4\nfile piece1.mp4\n");
  });
});

describe("many sounds", () => {
  it("up to the limit the join mixes the sources themselves", () => {
    expect(soundGroups(clips(32, 1))).toBeNull();
  });

  it("beyond it, groups of 16 in timeline order, each keeping the delay one mix gives it", () => {
    const j = clips(40, 1, 0.1);
    j.audios.reverse(); // order on the timeline, not in the job, decides
    const groups = soundGroups(j)!;
    expect(groups.map((g) => [g.audios.length, g.delayMs])).toEqual([[16, 80], [16, 16080], [8, 32080]]);
    const mix = groupMixArgs(j, groups[1], "/t/sound1.wav");
    expect(mix.slice(2, 7)).toEqual(["-ss", "16.000", "-t", "1.000", "-i"]);
    const graph = mix[mix.indexOf("-filter_complex") + 1].split(";");
    expect(graph[0]).toBe("[0:a]aresample=async=1:first_pts=0,volume=1.000,adelay=20:all=1[a0]");
    expect(graph[15]).toBe("[15:a]aresample=async=1:first_pts=0,volume=1.000,adelay=15020:all=1[a15]");
    // No limiter inside: the sum keeps its headroom as float samples until the join.
    expect(graph[16]).toBe(`${Array.from({ length: 16 }, (_, k) => `[a${k}]`).join("")}amix=inputs=16:normalize=0:duration=longest[mix]`);
    expect(mix.slice(mix.indexOf("-map"))).toEqual([
      "-map", "[mix]", "-ar", "44100", "-c:a", "pcm_f32le", "-progress", "pipe:1", "-nostats", "/t/sound1.wav",
    ]);
    const join = joinArgs(j, "/t/pieces.ffconcat", encoders, { groups, paths: ["/t/s0.wav", "/t/s1.wav", "/t/s2.wav"] });
    expect(join.slice(8, 14)).toEqual(["-i", "/t/s0.wav", "-i", "/t/s1.wav", "-i", "/t/s2.wav"]);
    expect(join[join.indexOf("-filter_complex") + 1]).toBe(
      "[1:a]adelay=80:all=1[a0];[2:a]adelay=16080:all=1[a1];[3:a]adelay=32080:all=1[a2];" +
        "[a0][a1][a2]amix=inputs=3:normalize=0:duration=longest,alimiter=limit=0.95:level=false[aout]",
    );
  });
});

describe("long exports side by side", () => {
  const long = (seconds: number, fps = 30) => ({ ...buildExportJob(draftWith({ materials: [v], visual: [clip(v, 0, seconds)] }), "/o.mp4"), fps });

  it.each<[string, ExportJob, number, number[] | null]>([
    ["shorter than a minute: one run", long(59.9), 4, null],
    ["one lane: one run", long(180), 1, null],
    ["four lanes: four stretches on the frame step", long(180), 4, [0, 45, 90, 135, 180]],
    ["at 24 fps the stretches end on 0.125 s", long(100, 24), 3, [0, 33.25, 66.625, 100]],
  ])("%s", (_, job, lanes, cuts) => {
    expect(planCuts(job, undefined, lanes)).toEqual(cuts);
  });

  const hd = 1920 * 1080;
  it.each<[string, number, number, number, LanePlan]>([
    ["one core", 1, hd, 16e9, { lanes: 1 }],
    ["two cores", 2, hd, 16e9, { lanes: 1 }],
    ["four cores at 1080p: two lanes of two threads would hold too much", 4, hd, 16e9, { lanes: 1 }],
    ["eight cores at 1080p", 8, hd, 16e9, { lanes: 2, threads: 3 }],
    ["eight cores at 4K", 8, 3840 * 2160, 16e9, { lanes: 2, threads: 4 }],
    ["eight cores at 4K with 2 GB available", 8, 3840 * 2160, 2e9, { lanes: 1 }],
    ["sixteen cores at 1080p", 16, hd, 64e9, { lanes: 3, threads: 4 }],
  ])("%s", (_, cores, pixels, available, plan) => {
    expect(exportLanes(cores, pixels, available)).toEqual(plan);
    // Side by side, with the sound beside them, they hold at most half again one run of
    // ffmpeg's own threads, and half what is available.
    if (plan.threads) {
      const held = plan.lanes * runBytes(pixels, plan.threads) + soundRunBytes;
      expect(held).toBeLessThanOrEqual(1.4 * ownRunBytes(pixels, cores));
      expect(held).toBeLessThanOrEqual(available / 2);
    }
  });

  it("fits the memory measured at 1080p and 4K within a tenth", () => {
    const measured: Array<[number, number, number]> = [
      [hd, 2, 309e6], [hd, 3, 340e6], [hd, 4, 370e6],
      [3840 * 2160, 2, 954e6], [3840 * 2160, 3, 1059e6], [3840 * 2160, 4, 1169e6],
    ];
    for (const [px, t, bytes] of measured) expect(Math.abs(runBytes(px, t) / bytes - 1)).toBeLessThan(0.1);
    expect(Math.abs(ownRunBytes(hd, 8) / 576e6 - 1)).toBeLessThan(0.1);
    expect(Math.abs(ownRunBytes(3840 * 2160, 8) / 1.84e9 - 1)).toBeLessThan(0.1);
  });

  it("reads the available memory of /proc/meminfo", () => {
    expect(availableMemory("MemTotal:       24682184 kB\nMemFree:        16881416 kB\nMemAvailable:   22942012 kB\n")).toBe(22942012 * 1024);
    expect(availableMemory("")).toBeUndefined();
  });

  it("reads a constant frame rate and its first time from ffprobe, and no grid for a variable one", () => {
    const probe = (r: string, avg: string, start?: string) =>
      JSON.stringify({ streams: [{ codec_type: "audio" }, { codec_type: "video", r_frame_rate: r, avg_frame_rate: avg, start_time: start }] });
    expect(frameGridOf(probe("30000/1001", "30000/1001", "0.033367"))).toEqual({ fps: 30000 / 1001, start: 0.033367 });
    expect(frameGridOf(probe("25/1", "25/1"))).toEqual({ fps: 25, start: 0 });
    expect(frameGridOf(probe("120/1", "2997/100", "0"))).toBeUndefined();
    expect(frameGridOf(probe("0/0", "0/0", "0"))).toBeUndefined();
    expect(frameGridOf(JSON.stringify({ streams: [{ codec_type: "audio" }] }))).toBeUndefined();
  });

  it("takes up a long cut video on its file's own frames", () => {
    // Clip from 0.017 s, in-point 1 s, a 30 fps file: one run shows file time 1 + k/30 at
    // 0.017 + k/30. Cut at 9 s: the last such frame at or before it is k = 269 at 8.9837 s.
    const job = buildExportJob(draftWith({ materials: [v], visual: [clip(v, 0.017, 30, { in: 1 })] }), "/o.mp4");
    expect(gridPaths(job, [0, 9, 30.017])).toEqual(["/m/v.mp4"]);
    const p = pieceJob(job, 9, 18, "/t/p1.mp4", new Map([["/m/v.mp4", { fps: 30, start: 0 }]]));
    const x = p.job.visuals[0];
    expectClose([x.start, x.in, x.duration], [0.017 + 269 / 30 - 9, 1 + 269 / 30 - 1 / 120, 18 - (0.017 + 269 / 30)]);
    // Without a grid it is cut where the piece starts.
    const cut = pieceJob(job, 9, 18, "/t/p1.mp4").job.visuals[0];
    expectClose([cut.start, cut.in, cut.duration], [0, 9.983, 9]);
    // A video that began shortly before the cut needs no grid.
    expect(gridPaths(job, [0, 1, 30.017])).toEqual([]);
  });
});

describe("a piece without the black canvas", () => {
  const grid30 = new Map([["/m/v.mp4", { fps: 30, start: 0 }]]);
  const job = (visual: ReturnType<typeof clip>[], f: (j: ExportJob) => void = () => {}) => {
    const j = buildExportJob(draftWith({ materials: [v, pic], visual }), "/o.mp4");
    f(j);
    return j;
  };
  it.each<[string, ExportJob, ReadonlyMap<string, { fps: number; start: number }>, boolean]>([
    ["a video over the whole frame and length, on the output's grid", job([clip(v, 0, 20, { in: 3 })]), grid30, true],
    ["a file with no known grid", job([clip(v, 0, 20)]), new Map(), false],
    ["a file at 25 fps", job([clip(v, 0, 20)]), new Map([["/m/v.mp4", { fps: 25, start: 0 }]]), false],
    ["starting a little late", job([clip(v, 0.017, 19.983)]), grid30, false],
    ["ending before the piece", job([clip(v, 0, 10), clip(pic, 10, 10)]), grid30, false],
    ["smaller than the frame", job([clip(v, 0, 20, { scale: 0.5 })]), grid30, false],
    ["a picture", job([clip(pic, 0, 20)]), grid30, false],
    ["behind the cover", job([clip(v, 0, 20)], (j) => (j.intro = { path: "/d/c.png", seconds: 0.1 })), grid30, false],
  ])("%s", (_, j, grids, bare) => {
    expect(coversFrame(j, grids)).toBe(bare);
  });
});

describe("packets on a grid", () => {
  const listing = (tb: string, pts: number[]) => [`#tb 0: ${tb}`, "#media_type 0: video", ...pts.map((p, i) => `0, ${i}, ${p}, 1, 9, 0x0`)].join("\n");
  const n = (count: number, f: (i: number) => number) => Array.from({ length: count }, (_, i) => f(i));
  it.each([
    ["30 fps in 1/15360, B-frames reordered", listing("1/15360", [0, 1536, 512, 1024, 3072, 2048, 2560]), 30, true],
    ["30 fps in milliseconds, rounded", listing("1/1000", n(90, (i) => Math.round((i * 1000) / 30))), 30, true],
    ["29.97 fps in 1/30000", listing("1/30000", n(60, (i) => i * 1001)), 30000 / 1001, true],
    ["every seventh frame dropped", listing("1/15360", n(60, (i) => i * 512).filter((_, i) => i % 7 !== 6)), 30, false],
    ["a phone's jitter of 2 ms", listing("1/90000", n(60, (i) => i * 3000 + (i % 2) * 180)), 30, false],
    ["no time base", "0, 0, 0, 1, 9, 0x0", 30, false],
  ] as const)("%s", (_, text, fps, on) => {
    expect(packetsOnGrid(text, fps)).toBe(on);
  });
});

describe("a video without a grid is not cut", () => {
  const v = material("video", "/m/v.mp4", { duration: 600 });
  const w = material("video", "/m/w.mp4", { duration: 600 });
  const job = buildExportJob(draftWith({ materials: [v, w], visual: [clip(v, 0, 100), clip(w, 100, 80)] }), "/o.mp4");
  it.each<[string, string[], number[] | null]>([
    ["both on a grid: every cut stays", ["/m/v.mp4", "/m/w.mp4"], [0, 45, 90, 135, 180]],
    ["the first without: its cuts go", ["/m/w.mp4"], [0, 135, 180]],
    ["neither: one run", [], null],
  ])("%s", (_, gridded, cuts) => {
    const grids = new Map(gridded.map((p) => [p, { fps: 30, start: 0 }]));
    expect(keepUngriddedWhole(job, [0, 45, 90, 135, 180], grids)).toEqual(cuts);
  });
});
