// Real exports through the real host: a 10 s draft with a picture, a video with sound, a tone, a
// free text, three cues (one wrapping to three lines) and a cover intro. The frames of the
// results are compared by ffmpeg against the page's own drawing of the same moments.
import { clipRect, coverIntroSeconds } from "../model/draft";
import { toSrt } from "../model/srt";
import { ensureSubtitleFont } from "../playback/fonts";
import { drawStyledText, layoutText } from "../playback/textrender";
import { invoke, invokeBytes, localFileUrl } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { fixed3 } from "../export/concat";
import { clipFrames, scheduleList } from "../export/concat";
import { imageInput, videoArgs, type Encoders } from "../export/graph";
import { coversFrame, frameGridOf, pieceJob } from "../export/segments";
import { buildExportJob, type ExportJob } from "../export/job";
import { exportAudio, exportCoverJpeg, exportVideo, runFfmpeg, writeSubtitleFile } from "../export/pipeline";
import { canvasToPng, renderSubtitleFrames, writeFileBytes, writeTextImage } from "../export/subimages";
import { clip, cue, draftWith, material, textItem } from "../export/testkit";
import { assert, assertEq, check, fixtureDir, rejection, run, withTimeout } from "./harness";
import { exportInputs } from "../export/outputs";
import { AudioEngine } from "../playback/audio";

// Whole exports of many clips: on a machine busy with other work they take several times their
// idle minute, and the deadline only guards against a hang.
const longRun = { deadlineMs: 240_000 };

const W = 640;
const H = 360;
const at = (name: string) => joinPath(fixtureDir, name);

const picture = material("image", at("p%d.png"), { width: W, height: H });
const video = material("video", at("v.mp4"), { width: W, height: H, hasAudio: true, colorSpace: "bt709", duration: 8 });
const tone = material("audio", at("a.wav"), { duration: 4 });
const longCue = "这一条字幕特别长，长到在这么窄的画面里要折成三行才放得下，导出的视频里也必须三行都完整地显示出来";
const draft = draftWith({
  materials: [picture, video, tone],
  visual: [clip(picture, 0, 5), clip(video, 5, 5, { in: 1 })],
  audio: [clip(tone, 0, 3, { volume: 0.5 })],
  texts: [textItem("片名", 0.5, 3)],
  cues: [cue(1, 2.5, "第一句字幕"), cue(3, 4.5, longCue), cue(8, 9.5, "最后一句字幕")],
});
draft.export.res = H;

function job(out: string, over: Partial<ExportJob> = {}): ExportJob {
  return { ...buildExportJob(draft, out), intro: { path: at("cover.png"), seconds: coverIntroSeconds }, ...over };
}

interface Probe {
  format: { duration: string; format_name: string };
  streams: { codec_type: string; codec_name: string; codec_tag_string: string; duration?: string; nb_frames?: string; duration_ts?: number; sample_rate?: string; channels?: number; width?: number; height?: number }[];
}
const probe = async (path: string) => JSON.parse(await invoke<string>("probe", { path })) as Probe;
const stream = (p: Probe, type: string) => {
  const s = p.streams.find((x) => x.codec_type === type);
  assert(s, `no ${type} stream`);
  return s;
};

async function loadImage(path: string): Promise<ImageBitmap> {
  return createImageBitmap(new Blob([await invokeBytes("read_file", { path })], { type: "image/png" }));
}

/** What the preview shows at timeline time t over the picture clip: picture, texts, cue. */
async function previewOverPicture(t: number, name: string): Promise<string> {
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const ctx = c.getContext("2d")!;
  const r = clipRect(picture, draft.visual[0], W, H);
  ctx.drawImage(await loadImage(picture.path), r.x, r.y, r.w, r.h);
  for (const t0 of draft.texts) if (t >= t0.start && t < t0.start + t0.duration) drawStyledText(ctx, t0.text, t0.style, W, H);
  for (const q of draft.cues) if (t >= q.start && t < q.end) drawStyledText(ctx, q.text, draft.subtitleStyle, W, H);
  const path = at(name);
  await writeFileBytes(path, await canvasToPng(c));
  return path;
}

interface Frame {
  path: string;
  t: number;
  still?: boolean;
}
const toYuv = "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";

/** PSNR (dB, average over Y, U, V) of one frame against another, in the exported colour space. */
async function psnr(a: Frame, b: Frame, crop = ""): Promise<number> {
  const open = (f: Frame) => (f.still ? imageInput(f.path) : ["-ss", fixed3(f.t), "-i", f.path]);
  const prep = (f: Frame) => (f.still ? toYuv : "format=yuv420p");
  const cut = crop ? `,crop=${crop}` : "";
  const r = await runFfmpeg([
    "-hide_banner", ...open(a), ...open(b),
    "-lavfi", `[0:v]${prep(a)}${cut}[a];[1:v]${prep(b)}${cut}[b];[a][b]psnr`,
    "-frames:v", "1", "-f", "null", "-",
  ]);
  assertEq(r.code, 0, `psnr run: ${r.stderr_tail}`);
  const m = r.stderr_tail.match(/average:(inf|[\d.]+)/);
  assert(m, `no PSNR in: ${r.stderr_tail}`);
  return m[1] === "inf" ? Infinity : Number(m[1]);
}

const mp4 = at("成片.mp4");
const intro = coverIntroSeconds;

check("the long cue wraps to three lines in this style", async () => {
  assertEq(await ensureSubtitleFont(), true, "font");
  const ctx = document.createElement("canvas").getContext("2d")!;
  assertEq(layoutText(ctx, longCue, draft.subtitleStyle, W, H).lines.length, 3, "lines");
});

check("MP4 with cover intro: exit 0, progress, one image per distinct cue text", async () => {
  const seen: number[] = [];
  const r = await exportVideo(job(mp4), (s) => seen.push(s), { cancelled: false });
  assertEq(r.code, 0, `exit code (${r.stderrTail})`);
  assertEq(r.pngCount, 4, "images including blank.png");
  assert(seen.length > 0 && Math.max(...seen) > 9, `progress ${seen.join(",")}`);
  assert(!r.args.includes("-hwaccel"), "no hardware decoding on Linux");
  console.log(`export: render ${r.renderMs} ms, ffmpeg ${r.ffmpegMs} ms`);
});

check("length is the timeline plus the intro", async () => {
  const p = await probe(mp4);
  const v = stream(p, "video");
  assertEq([v.codec_name, v.width, v.height, v.nb_frames, v.duration], ["h264", W, H, "303", "10.100000"], "video stream");
  assert(Math.abs(Number(stream(p, "audio").duration) - 10.1) < 0.03, `audio ${stream(p, "audio").duration}`);
});

check("the first frame is the cover, the next one the timeline", async () => {
  const cover = { path: at("cover.png"), t: 0, still: true };
  const first = await psnr({ path: mp4, t: 0 }, cover);
  const second = await psnr({ path: mp4, t: intro + 0.034 }, cover);
  assert(first > 28 && second < 20, `cover PSNR first ${first}, second ${second}`);
});

check("the frame at 2 s matches the preview's drawing, band included", async () => {
  const ref = await previewOverPicture(2, "preview-2s.png");
  const withBand = await psnr({ path: mp4, t: 2 + intro }, { path: ref, t: 0, still: true });
  const bare = await psnr({ path: mp4, t: 2 + intro }, { path: picture.path, t: 0, still: true });
  console.log(`PSNR at 2 s: against the preview ${withBand.toFixed(2)} dB, against the bare picture ${bare.toFixed(2)} dB`);
  assert(withBand > 28, `PSNR ${withBand}`);
  assert(bare < withBand - 5, "the frame does not hold the band and text");
});

check("the three-line cue is whole", async () => {
  const ref = await previewOverPicture(4, "preview-4s.png");
  const whole = await psnr({ path: mp4, t: 4 + intro }, { path: ref, t: 0, still: true });
  // The rows of the text block alone, where a cut line would show: a band cut for two lines
  // still scores about 28.7 dB on the whole frame.
  const l = layoutText(document.createElement("canvas").getContext("2d")!, longCue, draft.subtitleStyle, W, H);
  const top = 2 * Math.floor((l.cy - l.h / 2) / 2);
  const block = await psnr({ path: mp4, t: 4 + intro }, { path: ref, t: 0, still: true }, `iw:${H - top}:0:${top}`);
  console.log(`PSNR at 4 s: ${whole.toFixed(2)} dB, text block rows ${block.toFixed(2)} dB`);
  assert(whole > 28 && block > 28, `PSNR ${whole} / ${block}`);
});

check("a gap frame has no band; a cue over the video has one", async () => {
  const lower = `iw:${(H * 2) / 5}:0:${(H * 3) / 5}`;
  // Timeline 7 s is 3 s into the video's file (clip at 5 s, in-point 1 s).
  const gap = await psnr({ path: mp4, t: 7 + intro }, { path: video.path, t: 3 }, lower);
  const band = await psnr({ path: mp4, t: 8.5 + intro }, { path: video.path, t: 4.5 }, lower);
  console.log(`PSNR of the lower band area against the source: gap ${gap.toFixed(2)} dB, cue ${band.toFixed(2)} dB`);
  assert(gap > 28, `gap PSNR ${gap}`);
  assert(band < gap - 5, `cue PSNR ${band} vs gap ${gap}`);
});

check("MOV with HEVC", async () => {
  const out = at("成片.mov");
  const r = await exportVideo(job(out, { codec: "hevc" }), undefined, { cancelled: false });
  assertEq(r.code, 0, `exit code (${r.stderrTail})`);
  const p = await probe(out);
  const v = stream(p, "video");
  assert(p.format.format_name.includes("mov"), p.format.format_name);
  assertEq([v.codec_name, v.codec_tag_string, v.duration], ["hevc", "hvc1", "10.100000"], "video stream");
}, longRun);

// A video and a picture touching at 3.6 s behind a 0.1 s cover: the join is frame 111 at
// 30 fps, where ffmpeg's t can fall a hair below the window's written start.
check("the frame where one clip meets the next shows the next, not black", async () => {
  const d = draftWith({ materials: [video, picture], visual: [clip(video, 0, 3.6, { in: 1 }), clip(picture, 3.6, 1)] });
  d.export.res = H;
  const out = at("接缝.mp4");
  const r = await exportVideo({ ...buildExportJob(d, out), intro: { path: at("cover.png"), seconds: intro } }, undefined, { cancelled: false });
  assertEq(r.code, 0, `exit code (${r.stderrTail})`);
  // The first frame at or after t is the one taken.
  const near = async (n: number, f: Frame) => psnr({ path: out, t: n / 30 - 0.001 }, f);
  const atJoin = await near(111, { path: picture.path, t: 0, still: true });
  const before = await near(110, { path: picture.path, t: 0, still: true });
  console.log(`E2E INFO join: against the picture, frame 110 ${before.toFixed(2)} dB, frame 111 ${atJoin.toFixed(2)} dB`);
  assert(atJoin > 28, `frame 111 is not the picture: ${atJoin} dB`);
  assert(before < atJoin - 10, `frame 110 is the picture already: ${before} dB`);
});

// A draft with many short clips goes in pieces; laid end to end they must give what one run over
// the whole draft gives: same length and frames, the same pictures at every moment (a piece off
// by one frame scores below 20 dB on this moving picture), the same sound.
const many = draftWith({
  materials: [picture, video, tone],
  // 0.437 s: no join falls on a frame, where ffmpeg's rounding of t may drop a clip's frame.
  visual: Array.from({ length: 22 }, (_, i) => (i % 2 ? clip(video, i * 0.437, 0.437, { in: i * 0.3 }) : clip(picture, i * 0.437, 0.437))),
  audio: [clip(tone, 1, 3, { volume: 0.5 })],
  texts: [textItem("片名", 1.5, 4)],
  cues: [cue(0.5, 2.7, "第一句字幕"), cue(3, 5.2, "第二句"), cue(6, 9.5, "最后一句字幕")],
});
many.export.res = H;
// Enough bits that the two encodes differ by little more than rounding.
many.export.videoKbps = 8000;

/** PSNR of every frame of a against the same frame of b. */
async function framePsnr(a: string, b: string): Promise<number[]> {
  const log = at("psnr.log");
  const r = await runFfmpeg(["-hide_banner", "-i", a, "-i", b, "-lavfi", `[0:v][1:v]psnr=stats_file=${log}`, "-f", "null", "-"]);
  assertEq(r.code, 0, `psnr run: ${r.stderr_tail}`);
  return (await invoke<string>("read_text", { path: log }))
    .split("\n")
    .filter((l) => l.includes("psnr_avg:"))
    .map((l) => Number(/psnr_avg:(inf|[\d.]+)/.exec(l)![1].replace("inf", "Infinity")));
}

/** The sound of a file as float samples, one channel. */
async function samples(path: string): Promise<Float32Array> {
  const out = at("pcm.raw");
  const r = await runFfmpeg(["-hide_banner", "-y", "-i", path, "-map", "0:a", "-ac", "1", "-f", "f32le", out]);
  assertEq(r.code, 0, `decode: ${r.stderr_tail}`);
  return new Float32Array(await invokeBytes("read_file", { path: out }));
}

async function pcmDigest(path: string): Promise<string> {
  const out = at("pcm.md5");
  const r = await runFfmpeg(["-hide_banner", "-y", "-i", path, "-map", "0:a", "-f", "md5", out]);
  assertEq(r.code, 0, `audio digest: ${r.stderr_tail}`);
  return invoke<string>("read_text", { path: out });
}

check("many clips go in pieces that join into what one run makes", async () => {
  const whole = at("整段.mp4");
  const pieces = at("分段.mp4");
  const j = (out: string) => ({ ...buildExportJob(many, out), intro: { path: at("cover.png"), seconds: intro } });
  const one = await exportVideo(j(whole), undefined, { cancelled: false }, { maxInputsPerRun: Infinity });
  assertEq(one.code, 0, `one run (${one.stderrTail})`);
  const seen: number[] = [];
  const r = await exportVideo(j(pieces), (s) => seen.push(s), { cancelled: false }, { maxInputsPerRun: 6 });
  assertEq(r.code, 0, `in pieces (${r.stderrTail})`);
  assert(r.args.includes("copy"), "the answer is the join's run");
  assert(Math.max(...seen) > 9, `progress on the whole clock: ${seen.join(",")}`);
  const [a, b] = [await probe(whole), await probe(pieces)];
  const facts = (p: Probe) => [stream(p, "video").nb_frames, stream(p, "video").duration, stream(p, "audio").duration];
  assertEq(facts(b), facts(a), "frames and lengths");
  // The same pictures; only where something begins or ends may a frame go either way: the band
  // images' timestamps count in 1/25 s from each piece's own start, and a frame less than one
  // frame from a clip's start may show either clip.
  const psnr = await framePsnr(pieces, whole);
  const edges = [
    ...many.cues.flatMap((c) => [c.start, c.end]),
    ...many.visual.map((c) => c.start),
  ].map((t) => t + intro);
  const off = psnr.flatMap((p, n) => (p < 40 ? [n] : []));
  const astray = off.filter((n) => !edges.some((e) => Math.abs(n / 30 - e) < 2.5 / 30));
  console.log(`E2E INFO pieces against one run: frames ${off.join(", ") || "none"} differ (${psnr.length} frames); worst ${Math.min(...psnr).toFixed(2)} dB`);
  assertEq(astray, [], "frames that differ away from an edge");
  assert(off.length <= 6, `${off.length} frames differ`);
  assertEq(await pcmDigest(pieces), await pcmDigest(whole), "sound");

  // Mixed in groups of two first, the sound is one mix's, up to float rounding; a source a
  // millisecond off leaves a difference near -36 dB, one left out near -31 dB (root mean
  // square over the whole file).
  const grouped = at("分组.mp4");
  const g = await exportVideo(j(grouped), undefined, { cancelled: false }, { maxInputsPerRun: 6, maxSoundsPerMix: 4 });
  assertEq(g.code, 0, `grouped (${g.stderrTail})`);
  assert(g.args.filter((a) => a.endsWith(".wav")).length === 6, `six group mixes: ${g.args.join(" ")}`);
  assertEq(facts(await probe(grouped)), facts(a), "frames and lengths, grouped");
  const [x, y] = [await samples(grouped), await samples(whole)];
  assertEq(x.length, y.length, "samples");
  let sum = 0;
  for (let i = 0; i < x.length; i++) sum += (x[i] - y[i]) ** 2;
  const level = 10 * Math.log10(sum / x.length);
  console.log(`E2E INFO grouped sound against one mix: difference ${level.toFixed(1)} dB`);
  assert(level < -60, `difference ${level} dB`);
}, longRun);

check("a long clip in stretches run side by side gives the frames of one run", async () => {
  const long = material("video", at("long.mp4"), { width: W, height: H, hasAudio: true, colorSpace: "bt709", duration: 40 });
  // The clip starts between two frames of the export and its in-point between two frames of
  // the file; the cuts fall inside it, where a plain seek would take the next frame.
  const d = draftWith({
    materials: [long],
    visual: [clip(long, 0.017, 35.983, { in: 1 })],
    texts: [textItem("全程", 0, 36)],
    cues: [cue(2, 11.5, "跨过第一刀"), cue(17, 19, "中间"), cue(26.5, 30, "跨过第三刀")],
  });
  d.export.res = H;
  d.export.videoKbps = 8000;
  const j = (out: string) => ({ ...buildExportJob(d, out), intro: { path: at("cover.png"), seconds: intro } });
  const whole = at("长-整段.mp4");
  const side = at("长-并行.mp4");
  const one = await exportVideo(j(whole), undefined, { cancelled: false }, { lanes: 1 });
  assertEq(one.code, 0, `one run (${one.stderrTail})`);
  const seen: number[] = [];
  const r = await exportVideo(j(side), (s) => seen.push(s), { cancelled: false }, { lanes: 4, parallelFrom: 10 });
  assertEq(r.code, 0, `side by side (${r.stderrTail})`);
  assert(r.args.includes("copy"), "joined");
  // How many progress events arrive depends on the machine's load; where they lead does not.
  const total = 36 + intro;
  assert(seen.every((s, k) => k === 0 || s >= seen[k - 1]), `progress goes back: ${seen.join(",")}`);
  assert(seen.length > 0 && Math.max(...seen) >= total - 0.5 && Math.max(...seen) <= total + 0.001, `progress ${seen.join(",")}`);
  const [a, b] = [await probe(whole), await probe(side)];
  const facts = (p: Probe) => [stream(p, "video").nb_frames, stream(p, "video").duration, stream(p, "audio").duration];
  assertEq(facts(b), facts(a), "frames and lengths");
  const psnr = await framePsnr(side, whole);
  const edges = d.cues.flatMap((c) => [c.start, c.end]).map((t) => t + intro);
  const off = psnr.flatMap((p, n) => (p < 40 ? [n] : []));
  const astray = off.filter((n) => !edges.some((e) => Math.abs(n / 30 - e) < 2.5 / 30));
  console.log(`E2E INFO side by side against one run: frames ${off.slice(0, 12).join(", ") || "none"} differ (${off.length} of ${psnr.length})`);
  assert(astray.length === 0, `${astray.length} frames differ away from a cue's edge, from frame ${astray[0]}`);
  assertEq(await pcmDigest(side), await pcmDigest(whole), "sound");
}, longRun);

// A stretch whose clip fills every frame is laid without the black canvas, and each text only
// where it has ink: the frames must be the full graph's to the last bit, not just close.
check("a stretch without the canvas and with texts cut to their ink gives the full graph's pixels", async () => {
  const long = material("video", at("long.mp4"), { width: W, height: H, hasAudio: true, colorSpace: "bt709", duration: 40 });
  const d = draftWith({
    materials: [long],
    visual: [clip(long, 0, 12, { in: 1 })],
    texts: [textItem("全程的标题", 0, 12), textItem("角标", 5, 4)],
    cues: [cue(5.5, 7, "第一句字幕"), cue(8, 11, "第二句")],
  });
  d.texts[1].style = { ...d.texts[1].style, x: 0.81, y: -0.77, fontSizeRel: 0.05, rotation: 13 };
  d.export.res = H;
  const j = buildExportJob(d, at("裸.mp4"));
  const dir = at("bare");
  await invoke("make_dir", { path: dir });
  const textPaths = j.texts.map((_, n) => joinPath(dir, `text${n}.png`));
  const inkPaths = j.texts.map((_, n) => joinPath(dir, `ink${n}.png`));
  const boxes: Array<Awaited<ReturnType<typeof writeTextImage>>> = [];
  for (const [n, t] of j.texts.entries()) {
    await writeTextImage(t, W, H, textPaths[n]);
    boxes.push(await writeTextImage(t, W, H, inkPaths[n], true));
  }
  assert(boxes.every((b) => b && b.w * b.h < (W * H) / 4), `boxes ${JSON.stringify(boxes)}`);
  const subs = await renderSubtitleFrames(j, dir, { cancelled: false });
  const grid = frameGridOf(await invoke<string>("probe", { path: long.path }));
  assert(grid, "the clip has a frame grid");
  const grids = new Map([[long.path, grid]]);
  const piece = pieceJob(j, 4, 12, at("piece.mp4"), grids);
  assert(coversFrame(piece.job, grids), "the piece's clip fills it");
  const concatPath = joinPath(dir, "subs.ffconcat");
  await invoke("write_text", { path: concatPath, content: scheduleList(clipFrames(subs.schedule, 120, 360), 240, 30) });
  const base = {
    textPaths: piece.textIndex.map((n) => textPaths[n]),
    concatPath,
    graphPath: joinPath(dir, "graph.txt"),
    bandTop: subs.bandTop,
    encoders: await invoke<Encoders>("encoders"),
    hwaccel: [],
  };
  /** Each decoded frame's digest, the encoder left out. */
  const frames = async (args: string[], name: string) => {
    const out = joinPath(dir, name);
    const r = await runFfmpeg([...args.slice(0, args.indexOf("-c:v")), "-f", "framemd5", out]);
    assertEq(r.code, 0, `${name}: ${r.stderr_tail}`);
    return (await invoke<string>("read_text", { path: out })).split("\n").filter((l) => l !== "" && !l.startsWith("#"));
  };
  const full = await frames(videoArgs(piece.job, base).args, "full.md5");
  const lean = { textPaths: piece.textIndex.map((n) => inkPaths[n]), textBoxes: piece.textIndex.map((n) => boxes[n]), bareBase: true };
  const leanArgs = videoArgs(piece.job, { ...base, ...lean }).args;
  assert(!leanArgs.join(" ").includes("color=c=black"), "no canvas");
  const leanFrames = await frames(leanArgs, "lean.md5");
  assertEq(full.length, 240, "frames of the full graph");
  const differ = full.flatMap((l, n) => (l !== leanFrames[n] ? [n] : []));
  assertEq(leanFrames.length, full.length, "frames");
  assertEq(differ, [], "frames that differ");
}, longRun);

check("many clips in pieces to MOV with HEVC", async () => {
  const out = at("分段.mov");
  const r = await exportVideo({ ...buildExportJob(many, out), codec: "hevc" }, undefined, { cancelled: false }, { maxInputsPerRun: 6 });
  assertEq(r.code, 0, `exit code (${r.stderrTail})`);
  const p = await probe(out);
  const v = stream(p, "video");
  assert(p.format.format_name.includes("mov"), p.format.format_name);
  assertEq([v.codec_name, v.codec_tag_string, v.nb_frames], ["hevc", "hvc1", "288"], "video stream");
}, longRun);

// How long a player finds each file: WAV and M4A say it in the container (M4A's edit list
// hides the encoder's priming); MP3's LAME header does it only for a decoder.
async function decodedSeconds(path: string): Promise<number> {
  let end = 0;
  const r = await runFfmpeg(["-hide_banner", "-i", path, "-f", "null", "-progress", "pipe:1", "-nostats", "-"], (s) => (end = s));
  assertEq(r.code, 0, "decode");
  return end;
}
for (const [format, ext, codec] of [["mp3", "mp3", "mp3"], ["aac", "m4a", "aac"], ["wav", "wav", "pcm_s16le"]] as const) {
  check(`audio-only ${ext} is as long as the timeline`, async () => {
    const out = at(`成片.${ext}`);
    const r = await exportAudio(buildExportJob(draft, out), out, format, 192, 44100);
    assertEq(r.code, 0, `exit code (${r.stderrTail})`);
    const a = stream(await probe(out), "audio");
    assertEq([a.codec_name, a.sample_rate, a.channels], [codec, "44100", 2], "audio stream");
    const length = format === "mp3" ? await decodedSeconds(out) : Number(a.duration);
    console.log(`${ext}: ${length} s (stream says ${a.duration} s)`);
    assert(Math.abs(length - 10) < 0.0005, `length ${length}`);
    if (format === "wav") assertEq(a.duration_ts, 441000, "samples");
  });
}

check("cover JPEG of an export named with %d keeps its name", async () => {
  const out = at("成片%d-封面.jpg");
  const r = await exportCoverJpeg(at("cover.png"), out);
  assertEq(r.code, 0, `exit code (${r.stderr_tail})`);
  assertEq((await invoke<{ exists: boolean }>("file_info", { path: out })).exists, true, "literal name");
  assertEq((await invoke<{ exists: boolean }>("file_info", { path: at("成片1-封面.jpg") })).exists, false, "numbered name");
  const same = await psnr({ path: out, t: 0, still: true }, { path: at("cover.png"), t: 0, still: true });
  assert(same > 35, `JPEG against its PNG: ${same} dB`);
});

check("subtitle file holds every cue", async () => {
  const out = at("成片.srt");
  const cues = [...draft.cues, cue(9.5, 10, "   ")];
  await writeSubtitleFile(cues, "srt", out);
  assertEq(await invoke<string>("read_text", { path: out }), toSrt(cues), "srt");
});

// 60 cues whose edges fall between frames, over the black canvas: on every frame of the output
// the band shows text exactly when a cue covers that frame's time, from the first frame at or
// after its start to the last one before its end. In one run and in stretches, behind the cover.
check("every edge of 60 cues on its frame, in one run and in stretches, behind the cover", async () => {
  const cues = Array.from({ length: 60 }, (_, i) => {
    const s = 0.3 + i * 0.33 + ((i * 7) % 11) * 0.0031;
    return cue(s, s + 0.12 + ((i * 5) % 9) * 0.0113, `第${i + 1}句`);
  });
  const d = draftWith({ cues });
  d.export.res = H;
  const shows = (n: number) => cues.some((c) => n >= Math.ceil((c.start + intro) * 30 - 1e-6) && n < Math.ceil((c.end + intro) * 30 - 1e-6));
  for (const [name, limits] of [["一次", { lanes: 1 }], ["分段", { lanes: 4, parallelFrom: 5 }]] as const) {
    const out = at(`字幕边-${name}.mp4`);
    const j = { ...buildExportJob(d, out), intro: { path: at("cover.png"), seconds: intro } };
    const r = await exportVideo(j, undefined, { cancelled: false }, limits);
    assertEq(r.code, 0, `${name} (${r.stderrTail})`);
    assertEq(r.args.includes("copy"), name === "分段", `${name} joined`);
    // The lower fifth, shrunk: 64 × 8 grey values per frame.
    const raw = at("band.raw");
    const x = await runFfmpeg(["-hide_banner", "-y", "-i", out, "-vf", "crop=iw:ih/5:0:ih*4/5,scale=64:8,format=gray", "-f", "rawvideo", raw]);
    assertEq(x.code, 0, `band rows: ${x.stderr_tail}`);
    const bytes = new Uint8Array(await invokeBytes("read_file", { path: raw }));
    const frames = bytes.length / 512;
    assertEq(frames, Math.ceil((d.cues.at(-1)!.end + intro) * 30), `${name} frames`);
    const wrong: number[] = [];
    // The cover fills the first three frames.
    for (let n = 3; n < frames; n++) {
      const lit = bytes.subarray(n * 512, (n + 1) * 512).some((v) => v > 80);
      if (lit !== shows(n)) wrong.push(n);
    }
    console.log(`E2E INFO cue edges ${name}: ${frames} frames, ${wrong.length} wrong ${wrong.slice(0, 10).join(", ")}`);
    assertEq(wrong, [], `${name}: frames whose band is wrong`);
  }
}, longRun);

// Two clips without a constant frame grid (one dropping every seventh frame, one with a jittered
// clock) in an export long enough for stretches: each is kept whole, so every frame is one run's.
check("videos without a frame grid are never cut: the frames of one run", async () => {
  const dropped = material("video", at("dropped.mp4"), { width: 320, height: 180, duration: 10 });
  const jitter = material("video", at("jitter.mp4"), { width: 320, height: 180, duration: 10 });
  const d = draftWith({ materials: [dropped, jitter], visual: [clip(dropped, 0, 9.5, { in: 0.2 }), clip(jitter, 9.5, 9.5, { in: 0.3 })] });
  d.export.res = H;
  d.export.videoKbps = 8000;
  const whole = at("无网格-整段.mp4");
  const side = at("无网格-并行.mp4");
  assertEq((await exportVideo(buildExportJob(d, whole), undefined, { cancelled: false }, { lanes: 1 })).code, 0, "one run");
  const r = await exportVideo(buildExportJob(d, side), undefined, { cancelled: false }, { lanes: 4, parallelFrom: 5 });
  assertEq(r.code, 0, `stretches (${r.stderrTail})`);
  const psnr = await framePsnr(side, whole);
  const off = psnr.flatMap((p, n) => (p < 40 ? [n] : []));
  console.log(`E2E INFO without a grid against one run: ${off.length} of ${psnr.length} frames differ ${off.slice(0, 8).join(", ")}`);
  assertEq(psnr.length, 570, "frames");
  assertEq(off, [], "frames that differ");
}, longRun);

// An output that is one of the export's own files, however it is named, is refused before
// anything runs; the file stays as it was.
check("an export over its own source is refused and the source stays untouched", async () => {
  const silent = material("video", at("real/silent.mp4"), { width: 320, height: 180, duration: 4 });
  const md5 = () => invoke<string>("file_md5", { path: silent.path });
  const before = await md5();
  const one = draftWith({ materials: [silent], visual: [clip(silent, 0, 4)], cues: [cue(1, 2, "字")] });
  const many = draftWith({ materials: [silent], visual: Array.from({ length: 10 }, (_, i) => clip(silent, i * 0.4, 0.4, { in: i * 0.3 })) });
  const long = draftWith({ materials: [silent], visual: [clip(silent, 0, 4)], audio: [] });
  for (const d of [one, many, long]) d.export.res = H;
  const cases: Array<[string, Parameters<typeof buildExportJob>[0], string, object]> = [
    ["one run", one, silent.path, {}],
    ["spelled with // and ./", one, at("real//./silent.mp4"), {}],
    ["through a linked folder", one, at("linked/silent.mp4"), {}],
    ["in pieces", many, at("linked/silent.mp4"), { maxInputsPerRun: 4 }],
    ["in stretches", long, at("linked/../real/silent.mp4"), { lanes: 4, parallelFrom: 1 }],
  ];
  for (const [name, d, out, limits] of cases) {
    const text = await rejection(exportVideo(buildExportJob(d, out), undefined, { cancelled: false }, limits));
    assert(text.startsWith("导出的文件不能覆盖导出要用的文件"), `${name}: ${text}`);
  }
  const text = await rejection(exportCoverJpeg(at("cover.png"), at("linked/silent.mp4"), exportInputs(buildExportJob(one, "/x.mp4"))));
  assert(text.startsWith("导出的文件不能覆盖"), `cover: ${text}`);
  assertEq(await md5(), before, "the source's MD5");
});

check("a cancelled export leaves no file at its name, nor its temporary file", async () => {
  const out = at("取消.mp4");
  const long = material("video", at("long.mp4"), { width: W, height: H, hasAudio: true, colorSpace: "bt709", duration: 40 });
  const d = draftWith({ materials: [long], visual: [clip(long, 0, 40)] });
  d.export.res = H;
  const token = { cancelled: false };
  // Cancelled at its first progress, long before a 40 s export can end.
  const running = exportVideo(buildExportJob(d, out), () => {
    if (!token.cancelled) {
      token.cancelled = true;
      void invoke("cancel_ffmpeg");
    }
  }, token, { lanes: 1 });
  const r = await withTimeout(running, 60_000, "cancelled export");
  assert(r.code !== 0, `exit ${r.code}`);
  assertEq((await invoke<{ exists: boolean }>("file_info", { path: out })).exists, false, "final name");
  assertEq((await invoke<{ exists: boolean }>("file_info", { path: r.args.at(-1)! })).exists, false, "temporary name");
});


// Sources whose sound and picture start apart (made by export.setup.sh): late.mp4's sound starts
// 2 s after its picture, early.mp4's picture 1 s after its sound; both beep on white flashes at
// 3 and 5 s of the file. Wherever a clip of them lands, its beeps must land on its flashes.
const late = material("video", at("late.mp4"), { width: 320, height: 180, hasAudio: true, duration: 7 });
const early = material("video", at("early.mp4"), { width: 320, height: 180, hasAudio: true, duration: 7 });
const frame = 1 / 30;

/** Where each white flash of a 30 fps export begins, in seconds. */
async function flashStarts(path: string): Promise<number[]> {
  const raw = at("flash.raw");
  const r = await runFfmpeg(["-hide_banner", "-y", "-i", path, "-map", "0:v:0", "-vf", "scale=4:4,format=gray", "-f", "rawvideo", raw]);
  assertEq(r.code, 0, `frames: ${r.stderr_tail}`);
  const bytes = new Uint8Array(await invokeBytes("read_file", { path: raw }));
  const white = (n: number) => bytes.subarray(n * 16, (n + 1) * 16).every((v) => v > 200);
  const starts: number[] = [];
  for (let n = 0; n < bytes.length / 16; n++) if (white(n) && (n === 0 || !white(n - 1))) starts.push(n * frame);
  return starts;
}

/** Where each beep begins, in seconds from the first sample: loud after 0.3 s of quiet. */
function onsets(x: Float32Array, rate: number): number[] {
  const out: number[] = [];
  let last = -Infinity;
  for (let i = 0; i < x.length; i++) {
    // The beeps are at ffmpeg's sine level, 1/8 of full scale (less on each of two channels).
    if (Math.abs(x[i]) < 0.05) continue;
    if (i - last > 0.3 * rate) out.push(i / rate);
    last = i;
  }
  return out;
}

async function beepStarts(path: string): Promise<number[]> {
  const raw = at("beeps.raw");
  const r = await runFfmpeg(["-hide_banner", "-y", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le", raw]);
  assertEq(r.code, 0, `sound: ${r.stderr_tail}`);
  return onsets(new Float32Array(await invokeBytes("read_file", { path: raw })), 48000);
}

const near = (got: number[], want: number[], slack = frame) =>
  got.length === want.length && got.every((t, i) => Math.abs(t - want[i]) <= slack);
const fmt = (ts: number[]) => ts.map((t) => t.toFixed(3)).join(" ");

check("the test sources start their sound and picture apart, as ffprobe tells", async () => {
  const starts = async (m: typeof late) => {
    const p = JSON.parse(await invoke<string>("probe", { path: m.path })) as { streams: Array<{ codec_type: string; start_time: string }> };
    return ["video", "audio"].map((k) => Number(p.streams.find((s) => s.codec_type === k)!.start_time));
  };
  const [lv, la] = await starts(late);
  const [ev, ea] = await starts(early);
  assert(lv === 0 && Math.abs(la - 2) < 0.05, `late.mp4: picture ${lv}, sound ${la}`);
  assert(ev === 1 && ea === 0, `early.mp4: picture ${ev}, sound ${ea}`);
});

{
  const p = picture;
  // [name, clips, where the flashes must land, export limits]
  const cases: Array<[string, ReturnType<typeof clip>[], number[], object]> = [
    ["sound 2 s after the picture, alone", [clip(late, 0, 7)], [3, 5], {}],
    ["sound 2 s after the picture, a second clip from 1.2 s", [clip(p, 0, 1.5), clip(late, 1.5, 4.5, { in: 1.2 })], [3.3, 5.3], {}],
    ["sound 2 s after the picture, in stretches", [clip(p, 0, 1.5), clip(late, 1.5, 4.5, { in: 1.2 })], [3.3, 5.3], { lanes: 2, parallelFrom: 1 }],
    // As in the preview, the clip keeps the file's time: its sound plays from the in-point, its
    // picture from the file's first frame on.
    ["sound 1 s before the picture, alone", [clip(early, 0, 7)], [3, 5], {}],
    ["sound 1 s before the picture, a second clip from 0.5 s", [clip(p, 0, 1), clip(early, 1, 5, { in: 0.5 })], [3.5, 5.5], {}],
    ["sound 1 s before the picture, a second clip from 0.5 s, in stretches", [clip(p, 0, 1), clip(early, 1, 5, { in: 0.5 })], [3.5, 5.5], { lanes: 2, parallelFrom: 1 }],
    ["sound 1 s before the picture, a second clip from 1.5 s, in stretches", [clip(p, 0, 1), clip(early, 1, 4.5, { in: 1.5 })], [2.5, 4.5], { lanes: 2, parallelFrom: 1 }],
  ];
  check("every beep lands on its flash, in the video and in the audio file", async () => {
    const failures: string[] = [];
    for (const [n, [name, visual, want, limits]] of cases.entries()) {
      const d = draftWith({ materials: [p, late, early], visual });
      d.export.res = H;
      const out = at(`同步${n}.mp4`);
      const r = await exportVideo(buildExportJob(d, out), undefined, { cancelled: false }, limits);
      assertEq(r.code, 0, `${name} (${r.stderrTail})`);
      assertEq(r.args.includes("copy"), "lanes" in limits, `${name}: joined`);
      const mp3 = at(`同步${n}.mp3`);
      const a = await exportAudio(buildExportJob(d, mp3), mp3, "mp3", 192, 44100);
      assertEq(a.code, 0, `${name}: audio file (${a.stderrTail})`);
      const [flashes, beeps, fileBeeps] = [await flashStarts(out), await beepStarts(out), await beepStarts(mp3)];
      console.log(`E2E INFO ${name}: flashes ${fmt(flashes)}, beeps ${fmt(beeps)}, audio file ${fmt(fileBeeps)}`);
      if (!near(flashes, want, 0.001)) failures.push(`${name}: flashes ${fmt(flashes)}, want ${fmt(want)}`);
      if (!near(beeps, flashes)) failures.push(`${name}: beeps ${fmt(beeps)} off the flashes ${fmt(flashes)}`);
      if (!near(fileBeeps, flashes)) failures.push(`${name}: the audio file's beeps ${fmt(fileBeeps)} off the flashes ${fmt(flashes)}`);
    }
    assertEq(failures, [], "out of step");
  }, longRun);
}

/** The mean red of the preview's video element showing `path` at `t` seconds of the file. */
async function previewShade(path: string, t: number): Promise<number> {
  const v = document.createElement("video");
  v.muted = true;
  v.crossOrigin = "anonymous";
  v.src = localFileUrl(path);
  try {
    await withTimeout(new Promise((r) => v.addEventListener("loadeddata", r, { once: true })), 10_000, "video load");
    v.currentTime = t;
    await withTimeout(new Promise((r) => v.addEventListener("seeked", r, { once: true })), 10_000, "video seek");
    const c = document.createElement("canvas");
    [c.width, c.height] = [32, 18];
    const ctx = c.getContext("2d")!;
    ctx.drawImage(v, 0, 0, 32, 18);
    const d = ctx.getImageData(0, 0, 32, 18).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += d[i];
    return sum / (d.length / 4);
  } finally {
    v.removeAttribute("src");
    v.load();
  }
}

check("the preview plays those sources on the file's time: the beeps in its sound, the flashes in its picture", async () => {
  for (const m of [late, early]) {
    const [before, on] = [await previewShade(m.path, 2.05), await previewShade(m.path, 3.05)];
    console.log(`E2E INFO preview picture of ${m.name}: ${before.toFixed(0)} at 2.05 s, ${on.toFixed(0)} at 3.05 s`);
    assert(before < 50 && on > 200, `${m.name}: the flash is not at 3 s of the file (${before}, ${on})`);
  }
  const engine = new AudioEngine();
  for (const m of [late, early]) {
    const chunk = await engine.load(m.path, 0);
    assert(chunk, `${m.path}: no chunk`);
    const got = onsets(chunk.buf.getChannelData(0), 48000);
    console.log(`E2E INFO preview of ${m.name}: beeps ${fmt(got)}`);
    assert(near(got, [3, 5]), `${m.name}: beeps at ${fmt(got)}, want 3.000 5.000`);
  }
});

void run();
