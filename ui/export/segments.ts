// Drafts with many clips are exported in pieces: every clip is an ffmpeg input that stays open
// for the whole run, so one run over 100 clips of 1080p held 3.2 GB and one over 1,000 clips
// 12 GB and most of an hour. Each piece is the same graph over a stretch of the timeline with
// few inputs; the pieces are joined without re-encoding and the sound is mixed once over the
// whole timeline, so it has no seams. Long exports with few clips are cut the same way into
// stretches run side by side: ffmpeg runs all filters of a graph on one thread.
import { fixed3 } from "./concat";
import { buildAudioGraph, limiterFor, mixFilter, soundFilter, soundInput } from "./graph";
import type { Encoders } from "./graph";
import type { ExportJob, JobAudio, JobText } from "./job";

/**
 * Inputs one run may hold before the export goes in pieces: as many as still decode on all
 * threads (see manyVideoInputs). Eight 1080p clips hold under 1 GB; 100 such clips export as
 * fast as in one run.
 */
export const maxInputsPerRun = 8;

const eps = 1e-9;

/** How far back a video running across a cut is decoded again rather than cut. */
const maxLead = 2;

/** Exports at least this long (seconds) with few clips are cut into stretches run side by side. */
export const longExport = 60;

/**
 * Bytes one ffmpeg run of an export holds with its coders on `threads` threads each, by output
 * frame size. Fitted to runs measured at 1080p and 4K (see bench/README.md): 309, 340 and
 * 370 MB on two, three and four threads at 1080p; 954, 1,059 and 1,169 MB at 4K. Every coder
 * thread holds frames of its own; the rest is code and the frames the graph and the encoder's
 * look-ahead keep.
 */
export function runBytes(pixels: number, threads: number): number {
  return 85e6 + 4.9e6 * threads + pixels * (79 + 12.4 * threads);
}

/**
 * A run on ffmpeg's own choice of threads holds about what ten threads of our own hold on an
 * eight-core machine (576 MB at 1080p, 1.84 GB at 4K).
 */
export function ownRunBytes(pixels: number, cores: number): number {
  return runBytes(pixels, 1.25 * cores);
}

/** The sound made beside the stretches, whatever the frame size. */
export const soundRunBytes = 50e6;

/** What a machine offers when it cannot tell its available memory. */
export const unknownMemory = 4e9;

/** How many stretches run at once, and the coder threads of each; no threads: ffmpeg's own. */
export interface LanePlan {
  lanes: number;
  threads?: number;
}

/**
 * Stretches side by side share the cores (ffmpeg runs a graph's filters on one thread, its
 * coders on several), and each holds its own frames: together, with the sound made beside
 * them, they may hold at most about half again what one run holds, and at most half the memory
 * the machine has available. Each lane's coders
 * get their share of the cores, at least two threads; fewer lanes when that does not fit.
 */
export function exportLanes(
  cores = globalThis.navigator?.hardwareConcurrency ?? 2,
  pixels = 1920 * 1080,
  available = unknownMemory,
): LanePlan {
  const most = Math.max(1, Math.min(4, Math.floor(cores / 2)));
  // Half again one run is the limit; 1.4 leaves room for what the fit misses.
  const budget = Math.min(available / 2, 1.4 * ownRunBytes(pixels, cores));
  for (let lanes = most; lanes > 1; lanes--) {
    for (let threads = Math.floor(cores / lanes); threads >= 2; threads--) {
      if (lanes * runBytes(pixels, threads) + soundRunBytes <= budget) return { lanes, threads };
    }
  }
  return { lanes: 1 };
}

/** MemAvailable of a Linux /proc/meminfo text in bytes; undefined when it says none. */
export function availableMemory(meminfo: string): number | undefined {
  const m = /^MemAvailable:\s+(\d+) kB/m.exec(meminfo);
  return m ? Number(m[1]) * 1024 : undefined;
}

/** Where a video's frames lie in its file, from ffprobe: a constant rate and the first time. */
export interface FrameGrid {
  fps: number;
  start: number;
}

/**
 * The shortest step between cuts that is a whole number of frames and exact in three decimals,
 * so every piece holds whole frames and the joined pictures never drift: 0.1 s at 30 fps,
 * 0.125 s at 24.
 */
export function cutStep(fps: number): number {
  if (!Number.isInteger(fps) || fps <= 0) return 1;
  const gcd = (x: number, y: number): number => (y === 0 ? x : gcd(y, x % y));
  return fps / gcd(fps, 1000) / fps;
}

/**
 * Cut points in output time (the cover intro comes first), from 0 to the end, or null when one
 * run does. Each piece holds as many clips as the limit allows. A cut falls on the step at or
 * just before a clip's start, so that clip starts whole in the next piece and at most a few
 * frames of the clip before it run across the cut. Where more clips overlap than the limit, a
 * piece reaches to the next start anyway.
 */
export function planCuts(job: ExportJob, limit = maxInputsPerRun, lanes = 1, parallelFrom = longExport): number[] | null {
  const intro = job.intro?.seconds ?? 0;
  const total = job.duration + intro;
  const step = cutStep(job.fps);
  const onStep = (t: number) => Math.round(Math.floor(t / step + 1e-6) * step * 1000) / 1000;
  if (job.visuals.length <= limit) {
    if (lanes < 2 || total < parallelFrom) return null;
    // A long export with few clips: equal stretches, one per lane, run side by side.
    const cuts = Array.from({ length: lanes }, (_, k) => onStep((total * k) / lanes));
    return [...new Set(cuts), total];
  }
  const spans = job.visuals.map((v) => [v.start + intro, v.start + v.duration + intro]);
  const count = (a: number, b: number) => spans.reduce((n, [s, e]) => (s < b - eps && e > a + eps ? n + 1 : n), 0);
  const candidates = [...new Set(spans.map(([s]) => onStep(s)))].filter((c) => c > eps && c < total - eps);
  candidates.sort((x, y) => x - y);
  candidates.push(total);
  const cuts = [0];
  let a = 0;
  let i = 0;
  while (a < total - eps) {
    while (candidates[i] <= a + eps) i++;
    let b = candidates[i];
    while (i + 1 < candidates.length && count(a, candidates[i + 1]) <= limit) b = candidates[++i];
    cuts.push(b);
    a = b;
  }
  return cuts;
}

export interface Piece {
  /** The job of one piece: its stretch of the timeline on a clock starting at 0, no sound. */
  job: ExportJob;
  /** Index into the whole job's texts of each of the piece's texts. */
  textIndex: number[];
  /** The piece's stretch of the timeline. */
  from: number;
  to: number;
}

/** The grid of a constant-rate video from ffprobe's JSON; none for a variable rate. */
export function frameGridOf(probeJson: string): FrameGrid | undefined {
  let doc: { streams?: Array<Record<string, string | undefined>> } | null;
  try {
    doc = JSON.parse(probeJson);
  } catch {
    return undefined;
  }
  const v = doc?.streams?.find((s) => s.codec_type === "video");
  if (!v) return undefined;
  const rate = (q?: string) => {
    const [n, d] = (q ?? "").split("/").map(Number);
    return n > 0 && d > 0 ? n / d : NaN;
  };
  const fps = rate(v.r_frame_rate);
  const start = Number(v.start_time ?? 0);
  if (!Number.isFinite(fps) || Math.abs(fps - rate(v.avg_frame_rate)) > 0.01 || !Number.isFinite(start)) return undefined;
  return { fps, start };
}

/**
 * Whether a file's packets lie on the grid its stream header claims: ffmpeg's framecrc listing
 * of the video stream copied (`#tb 0: n/d` and one line per packet, pts third), every frame
 * within one tick, and at most a millisecond, of its place. A phone's jittered clock or a
 * dropped frame fails, though the header may still say 30/1.
 */
export function packetsOnGrid(listing: string, fps: number): boolean {
  const tb = /^#tb 0: (\d+)\/(\d+)/m.exec(listing);
  if (!tb) return false;
  const tick = Number(tb[1]) / Number(tb[2]);
  const pts = listing
    .split("\n")
    .filter((l) => /^0,/.test(l))
    .map((l) => Number(l.split(",")[2]))
    .sort((x, y) => x - y);
  if (pts.length < 2 || pts.some((p) => !Number.isFinite(p))) return false;
  const slack = Math.min(tick, 0.001) + 1e-9;
  return pts.every((p, i) => Math.abs((p - pts[0]) * tick - i / fps) <= slack);
}

/** The framecrc run that lists the packets of a file's first video stream, without decoding. */
export function packetListArgs(path: string, out: string): string[] {
  return ["-hide_banner", "-v", "error", "-y", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "framecrc", out];
}

/**
 * The cuts that keep every video whole that has no constant frame grid and would be cut, not
 * decoded again from its start: taken up in the next piece, its frames would drift against one
 * run's. Null when no cut is left.
 */
export function keepUngriddedWhole(job: ExportJob, cuts: readonly number[], grids: ReadonlyMap<string, FrameGrid>): number[] | null {
  const intro = job.intro?.seconds ?? 0;
  const kept = cuts.filter((c, i) => {
    if (i === 0 || i === cuts.length - 1) return true;
    const from = c - intro;
    return !job.visuals.some(
      (v) => v.kind === "video" && !grids.has(v.path) && v.start <= from - maxLead && v.start + v.duration > from + eps,
    );
  });
  return kept.length > 2 ? kept : null;
}

/** Files of the videos that run across a cut for longer than is worth decoding again. */
export function gridPaths(job: ExportJob, cuts: readonly number[]): string[] {
  const intro = job.intro?.seconds ?? 0;
  const paths = new Set<string>();
  for (const c of cuts.slice(1, -1)) {
    const from = c - intro;
    for (const v of job.visuals) {
      if (v.kind === "video" && v.start <= from - maxLead && v.start + v.duration > from + eps) paths.add(v.path);
    }
  }
  return [...paths];
}

/**
 * A long video cut at `from`, taken up on its file's own frames: one run shows the frame that
 * begins its clip at the clip's start, and every later frame one frame time after the one
 * before. The piece starts from the last of those frames at or before the cut (placed up to a
 * frame before the piece begins) and seeks a quarter frame ahead of it, so the seek lands on
 * it and not on the next one.
 */
function alignedCut(
  v: { start: number; in: number; duration: number },
  from: number,
  end: number,
  grid: FrameGrid,
): { start: number; in: number; duration: number } {
  const frame = 1 / grid.fps;
  const first = grid.start + Math.ceil((v.in - grid.start) * grid.fps - 1e-6) * frame;
  const m = Math.floor((from - v.start) * grid.fps + 1e-6);
  const t = v.start + m * frame;
  return { start: t - from, in: first + m * frame - frame / 4, duration: end - t };
}

/**
 * The piece between output times a and b. The first piece keeps the cover intro; a clip cut by
 * a piece boundary continues in the next piece from where it left off.
 */
export function pieceJob(
  job: ExportJob,
  a: number,
  b: number,
  out: string,
  grids: ReadonlyMap<string, FrameGrid> = new Map(),
): Piece {
  const intro = job.intro?.seconds ?? 0;
  const first = a === 0;
  const from = first ? 0 : a - intro;
  const to = b - intro;
  const visuals = job.visuals
    .filter((v) => v.start < to - eps && v.start + v.duration > from + eps)
    .map((v) => {
      // A video that began shortly before the piece plays again from its own start, out of
      // sight: seeking into its middle would land on the next frame of its file and shift the
      // rest of it by up to a frame. Longer ones, too costly to decode again, are taken up on
      // their file's frames, or cut where the piece starts when those are not known.
      const end = Math.min(v.start + v.duration, to);
      const grid = grids.get(v.path);
      if (v.kind === "video" && v.start <= from - maxLead && grid) return { ...v, ...alignedCut(v, from, end, grid) };
      const lead = v.kind === "video" && v.start > from - maxLead ? v.start : Math.max(v.start, from);
      return { ...v, start: lead - from, in: v.in + (lead - v.start), duration: end - lead };
    });
  const texts: JobText[] = [];
  const textIndex: number[] = [];
  job.texts.forEach((t, n) => {
    if (t.start >= to - eps || t.end <= from + eps) return;
    texts.push({ ...t, start: Math.max(t.start, from) - from, end: Math.min(t.end, to) - from });
    textIndex.push(n);
  });
  const piece: ExportJob = { ...job, visuals, texts, audios: [], cues: [], duration: to - from, out };
  if (!first) delete piece.intro;
  return { job: piece, textIndex, from, to };
}

/**
 * Whether the piece's first visual alone fills every frame of the piece: a video over the whole
 * frame from the piece's first frame to its end, whose file has frames on the output's own grid,
 * so each output frame is one of its frames as it would be over the canvas.
 */
export function coversFrame(job: ExportJob, grids: ReadonlyMap<string, FrameGrid>): boolean {
  const v = job.visuals[0];
  if (!v || v.kind !== "video" || job.intro) return false;
  const r = v.rect;
  if (r.x !== 0 || r.y !== 0 || r.w !== job.width || r.h !== job.height) return false;
  if (Math.abs(v.start) > 1e-6 || v.start + v.duration < job.duration - 1e-6) return false;
  const grid = grids.get(v.path);
  return grid !== undefined && grid.fps === job.fps;
}

/**
 * Above this many sounds the join mixes them in groups first: one mix of n sources over a
 * timeline that grows with them costs n², and 1,000 clips with sound took five minutes there.
 */
export const maxSoundsPerMix = 32;

export interface SoundGroup {
  audios: JobAudio[];
  /** Where the group's mix starts on the output, in whole milliseconds. */
  delayMs: number;
}

/** Sources in order of their place on the timeline, in groups of half the limit; null when one mix does. */
export function soundGroups(job: ExportJob, limit = maxSoundsPerMix): SoundGroup[] | null {
  if (job.audios.length <= limit) return null;
  const intro = job.intro?.seconds ?? 0;
  const delay = (a: JobAudio) => Math.round((a.start + intro) * 1000);
  const sorted = [...job.audios].sort((x, y) => delay(x) - delay(y));
  const size = Math.max(1, Math.floor(limit / 2));
  const groups: SoundGroup[] = [];
  for (let i = 0; i < sorted.length; i += size) {
    const audios = sorted.slice(i, i + size);
    // On a multiple of 40 ms the group's delay is a whole number of samples at every usual
    // rate, so splitting a source's delay in two rounds it no differently.
    groups.push({ audios, delayMs: Math.floor(delay(audios[0]) / 40) * 40 });
  }
  return groups;
}

/** Seconds of sound a group's mix makes: from its delay to the end of its last source. */
export function groupLength(job: ExportJob, g: SoundGroup): number {
  const intro = job.intro?.seconds ?? 0;
  const end = Math.max(...g.audios.map((a) => a.start + intro + a.duration));
  return Math.max(0.001, end - g.delayMs / 1000);
}

/**
 * One group's mix, written as float samples so that the sum keeps its headroom for the limiter
 * of the join. Every source keeps the delay one mix would give it, in whole milliseconds.
 */
export function groupMixArgs(job: ExportJob, g: SoundGroup, out: string): string[] {
  const intro = job.intro?.seconds ?? 0;
  const args = ["-hide_banner", "-y"];
  const filters: string[] = [];
  g.audios.forEach((a, j) => {
    args.push(...soundInput(a));
    filters.push(soundFilter(j, a.volume, Math.round((a.start + intro) * 1000) - g.delayMs, j));
  });
  filters.push(mixFilter(g.audios.length, "", "mix"));
  args.push("-filter_complex", filters.join(";"), "-map", "[mix]", "-ar", String(job.audioRate));
  args.push("-c:a", "pcm_f32le", "-progress", "pipe:1", "-nostats", out);
  return args;
}

/**
 * The export's sound, mixed and encoded into a file of its own, to run beside the pieces (the
 * encoder takes seconds a minute that the join would otherwise spend alone at the end).
 */
export function soundFileArgs(job: ExportJob, out: string, encoders: Encoders): string[] {
  const intro = job.intro?.seconds ?? 0;
  const args = ["-hide_banner", "-y"];
  const filters: string[] = [];
  buildAudioGraph(job, args, filters, 0, intro);
  args.push("-filter_complex", filters.join(";"), "-map", "[aout]", "-t", fixed3(job.duration + intro));
  args.push("-c:a", encoders.aac, "-b:a", `${Math.round(job.audioKbps)}k`, "-ar", String(job.audioRate), out);
  return args;
}

/**
 * Joins the pieces listed in `listPath` without re-encoding and adds the sound, mixed over the
 * whole timeline as one run would mix it: from the sources themselves or from the groups' mixes
 * (`grouped.paths`, in the order of `grouped.groups`); given `soundPath`, copied from the file
 * `soundFileArgs` made.
 */
export function joinArgs(
  job: ExportJob,
  listPath: string,
  encoders: Encoders,
  grouped?: { groups: readonly SoundGroup[]; paths: readonly string[] },
  soundPath?: string,
): string[] {
  const intro = job.intro?.seconds ?? 0;
  const args = ["-hide_banner", "-y", "-f", "concat", "-safe", "0", "-i", listPath];
  if (soundPath) {
    args.push("-i", soundPath, "-map", "0:v", "-map", "1:a", "-t", fixed3(job.duration + intro), "-c:v", "copy");
    if (job.codec === "hevc") args.push("-tag:v", "hvc1");
    args.push("-c:a", "copy", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", job.out);
    return args;
  }
  const filters: string[] = [];
  let sound: boolean;
  if (grouped) {
    grouped.paths.forEach((path, j) => {
      args.push("-i", path);
      filters.push(`[${j + 1}:a]adelay=${grouped.groups[j].delayMs}:all=1[a${j}]`);
    });
    filters.push(mixFilter(grouped.paths.length, limiterFor(job.audios), "aout"));
    sound = true;
  } else {
    sound = buildAudioGraph(job, args, filters, 1, intro);
  }
  if (sound) args.push("-filter_complex", filters.join(";"), "-map", "0:v", "-map", "[aout]");
  else args.push("-map", "0:v");
  args.push("-t", fixed3(job.duration + intro), "-c:v", "copy");
  if (job.codec === "hevc") args.push("-tag:v", "hvc1");
  if (sound) args.push("-c:a", encoders.aac, "-b:a", `${Math.round(job.audioKbps)}k`, "-ar", String(job.audioRate));
  args.push("-movflags", "+faststart", "-progress", "pipe:1", "-nostats", job.out);
  return args;
}

/** The concat list of the pieces, named relative to the list's own folder. */
export function piecesList(names: readonly string[]): string {
  return ["ffconcat version 1.0", ...names.map((n) => `file ${n}`), ""].join("\n");
}
