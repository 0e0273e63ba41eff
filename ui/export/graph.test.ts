import { describe, expect, it } from "vitest";
import {
  audioFileArgs,
  buildAudioGraph,
  coverJpegArgs,
  imageInput,
  maxInlineGraphBytes,
  videoArgs,
  type Encoders,
  type VideoArgsInput,
} from "./graph";
import { buildExportJob, type ExportJob, type JobAudio } from "./job";
import { clip, cue, draftWith, material, textItem } from "./testkit";

const linuxEncoders: Encoders = { h264: "libx264", h264_hw: "libx264", hevc: "libx265", aac: "aac" };
const macEncoders: Encoders = { h264: "libx264", h264_hw: "h264_videotoolbox", hevc: "hevc_videotoolbox", aac: "aac_at" };

const tmp = "/cache/export/1700000000000";
function inputs(job: ExportJob, extra: Partial<VideoArgsInput> = {}): VideoArgsInput {
  return {
    textPaths: job.texts.map((_, n) => `${tmp}/text${n}.png`),
    concatPath: `${tmp}/subs.ffconcat`,
    graphPath: `${tmp}/graph.txt`,
    bandTop: 606,
    encoders: linuxEncoders,
    hwaccel: [],
    ...extra,
  };
}

/** 16:9 at 720P, 30 fps, custom 1000 Kbps, H.264, AAC 192k at 44100: one video, one text, cues. */
function workedExample(): ExportJob {
  const v = material("video", "/media/v.mp4", { width: 1920, height: 1080, hasAudio: true, colorSpace: "bt709" });
  const d = draftWith({
    materials: [v],
    visual: [clip(v, 0, 8, { in: 2 })],
    texts: [textItem("标题", 1, 2)],
    cues: [cue(0.5, 2, "第一句"), cue(4, 6, "第二句")],
  });
  return buildExportJob(d, "/out/成片.mp4");
}

/** Splits the argument list at -filter_complex so the graph can be compared filter by filter. */
function split(args: string[]): { before: string[]; filters: string[]; after: string[] } {
  const i = args.indexOf("-filter_complex");
  return { before: args.slice(0, i), filters: args[i + 1].split(";"), after: args.slice(i + 2) };
}

describe("video arguments", () => {
  const tail = (aac: string, t: string) => [
    "-map", "[vout]", "-map", "[aout]", "-t", t, "-r", "30",
    "-c:v", "libx264", "-b:v", "1000k", "-profile:v", "high", "-pix_fmt", "yuv420p", "-preset", "veryfast",
    "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
    "-c:a", aac, "-b:a", "192k", "-ar", "44100",
    "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "/out/成片.mp4",
  ];
  const graph = [
    "color=c=black:s=1280x720:r=30:d=8.000,format=yuv420p[bg]",
    "[0:v]scale=1280:720:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p,setpts=PTS-STARTPTS+0.000/TB[vis0]",
    "[bg][vis0]overlay=0:0:eof_action=pass:enable='between(t,0.000,8.000)'[v_vis0]",
    "[1:v]format=rgba,scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[text0]",
    "[v_vis0][text0]overlay=0:0:format=yuv420:enable='between(t,1.000,2.999)'[v_text0]",
    "[2:v]format=rgba,scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[subs]",
    "[v_text0][subs]overlay=0:606:eof_action=pass:format=yuv420[vout]",
    "[0:a]aresample=async=1:first_pts=0,volume=1.000,adelay=0:all=1[a0]",
    "[a0]anull[aout]",
  ];

  it.each([
    ["this machine", [] as string[], linuxEncoders, "aac"],
    ["a Mac", ["-hwaccel", "videotoolbox"], macEncoders, "aac_at"],
  ])("reproduces the worked example on %s", (_, hwaccel, encoders, aac) => {
    const job = workedExample();
    const { args, graphScript } = videoArgs(job, inputs(job, { hwaccel, encoders }));
    expect(graphScript).toBe(false);
    const { before, filters, after } = split(args);
    expect(before).toEqual([
      "-hide_banner", "-y",
      ...hwaccel, "-ss", "2.000", "-t", "8.000", "-i", "/media/v.mp4",
      "-i", `${tmp}/text0.png`,
      "-f", "concat", "-safe", "0", "-i", `${tmp}/subs.ffconcat`,
    ]);
    expect(filters).toEqual(graph);
    expect(after).toEqual(tail(aac, "8.000"));
  });

  it("puts the cover in front and shifts every time by the intro", () => {
    const job = { ...workedExample(), intro: { path: "/drafts/d1/cover.png", seconds: 0.1 } };
    const { args } = videoArgs(job, inputs(job));
    const { before, filters, after } = split(args);
    expect(before.slice(-2)).toEqual(["-i", "/drafts/d1/cover.png"]);
    expect(filters).toEqual([
      "color=c=black:s=1280x720:r=30:d=8.100,format=yuv420p[bg]",
      "[0:v]scale=1280:720:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p,setpts=PTS-STARTPTS+0.100/TB[vis0]",
      "[bg][vis0]overlay=0:0:eof_action=pass:enable='between(t,0.100,8.100)'[v_vis0]",
      "[1:v]format=rgba,scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[text0]",
      "[v_vis0][text0]overlay=0:0:format=yuv420:enable='between(t,1.100,3.099)'[v_text0]",
      "[2:v]format=rgba,scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[subs]",
      "[v_text0][subs]overlay=0:606:eof_action=pass:format=yuv420[v_subs]",
      "[3:v]scale=1280:720:force_original_aspect_ratio=decrease:out_color_matrix=bt709:out_range=tv,pad=1280:720:(ow-iw)/2:(oh-ih)/2:black,setsar=1,format=yuv420p[cover]",
      "[v_subs][cover]overlay=0:0:enable='lt(t,0.100)'[vout]",
      "[0:a]aresample=async=1:first_pts=0,volume=1.000,adelay=100:all=1[a0]",
      "[a0]anull[aout]",
    ]);
    expect(after).toEqual(tail("aac", "8.100"));
  });

  it("gives an image only its input and its time window, and a silent draft no sound at all", () => {
    const p = material("image", "/media/p.jpg", { width: 1280, height: 720 });
    const job = buildExportJob(draftWith({ materials: [p], visual: [clip(p, 1, 2)] }), "/o.mp4");
    const { args, graph } = videoArgs(job, inputs(job));
    expect(args.slice(2, 4)).toEqual(["-i", "/media/p.jpg"]);
    expect(graph.split(";").slice(1, 3)).toEqual([
      "[0:v]scale=1280:720:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p[vis0]",
      "[bg][vis0]overlay=0:0:enable='between(t,1.000,2.999)'[v_vis0]",
    ]);
    expect(args).not.toContain("[aout]");
    expect(args).not.toContain("-c:a");
    expect(graph).not.toMatch(/volume|amix|anull/);
  });

  it("turns a photo noted as turned upright itself, and leaves the file's note to ffmpeg otherwise", () => {
    // Stored 400×200, noted "turn a quarter clockwise": upright it stands 1:2.
    const turned = material("image", "/media/phone.jpg", { width: 200, height: 400, orientation: 6 });
    const plain = material("image", "/media/old.jpg", { width: 400, height: 200 });
    const job = buildExportJob(draftWith({ materials: [turned, plain], visual: [clip(turned, 0, 2), clip(plain, 2, 2)] }), "/o.mp4");
    const { args, graph } = videoArgs(job, inputs(job));
    expect(args.slice(2, 8)).toEqual(["-autorotate", "0", "-i", "/media/phone.jpg", "-i", "/media/old.jpg"]);
    const filters = graph.split(";");
    expect(filters[1]).toBe("[0:v]transpose=clock,scale=360:720:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p[vis0]");
    expect(filters[2]).toBe("[bg][vis0]overlay=460:0:enable='between(t,0.000,2.000)'[v_vis0]");
    expect(filters[3]).toBe("[1:v]scale=1280:640:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p[vis1]");
  });

  it("opens the window of a clip or text that starts where another ends a millisecond early", () => {
    const p = material("image", "/media/p.jpg", { width: 1280, height: 720 });
    const d = draftWith({
      materials: [p],
      visual: [clip(p, 0, 3.6), clip(p, 3.6, 1), clip(p, 5, 1)],
      texts: [textItem("甲", 1, 2), textItem("乙", 3, 1)],
    });
    const job = { ...buildExportJob(d, "/o.mp4"), intro: { path: "/d/cover.png", seconds: 0.1 } };
    const windows = videoArgs(job, inputs(job)).graph.match(/between\(t,[^)]*\)/g);
    expect(windows).toEqual([
      "between(t,0.100,3.700)",
      "between(t,3.699,4.699)", // joined: opens at 3.699, not 3.700
      "between(t,5.100,6.099)", // after a gap: as written
      "between(t,1.100,3.099)",
      "between(t,3.099,4.099)",
    ]);
  });

  it("gives a video on a hidden track its sound through an input of its own", () => {
    const v = material("video", "/media/v.mp4", { width: 1280, height: 720, hasAudio: true });
    const d = draftWith({ materials: [v], visual: [clip(v, 2, 3, { in: 1 })] });
    d.trackHide.visual = true;
    const job = buildExportJob(d, "/o.mp4");
    const { before, filters } = split(videoArgs(job, inputs(job)).args);
    expect(before.slice(-6)).toEqual(["-ss", "1.000", "-t", "3.000", "-i", "/media/v.mp4"]);
    expect(filters).toContain("[1:a]aresample=async=1:first_pts=0,volume=1.000,adelay=2000:all=1[a0]");
  });

  it.each([
    ["software H.264", "h264", false, linuxEncoders, ["-c:v", "libx264", "-b:v", "1000k", "-profile:v", "high", "-pix_fmt", "yuv420p", "-preset", "veryfast"]],
    ["H.264 with the hardware switch and no hardware encoder", "h264", true, linuxEncoders, ["-c:v", "libx264", "-b:v", "1000k", "-profile:v", "high", "-pix_fmt", "yuv420p", "-preset", "veryfast"]],
    ["hardware H.264", "h264", true, macEncoders, ["-c:v", "h264_videotoolbox", "-b:v", "1000k", "-profile:v", "high", "-pix_fmt", "yuv420p"]],
    ["HEVC", "hevc", false, linuxEncoders, ["-c:v", "libx265", "-b:v", "1000k", "-tag:v", "hvc1", "-pix_fmt", "yuv420p"]],
    ["HEVC ignores the hardware switch", "hevc", false, macEncoders, ["-c:v", "hevc_videotoolbox", "-b:v", "1000k", "-tag:v", "hvc1", "-pix_fmt", "yuv420p"]],
  ] as const)("encoder options: %s", (_, codec, hw, encoders, expected) => {
    const job = { ...workedExample(), codec, hw };
    const args = videoArgs(job, inputs(job, { encoders })).args;
    const from = args.indexOf("-c:v");
    expect(args.slice(from, args.indexOf("-colorspace"))).toEqual(expected);
  });

  it("opens images whose names hold % literally", () => {
    const p = material("image", "/media/a%d.png", { width: 1280, height: 720 });
    const d = draftWith({ materials: [p], visual: [clip(p, 0, 2)], texts: [textItem("字", 0, 1)] });
    const job = { ...buildExportJob(d, "/o.mp4"), intro: { path: "/d%02d/cover.png", seconds: 0.1 } };
    const { args } = videoArgs(job, inputs(job, { textPaths: ["/c%3/text0.png"] }));
    expect(args.slice(2, args.indexOf("-filter_complex"))).toEqual([
      "-f", "image2", "-pattern_type", "none", "-i", "/media/a%d.png",
      "-f", "image2", "-pattern_type", "none", "-i", "/c%3/text0.png",
      "-f", "concat", "-safe", "0", "-i", `${tmp}/subs.ffconcat`,
      "-f", "image2", "-pattern_type", "none", "-i", "/d%02d/cover.png",
    ]);
  });

  it("runs decoders and filters on one thread each only beyond eight video inputs", () => {
    const v = material("video", "/media/v.mp4", { width: 1280, height: 720 });
    const p = material("image", "/media/p.png", { width: 1280, height: 720 });
    const argsOf = (n: number) => {
      const visual = [clip(p, 0, 1), ...Array.from({ length: n }, (_, i) => clip(v, i, 1))];
      const job = buildExportJob(draftWith({ materials: [v, p], visual }), "/o.mp4");
      return videoArgs(job, inputs(job)).args;
    };
    const few = argsOf(8);
    expect(few).not.toContain("-threads");
    expect(few).not.toContain("-filter_complex_threads");
    const many = argsOf(9);
    const videoOpens = many.flatMap((a, i) => (a === "/media/v.mp4" ? [many.slice(i - 7, i)] : []));
    expect(videoOpens).toHaveLength(9);
    for (const opts of videoOpens) expect(opts).toEqual(["-threads", "1", "-ss", "0.000", "-t", "1.000", "-i"]);
    expect(many.slice(2, 4)).toEqual(["-i", "/media/p.png"]);
    expect(many.slice(many.indexOf("-filter_complex") - 2, many.indexOf("-filter_complex"))).toEqual([
      "-filter_complex_threads", "1",
    ]);
  });

  it("puts the decoders and the encoder of a stretch sharing the cores on its threads", () => {
    const job = workedExample();
    const args = videoArgs(job, inputs(job, { threads: 3 })).args;
    const open = args.indexOf("/media/v.mp4");
    expect(args.slice(open - 7, open)).toEqual(["-threads", "3", "-ss", "2.000", "-t", "8.000", "-i"]);
    const encoder = args.indexOf("-color_range") + 2;
    expect(args.slice(encoder, encoder + 2)).toEqual(["-threads", "3"]);
    expect(args.filter((a) => a === "-threads")).toHaveLength(2);
    expect(videoArgs(job, inputs(job)).args).not.toContain("-threads");
  });

  it("lays a clip that fills every frame as the base, and a text cut to its ink at its box", () => {
    const job = workedExample();
    const box = { x: 40, y: 600, w: 320, h: 80 };
    const { filters } = split(videoArgs(job, inputs(job, { bareBase: true, textBoxes: [box] })).args);
    expect(filters.slice(0, 3)).toEqual([
      "[0:v]scale=1280:720:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p,setpts=PTS-STARTPTS+0.000/TB,tpad=stop=-1[v_vis0]",
      "[1:v]format=rgba,scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[text0]",
      "[v_vis0][text0]overlay=40:600:format=yuv420:enable='between(t,1.000,2.999)'[v_text0]",
    ]);
    expect(filters.some((f) => f.startsWith("color="))).toBe(false);
    // Without them the graph is the one-run graph.
    expect(split(videoArgs(job, inputs(job, { textBoxes: [null] })).args).filters[0]).toMatch(/^color=c=black/);
  });

  it("passes a graph over 64 KiB as a script file", () => {
    const v = material("video", "/media/v.mp4", { width: 1280, height: 720, hasAudio: true });
    const jobOf = (n: number) =>
      buildExportJob(draftWith({ materials: [v], visual: Array.from({ length: n }, (_, i) => clip(v, i, 1)) }), "/o.mp4");
    let n = 1;
    while (videoArgs(jobOf(n), inputs(jobOf(n))).graph.length <= maxInlineGraphBytes) n += 10;
    const small = videoArgs(jobOf(n - 10), inputs(jobOf(n - 10)));
    expect(small.graphScript).toBe(false);
    expect(small.args).toContain(small.graph);
    const big = videoArgs(jobOf(n), inputs(jobOf(n)));
    expect(big.graphScript).toBe(true);
    expect(big.args).not.toContain("-filter_complex");
    expect(big.args.slice(big.args.indexOf("-filter_complex_script"), big.args.indexOf("-map"))).toEqual([
      "-filter_complex_script", `${tmp}/graph.txt`,
    ]);
    expect(Math.max(...big.args.map((a) => a.length))).toBeLessThan(maxInlineGraphBytes);
  });
});

describe("sound mix", () => {
  const src = (volume: number, extra: Partial<JobAudio> = {}): JobAudio => ({
    path: "/m/a.mp3", start: 1.25, in: 0.5, duration: 2, volume, ...extra,
  });
  it.each<[string, JobAudio[], number[] | undefined, string[], string[]]>([
    ["no source", [], [0], [], []],
    ["one source at 1.0", [src(1)], undefined,
      ["-ss", "0.500", "-t", "2.000", "-i", "/m/a.mp3"],
      ["[4:a]aresample=async=1:first_pts=0,volume=1.000,adelay=1350:all=1[a0]", "[a0]anull[aout]"]],
    ["one source at 1.5", [src(1.5)], undefined,
      ["-ss", "0.500", "-t", "2.000", "-i", "/m/a.mp3"],
      ["[4:a]aresample=async=1:first_pts=0,volume=1.500,adelay=1350:all=1[a0]", "[a0]anull,alimiter=limit=0.95:level=false[aout]"]],
    ["two sources, one from a placed video", [src(0.25, { fromVideo: 1, path: "/m/v.mp4" }), src(1, { start: 0 })], [0, 3],
      ["-ss", "0.500", "-t", "2.000", "-i", "/m/a.mp3"],
      ["[3:a]aresample=async=1:first_pts=0,volume=0.250,adelay=1350:all=1[a0]", "[4:a]aresample=async=1:first_pts=0,volume=1.000,adelay=100:all=1[a1]",
        "[a0][a1]amix=inputs=2:normalize=0:duration=longest,alimiter=limit=0.95:level=false[aout]"]],
    ["a video on a hidden visual track", [src(1, { path: "/m/v.mp4" })], [0],
      ["-ss", "0.500", "-t", "2.000", "-i", "/m/v.mp4"],
      ["[4:a]aresample=async=1:first_pts=0,volume=1.000,adelay=1350:all=1[a0]", "[a0]anull[aout]"]],
  ])("%s", (_, audios, visualInputs, expArgs, expFilters) => {
    const args: string[] = [];
    const filters: string[] = [];
    const any = buildAudioGraph({ audios }, args, filters, 4, 0.1, visualInputs);
    expect(any).toBe(audios.length > 0);
    expect(args).toEqual(expArgs);
    expect(filters).toEqual(expFilters);
  });

  it("rounds the delay to whole milliseconds, halves up", () => {
    const filters: string[] = [];
    const starts = [0.0025, 0.0125, 1.0004, 2.0015];
    buildAudioGraph({ audios: starts.map((start) => src(1, { start })) }, [], filters, 0, 0);
    expect(filters.slice(0, 4).map((f) => f.match(/adelay=(\d+)/)![1])).toEqual(["3", "13", "1000", "2002"]);
  });
});

describe("audio file arguments", () => {
  const job = {
    duration: 10,
    audios: [{ path: "/m/a.mp3", start: 2, in: 0, duration: 5, volume: 0.8 }],
  };
  const head = ["-hide_banner", "-y", "-ss", "0.000", "-t", "5.000", "-i", "/m/a.mp3", "-filter_complex",
    "[0:a]aresample=async=1:first_pts=0,volume=0.800,adelay=2000:all=1[a0];[a0]anull[aout];[aout]apad=whole_dur=10.000[afile]",
    "-map", "[afile]", "-t", "10.000", "-ac", "2", "-ar", "44100"];
  it.each([
    ["mp3", ["-c:a", "libmp3lame", "-b:a", "192k"]],
    ["aac", ["-c:a", "aac_at", "-b:a", "192k", "-movflags", "+faststart"]],
    ["wav", ["-c:a", "pcm_s16le"]],
  ] as const)("%s", (format, codec) => {
    expect(audioFileArgs(job, "/o/x", format, 192, 44100, "aac_at")).toEqual([
      ...head, ...codec, "-progress", "pipe:1", "-nostats", "/o/x",
    ]);
  });

  it("cuts a video's own sound from its file and fails without sound", () => {
    const withVideo = { duration: 4, audios: [{ path: "/m/v.mp4", start: 0, in: 1, duration: 4, volume: 1, fromVideo: 0 }] };
    expect(audioFileArgs(withVideo, "/o.wav", "wav", 0, 48000, "aac").slice(2, 8)).toEqual([
      "-ss", "1.000", "-t", "4.000", "-i", "/m/v.mp4",
    ]);
    expect(() => audioFileArgs({ duration: 4, audios: [] }, "/o.wav", "wav", 0, 48000, "aac")).toThrow(
      "时间线上没有声音（或者都静音了）",
    );
  });
});

describe("still images", () => {
  it.each([
    ["/a/b.png", ["-i", "/a/b.png"]],
    ["/a/a%d.png", ["-f", "image2", "-pattern_type", "none", "-i", "/a/a%d.png"]],
    ["/a/50%.jpg", ["-f", "image2", "-pattern_type", "none", "-i", "/a/50%.jpg"]],
  ])("opens %s", (path, args) => expect(imageInput(path)).toEqual(args));

  it("writes the cover JPEG as one picture under its literal name", () => {
    expect(coverJpegArgs("/d/cover.png", "/o/a%d-封面.jpg")).toEqual([
      "-hide_banner", "-y", "-i", "/d/cover.png", "-q:v", "2", "-frames:v", "1", "-update", "1", "/o/a%d-封面.jpg",
    ]);
  });
});
