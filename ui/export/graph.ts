// The ffmpeg argument lists of the exports: the video's filter graph that composes every clip,
// text image, subtitle band and the cover over a black canvas, and the sound mix that the video
// and the audio-only file share. Pure: paths, band and encoders come from the caller.
import { fixed3 } from "./concat";
import type { ExportJob, JobAudio } from "./job";
import type { Encoders } from "../shell/commands";

export type { Encoders };

/**
 * Arguments that open one still image. ffmpeg's image2 demuxer, which it picks for a name like
 * "a%d.png", reads "%d" as a frame-number pattern; such names are opened as one literal file.
 * Other names keep ffmpeg's own probing, which also copes with a picture whose extension lies.
 */
export function imageInput(path: string): string[] {
  return path.includes("%") ? ["-f", "image2", "-pattern_type", "none", "-i", path] : ["-i", path];
}

/**
 * Above this many video inputs, memory grows with every open input: each decoder's own frame
 * threads hold frames (100 clips of 1080p took 9.4 GB), and so does every scaler's slice
 * threads. Decoders and filters then run on one thread each (3.4 GB for those 100 clips).
 */
export const manyVideoInputs = 8;

/** Linux refuses an argument of 128 KiB; graphs above this go through a script file. */
export const maxInlineGraphBytes = 64 * 1024;

const toTv = "out_color_matrix=bt709:out_range=tv";

/**
 * Whether each item starts where another ends. ffmpeg computes a frame's t from its time base,
 * which for a frame on the join may fall a hair below the written start (3.6999999999999997 for
 * "3.700"): the frame would show neither item, a black flash between two clips. The window of
 * such an item opens a millisecond early; no earlier frame comes that close.
 */
function joins(spans: ReadonlyArray<{ start: number; end: number }>): boolean[] {
  return spans.map((a) => spans.some((b) => b !== a && Math.abs(b.end - a.start) < 1e-6));
}

/** The input of one sound source, cut to its stretch of the file. */
export function soundInput(a: Pick<JobAudio, "in" | "duration" | "path">): string[] {
  return ["-ss", fixed3(a.in), "-t", fixed3(a.duration), "-i", a.path];
}

/**
 * One source at its volume, delayed to its place on the timeline, labelled [a{j}]. The cut
 * input's timestamps count from its in-point, and a stream that starts later than that (a video
 * whose sound begins after its picture) keeps its gap there; adelay would restart it at 0, so
 * the gap is first filled with silence: the sound keeps its time against the picture.
 */
export function soundFilter(input: number, volume: number, delayMs: number, j: number): string {
  return `[${input}:a]aresample=async=1:first_pts=0,volume=${fixed3(volume)},adelay=${delayMs}:all=1[a${j}]`;
}

/** The sum of [a0] … [a{n−1}], unscaled, as long as the longest, followed by `after`. */
export function mixFilter(n: number, after: string, out: string): string {
  if (n === 1) return `[a0]anull${after}[${out}]`;
  const labels = Array.from({ length: n }, (_, j) => `[a${j}]`).join("");
  return `${labels}amix=inputs=${n}:normalize=0:duration=longest${after}[${out}]`;
}

/** The limiter that keeps a mix of several sources, or of one made louder, from clipping. */
export function limiterFor(audios: readonly Pick<JobAudio, "volume">[]): string {
  return audios.length > 1 || audios.some((a) => a.volume > 1) ? ",alimiter=limit=0.95:level=false" : "";
}

/**
 * Appends the sound inputs and filters; answers whether there is any sound. `visualInputs` maps
 * a visual index to its input number, so a video's own sound reuses the already-cut input.
 */
export function buildAudioGraph(
  job: Pick<ExportJob, "audios">,
  args: string[],
  filters: string[],
  nextInput: number,
  offset: number,
  visualInputs?: readonly number[],
): boolean {
  let next = nextInput;
  job.audios.forEach((a, j) => {
    let input: number;
    if (a.fromVideo !== undefined && visualInputs) {
      input = visualInputs[a.fromVideo];
    } else {
      input = next++;
      args.push(...soundInput(a));
    }
    filters.push(soundFilter(input, a.volume, Math.round((a.start + offset) * 1000), j));
  });
  if (job.audios.length === 0) return false;
  filters.push(mixFilter(job.audios.length, limiterFor(job.audios), "aout"));
  return true;
}

export interface VideoArgsInput {
  /** One written image per entry of job.texts. */
  textPaths: readonly string[];
  concatPath: string;
  /** Where an over-long graph is written; the caller writes `graph` there when asked to. */
  graphPath: string;
  bandTop: number;
  encoders: Encoders;
  /** Hardware decoding options put before every video input (none on Linux). */
  hwaccel: readonly string[];
  /** Threads of each decoder and of the encoder, for runs that share the cores; ffmpeg's own without. */
  threads?: number;
  /**
   * Where each text image lies when it holds only the box around its ink (the rest of the frame
   * is clear, and blending a whole frame per frame costs the run's one filter thread dearly).
   * Missing or null entries: the image is the whole frame.
   */
  textBoxes?: ReadonlyArray<{ x: number; y: number; w: number; h: number } | null | undefined>;
  /**
   * The first visual covers the whole frame for the whole run on the output's own frames
   * (`coversFrame`): it is the picture's base, without the black canvas under it.
   */
  bareBase?: boolean;
}

export interface VideoArgs {
  args: string[];
  graph: string;
  /** True when the graph is passed as a file at `graphPath`. */
  graphScript: boolean;
}

export function videoArgs(job: ExportJob, v: VideoArgsInput): VideoArgs {
  const intro = job.intro?.seconds ?? 0;
  const T = (x: number) => fixed3(x + intro);
  const W = job.width;
  const H = job.height;
  const args = ["-hide_banner", "-y"];
  const filters = v.bareBase ? [] : [`color=c=black:s=${W}x${H}:r=${job.fps}:d=${fixed3(job.duration + intro)},format=yuv420p[bg]`];
  let current = "bg";
  let input = 0;

  const opensEarly = (x: number, joined: boolean) => (joined ? fixed3(Number(T(x)) - 0.001) : T(x));
  const visualJoins = joins(job.visuals.map((x) => ({ start: x.start, end: x.start + x.duration })));
  const textJoins = joins(job.texts);

  const many = job.visuals.filter((x) => x.kind === "video").length > manyVideoInputs;
  const shared = v.threads ? ["-threads", String(v.threads)] : [];
  const threads = many ? ["-threads", "1"] : shared;
  const visualInputs: number[] = [];
  job.visuals.forEach((vis, k) => {
    const i = input++;
    visualInputs.push(i);
    const isVideo = vis.kind === "video";
    if (isVideo) {
      args.push(...v.hwaccel, ...threads, "-ss", fixed3(vis.in), "-t", fixed3(vis.duration), "-i", vis.path);
    } else if (vis.upright) {
      // The picture is turned by our own filters, as the import measured it, whatever this
      // ffmpeg would make of the file's note on its own.
      args.push("-autorotate", "0", ...imageInput(vis.path));
    } else {
      args.push(...imageInput(vis.path));
    }
    const r = vis.rect;
    const scaled = (vis.upright ? `${vis.upright},scale=` : "scale=") + `${r.w}:${r.h}` + (vis.inMatrix ? `:in_color_matrix=${vis.inMatrix}` : "");
    const shift = isVideo ? `,setpts=PTS-STARTPTS+${T(vis.start)}/TB` : "";
    if (v.bareBase && k === 0) {
      // Black frames after its end, as the canvas would show, so the run's length never
      // depends on how many frames the cut decoded.
      filters.push(`[${i}:v]${scaled}:${toTv},setsar=1,format=yuv420p${shift},tpad=stop=-1[v_vis0]`);
      current = "v_vis0";
      return;
    }
    filters.push(`[${i}:v]${scaled}:${toTv},setsar=1,format=yuv420p${shift}[vis${k}]`);
    const pass = isVideo ? ":eof_action=pass" : "";
    const window = `between(t,${opensEarly(vis.start, visualJoins[k])},${T(vis.start + vis.duration - 0.0005)})`;
    filters.push(`[${current}][vis${k}]overlay=${r.x}:${r.y}${pass}:enable='${window}'[v_vis${k}]`);
    current = `v_vis${k}`;
  });

  job.texts.forEach((t, n) => {
    const i = input++;
    args.push(...imageInput(v.textPaths[n]));
    const box = v.textBoxes?.[n];
    filters.push(`[${i}:v]format=rgba,scale=${toTv},format=yuva420p[text${n}]`);
    const window = `between(t,${opensEarly(t.start, textJoins[n])},${T(t.end - 0.0005)})`;
    const at = box ? `${box.x}:${box.y}` : "0:0";
    filters.push(`[${current}][text${n}]overlay=${at}:format=yuv420:enable='${window}'[v_text${n}]`);
    current = `v_text${n}`;
  });

  const c = input++;
  args.push("-f", "concat", "-safe", "0", "-i", v.concatPath);
  // The list starts with the cover's time already, on whole frames: no shift to round.
  filters.push(`[${c}:v]format=rgba,scale=${toTv},format=yuva420p[subs]`);
  filters.push(`[${current}][subs]overlay=0:${v.bandTop}:eof_action=pass:format=yuv420[${job.intro ? "v_subs" : "vout"}]`);

  if (job.intro) {
    const e = input++;
    args.push(...imageInput(job.intro.path));
    filters.push(
      `[${e}:v]scale=${W}:${H}:force_original_aspect_ratio=decrease:${toTv},` +
        `pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2:black,setsar=1,format=yuv420p[cover]`,
    );
    filters.push(`[v_subs][cover]overlay=0:0:enable='lt(t,${fixed3(intro)})'[vout]`);
  }

  const sound = buildAudioGraph(job, args, filters, input, intro, visualInputs);

  const graph = filters.join(";");
  const graphScript = new TextEncoder().encode(graph).length > maxInlineGraphBytes;
  if (many) args.push("-filter_complex_threads", "1");
  if (graphScript) args.push("-filter_complex_script", v.graphPath);
  else args.push("-filter_complex", graph);
  args.push("-map", "[vout]");
  if (sound) args.push("-map", "[aout]");
  args.push("-t", fixed3(job.duration + intro), "-r", String(job.fps));

  const kbps = `${Math.round(job.videoKbps)}k`;
  if (job.codec === "hevc") {
    args.push("-c:v", v.encoders.hevc, "-b:v", kbps, "-tag:v", "hvc1", "-pix_fmt", "yuv420p");
  } else {
    const encoder = job.hw ? v.encoders.h264_hw : v.encoders.h264;
    args.push("-c:v", encoder, "-b:v", kbps, "-profile:v", "high", "-pix_fmt", "yuv420p");
    if (encoder === "libx264") args.push("-preset", "veryfast");
  }
  args.push("-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv");
  args.push(...shared);
  if (sound) args.push("-c:a", v.encoders.aac, "-b:a", `${Math.round(job.audioKbps)}k`, "-ar", String(job.audioRate));
  args.push("-movflags", "+faststart", "-progress", "pipe:1", "-nostats", job.out);
  return { args, graph, graphScript };
}

export type AudioFormat = "mp3" | "aac" | "wav";

export const noSoundMessage = "时间线上没有声音（或者都静音了）";

/** The audio-only file: every source gets its own input, the mix padded to the timeline. */
export function audioFileArgs(
  job: Pick<ExportJob, "audios" | "duration">,
  out: string,
  format: AudioFormat,
  kbps: number,
  rate: number,
  aacEncoder: string,
): string[] {
  const args = ["-hide_banner", "-y"];
  const filters: string[] = [];
  if (!buildAudioGraph(job, args, filters, 0, 0)) throw new Error(noSoundMessage);
  filters.push(`[aout]apad=whole_dur=${fixed3(job.duration)}[afile]`);
  args.push("-filter_complex", filters.join(";"), "-map", "[afile]", "-t", fixed3(job.duration));
  args.push("-ac", "2", "-ar", String(rate));
  if (format === "mp3") args.push("-c:a", "libmp3lame", "-b:a", `${kbps}k`);
  else if (format === "aac") args.push("-c:a", aacEncoder, "-b:a", `${kbps}k`, "-movflags", "+faststart");
  else args.push("-c:a", "pcm_s16le");
  args.push("-progress", "pipe:1", "-nostats", out);
  return args;
}

/**
 * The cover JPEG. "-update 1" writes the one picture under its literal name: the image muxer
 * would otherwise read an export name holding "%d" as a frame-number pattern.
 */
export function coverJpegArgs(coverPng: string, out: string): string[] {
  return ["-hide_banner", "-y", ...imageInput(coverPng), "-q:v", "2", "-frames:v", "1", "-update", "1", out];
}
