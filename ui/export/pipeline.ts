// Runs the exports through the host: the video (images, concat list, one ffmpeg run in a
// temporary folder), the audio-only file, the subtitle file and the cover JPEG.
import { invoke, listen } from "../shell/bridge";
import { isMac, isWindows, joinPath } from "../shell/platformLayer";
import { toSrt } from "../model/srt";
import type { Cue } from "../model/types";
import { audioFileArgs, coverJpegArgs, noSoundMessage, videoArgs } from "./graph";
import type { AudioFormat, Encoders } from "./graph";
import { fromFirstFrames, pictureStartOf } from "./job";
import type { CancelToken, ExportJob } from "./job";
import { cancelledMessage, renderSubtitleFrames, writeTextImage } from "./subimages";
import type { InkBox, SubtitleFrames } from "./subimages";
import { clipFrames, scheduleList } from "./concat";
import {
  availableMemory,
  coversFrame,
  exportLanes,
  frameGridOf,
  gridPaths,
  groupLength,
  groupMixArgs,
  joinArgs,
  keepUngriddedWhole,
  longExport,
  maxInputsPerRun,
  packetListArgs,
  packetsOnGrid,
  soundFileArgs,
  pieceJob,
  piecesList,
  planCuts,
  soundGroups,
  unknownMemory,
} from "./segments";
import type { FrameGrid, LanePlan } from "./segments";
import {
  changedSince,
  exportInputs,
  readFiles,
  refuseOverInputs,
  sourceStates,
  writeTextPart,
  writeThenRename,
  type SourceStates,
  type Staging,
} from "./outputs";
import { toolWork } from "../shell/bulk";
import type { FfmpegResult } from "../shell/commands";
import { changedSource, shortOutput, unreadableOutput } from "./failure";
import type { JobAudio } from "./job";

export type { FfmpegResult };

/** How often a wait on probes looks at the cancel token. */
const CANCEL_LOOK_MS = 50;

/**
 * The job with every video on its file's own time, as the preview plays it: see
 * `fromFirstFrames`. Where each picture starts is what the import read (`pictureStart`); only
 * files without it (drafts made before it was kept) are probed, a few at a time with the page's
 * other helper-program work, `onProbed` hearing of each. A cancel ends the wait at once and starts
 * no further probe. Each probe's answer is kept for the frame grids read later.
 */
async function withPictureStarts(
  job: ExportJob,
  token: CancelToken,
  onProbed: (done: number, total: number) => void,
): Promise<{ job: ExportJob; probes: Map<string, string> }> {
  const starts = new Map<string, number>();
  const ask = new Set<string>();
  for (const v of job.visuals) {
    if (v.kind !== "video") continue;
    if (v.pictureStart !== undefined) starts.set(v.path, v.pictureStart);
    else ask.add(v.path);
  }
  for (const path of starts.keys()) ask.delete(path);
  const probes = new Map<string, string>();
  let failure: { error: unknown } | null = null;
  const all = Promise.all(
    [...ask].map((path) =>
      toolWork
        .run(async () => {
          if (token.cancelled || failure) return;
          probes.set(path, await invoke<string>("probe", { path }));
          onProbed(probes.size, ask.size);
        })
        .catch((error: unknown) => void (failure ??= { error })),
    ),
  );
  let looking: ReturnType<typeof setInterval> | undefined;
  const cancelled = new Promise<void>((resolve) => {
    looking = setInterval(() => token.cancelled && resolve(), CANCEL_LOOK_MS);
  });
  try {
    await Promise.race([all, cancelled]);
  } finally {
    clearInterval(looking);
  }
  if (token.cancelled) throw new Error(cancelledMessage);
  if (failure) throw (failure as { error: unknown }).error;
  for (const [path, text] of probes) starts.set(path, pictureStartOf(text));
  return { job: fromFirstFrames(job, starts), probes };
}

/** Hardware decoding where the platform offers one; Linux decodes in software. */
export const hwaccelArgs: readonly string[] = isMac
  ? ["-hwaccel", "videotoolbox"]
  : isWindows
    ? ["-hwaccel", "d3d11va"]
    : [];

/**
 * Listens before the call so no early progress is lost, and stops listening however the call
 * ends; a listener left behind would move the next export's bar.
 */
export async function runFfmpeg(args: string[], onProgress?: (seconds: number) => void): Promise<FfmpegResult> {
  const off = listen<number>("ffmpeg-progress", (s) => onProgress?.(s));
  try {
    return await invoke<FfmpegResult>("run_ffmpeg", { args });
  } finally {
    off();
  }
}

export interface VideoExportResult {
  renderMs: number;
  ffmpegMs: number;
  pngCount: number;
  code: number;
  stderrTail: string;
  args: string[];
}

export interface ExportLimits {
  /** Inputs one ffmpeg run may hold before the export goes in pieces. */
  maxInputsPerRun?: number;
  /** Pieces run at once when a long export with few clips is cut into stretches. */
  lanes?: number;
  /** Seconds from which an export with few clips is cut into stretches. */
  parallelFrom?: number;
  /** Sounds the join mixes at once before it mixes them in groups first. */
  maxSoundsPerMix?: number;
  /** Coder threads of each stretch when `lanes` is given; ffmpeg's own choice without. */
  threads?: number;
}

/** The lanes for this machine's cores and available memory at the job's frame size. */
async function lanePlan(job: ExportJob): Promise<LanePlan> {
  // Linux tells its available memory in /proc; elsewhere the reading fails and a modest
  // machine is assumed.
  const meminfo = await invoke<string>("read_text", { path: "/proc/meminfo" }).catch(() => "");
  return exportLanes(undefined, job.width * job.height, availableMemory(meminfo) ?? unknownMemory);
}

/**
 * The video: refused when its file is one the export reads; made under a temporary name beside
 * it and renamed when ffmpeg ends with 0 and it holds what was planned (or held by `staging`
 * until the run ends). `sources`: the files it reads as they were when the export began; looked
 * at here when not given.
 */
export async function exportVideo(
  job: ExportJob,
  onProgress: ((seconds: number) => void) | undefined,
  token: CancelToken,
  limits: ExportLimits = {},
  staging?: Staging,
  onPrepare?: (fraction: number) => void,
  sources?: SourceStates,
): Promise<VideoExportResult> {
  await refuseOverInputs(job.out, exportInputs(job));
  const before = sources ?? (await sourceStates(readFiles(job)));
  const intro = job.intro?.seconds ?? 0;
  const planned: Planned = { sources: before, picture: job.duration + intro, sound: plannedSound(job.audios, intro, job.duration) };
  return writeThenRename(
    job.out,
    async (part) => {
      const r = await makeVideo({ ...job, out: part }, onProgress, token, limits, onPrepare);
      const whole = await wholeOutput(part, { code: r.code, stderr_tail: r.stderrTail }, "video", planned);
      return { ...r, code: whole.code, stderrTail: whole.stderr_tail };
    },
    (r) => r.code === 0,
    staging,
  );
}

/**
 * ffmpeg 5.1 ends with 0 after it failed to write the end of its file ("Error writing trailer of
 * …: No space left on device", "Error closing file …"): such a file has no index and never plays.
 */
const outputNotWritten = /Error writing trailer|Error closing file|av_interleaved_write_frame\(\)|Error muxing/i;

/** What an output must hold for its run to count. */
export interface Planned {
  /** The files the run reads, as they were when the export began. */
  sources?: SourceStates;
  /** Seconds of picture. */
  picture?: number;
  /**
   * Seconds of sound, and the sounds that make it, `offset` later on the output's clock; `padded`
   * with silence to its length, whatever the sounds hold.
   */
  sound?: { seconds: number; audios: readonly JobAudio[]; offset: number; padded?: boolean };
}

/** The sound of a video: from the timeline's sounds, as long as the last of them, within the picture. */
function plannedSound(audios: readonly JobAudio[], offset: number, duration: number): Planned["sound"] {
  if (audios.length === 0) return undefined;
  const end = Math.min(duration, Math.max(...audios.map((a) => a.start + a.duration)));
  return { seconds: offset + end, audios, offset };
}

/** How much shorter than planned a stream may come out: a frame's or a sound packet's rounding, and more. */
const slack = (seconds: number) => 0.5 + seconds * 0.002;

/**
 * Seconds of sound each of `audios` really holds from its in-point, as ffmpeg reads it (not what
 * the file's header claims), for those whose sound would end after `heard`: the latest end on the
 * output's clock. A sound that ends early in its own file ends early in the preview too.
 */
async function soundReach(sound: NonNullable<Planned["sound"]>, heard: number): Promise<number> {
  let reach = 0;
  for (const a of sound.audios) {
    const end = sound.offset + a.start + a.duration;
    if (end <= heard + slack(sound.seconds)) {
      reach = Math.max(reach, end);
      continue;
    }
    let got = 0;
    const args = ["-hide_banner", "-v", "error", "-ss", a.in.toFixed(3), "-t", a.duration.toFixed(3), "-i", a.path, "-map", "0:a:0", "-f", "null", "-progress", "pipe:1", "-nostats", "-"];
    const r = await runFfmpeg(args, (s) => (got = Math.max(got, s))).catch(() => null);
    reach = Math.max(reach, sound.offset + a.start + (r?.code === 0 ? Math.min(a.duration, got) : 0));
  }
  return Math.min(reach, sound.seconds);
}

const secondsText = (s: number) => s.toFixed(1);

/**
 * A run made its output only when the files it read are still those it began with, ffmpeg ended
 * with 0 and said nothing of failing to write it, and the file reads back whole: a stream of the
 * kind made, a duration (a picture has none), and each stream about as long as planned. Otherwise
 * the run is answered as failed (code 1), with what was found added to its tail.
 */
export async function wholeOutput(part: string, r: FfmpegResult, kind: "video" | "audio" | "picture", planned: Planned = {}): Promise<FfmpegResult> {
  const failed = (why: string): FfmpegResult => ({ code: r.code === 0 ? 1 : r.code, stderr_tail: why ? `${r.stderr_tail}\n${why}` : r.stderr_tail });
  // A file cut short or replaced while ffmpeg read it explains whatever ffmpeg made of it.
  const changed = planned.sources ? await changedSince(planned.sources) : null;
  if (changed !== null && r.code !== -1) return failed(changedSource + changed);
  if (r.code !== 0) return r;
  if (r.stderr_tail.split("\n").some((l) => outputNotWritten.test(l))) return failed("");
  let doc: { streams?: Array<{ codec_type?: string; duration?: string }>; format?: { duration?: string } };
  try {
    doc = JSON.parse(await invoke<string>("probe", { path: part })) as typeof doc;
  } catch (e) {
    return failed(unreadableOutput + (e instanceof Error ? e.message : String(e)).replace(/\s*\n\s*/g, " ").trim());
  }
  const streams = Array.isArray(doc?.streams) ? doc.streams : [];
  if (!streams.some((st) => st?.codec_type === (kind === "audio" ? "audio" : "video"))) return failed(unreadableOutput + `没有${kind === "audio" ? "声音" : "画面"}`);
  const whole = Number(doc.format?.duration);
  if (kind !== "picture" && !(whole > 0)) return failed(unreadableOutput + "读不出时长");
  const lengthOf = (type: string) => {
    const st = streams.find((s) => s?.codec_type === type);
    const own = Number(st?.duration);
    return st ? (own > 0 ? own : whole) : 0;
  };
  if (planned.picture !== undefined && kind === "video") {
    const got = lengthOf("video");
    if (got < planned.picture - slack(planned.picture)) return failed(`${shortOutput}画面只有 ${secondsText(got)} 秒，应有 ${secondsText(planned.picture)} 秒`);
  }
  if (planned.sound) {
    const got = lengthOf("audio");
    if (got < planned.sound.seconds - slack(planned.sound.seconds)) {
      const reach = planned.sound.padded ? planned.sound.seconds : await soundReach(planned.sound, got);
      if (got < reach - slack(reach)) return failed(`${shortOutput}声音只有 ${secondsText(got)} 秒，应有 ${secondsText(reach)} 秒`);
    }
  }
  return r;
}

async function makeVideo(
  given: ExportJob,
  onProgress: ((seconds: number) => void) | undefined,
  token: CancelToken,
  limits: ExportLimits,
  onPrepare: (fraction: number) => void = () => {},
): Promise<VideoExportResult> {
  const t0 = performance.now();
  // What comes before ffmpeg (the plan, the band and text images) takes seconds on a long
  // draft; its share is told as it goes, and 1 right before the first ffmpeg starts.
  const dir = await invoke<string>("make_temp_dir");
  onPrepare(0.05);
  let reading: Promise<Map<string, FrameGrid>> = Promise.resolve(new Map());
  try {
    // Probes (of older drafts' files) fill the preparation's bar from 0.05 to 0.3.
    const { job, probes } = await withPictureStarts(given, token, (done, total) => onPrepare(0.05 + (0.25 * done) / total));
    const limit = limits.maxInputsPerRun ?? maxInputsPerRun;
    const plan = limits.lanes ? { lanes: limits.lanes, threads: limits.threads } : await lanePlan(job);
    const lanes = plan.lanes;
    let cuts = planCuts(job, limit, lanes, limits.parallelFrom ?? longExport);
    // ffmpeg reads the files' frame grids while the band images are drawn.
    if (cuts) reading = frameGrids(gridPaths(job, cuts), dir, probes);
    const drawn = probes.size ? 0.3 : 0.1;
    onPrepare(drawn);
    const subs = await renderSubtitleFrames(job, dir, token, (done, total) => onPrepare(drawn + ((0.85 - drawn) * done) / Math.max(1, total)));
    const concatPath = joinPath(dir, "subs.ffconcat");
    await invoke("write_text", { path: concatPath, content: subs.concat });
    const grids = await reading;
    if (cuts) cuts = keepUngriddedWhole(job, cuts, grids);
    const textPaths: string[] = [];
    const textBoxes: Array<InkBox | null | undefined> = [];
    for (const [n, t] of job.texts.entries()) {
      const path = joinPath(dir, `text${n}.png`);
      // Pieces lay only the inked part of each text over the video; one run keeps its graph,
      // so this waits until the cuts are final.
      textBoxes.push(await writeTextImage(t, job.width, job.height, path, cuts !== null));
      textPaths.push(path);
    }
    onPrepare(0.9);
    const encoders = await invoke<Encoders>("encoders");
    // Pieces of many clips run one after the other: side by side their decoders would hold
    // the memory that cutting saved.
    const side = job.visuals.length <= limit ? lanes : 1;
    const threads = side > 1 ? plan.threads : undefined;
    if (cuts) {
      onPrepare(1);
      const pieces = { lanes: side, threads, grids };
      const texts = { paths: textPaths, boxes: textBoxes };
      return await exportInPieces(job, cuts, pieces, dir, subs, texts, encoders, t0, onProgress, token, limits);
    }
    const graphPath = joinPath(dir, "graph.txt");
    const built = videoArgs(job, {
      textPaths,
      concatPath,
      graphPath,
      bandTop: subs.bandTop,
      encoders,
      hwaccel: hwaccelArgs,
    });
    if (built.graphScript) await invoke("write_text", { path: graphPath, content: built.graph });
    const renderMs = Math.round(performance.now() - t0);
    if (token.cancelled) throw new Error(cancelledMessage);
    const t1 = performance.now();
    onPrepare(1);
    const r = await runFfmpeg(built.args, onProgress);
    return {
      renderMs,
      ffmpegMs: Math.round(performance.now() - t1),
      pngCount: subs.count,
      code: r.code,
      stderrTail: r.stderr_tail,
      args: built.args,
    };
  } finally {
    // Whatever failed, the folder must not pile up in the cache (nor be written to after its
    // removal); its removal failing is harmless.
    await reading.catch(() => undefined);
    await invoke("remove_temp_dir", { path: dir }).catch(() => undefined);
  }
}

/**
 * Frames each piece's band list runs past the piece: where a list ends the band leaves the
 * picture, and a cue running across the cut would blink off on the piece's last frame.
 */
const bandOverrun = 30;

interface PieceRun {
  args: string[];
  /** Seconds of output the piece makes. */
  length: number;
}

/**
 * The frame grids of the files whose long clips run across a cut: what the stream header
 * claims, checked against the packets themselves. A failed probe or listing gives none.
 */
async function frameGrids(paths: readonly string[], dir: string, probes: ReadonlyMap<string, string>): Promise<Map<string, FrameGrid>> {
  const grids = new Map<string, FrameGrid>();
  const listing = joinPath(dir, "packets.txt");
  for (const path of paths) {
    const known = probes.get(path);
    const grid = known !== undefined ? frameGridOf(known) : await invoke<string>("probe", { path }).then(frameGridOf, () => undefined);
    if (!grid) continue;
    const r = await runFfmpeg(packetListArgs(path, listing)).catch(() => null);
    if (r?.code !== 0) continue;
    const text = await invoke<string>("read_text", { path: listing }).catch(() => "");
    if (packetsOnGrid(text, grid.fps)) grids.set(path, grid);
  }
  return grids;
}

/**
 * Runs the pieces, `lanes` at a time, and answers the first that failed. Progress events carry
 * no sender, so one running piece at a time reports; the others are counted at its pace.
 */
async function runPieces(
  runs: readonly PieceRun[],
  lanes: number,
  onProgress: ((seconds: number) => void) | undefined,
  token: CancelToken,
): Promise<{ result: FfmpegResult; args: string[] } | null> {
  let next = 0;
  let done = 0;
  const running = new Set<PieceRun>();
  let reporter: PieceRun | null = null;
  let failed: { result: FfmpegResult; args: string[] } | null = null;
  const report = (s: number) => {
    if (!reporter || !onProgress) return;
    const pace = Math.min(1, s / reporter.length);
    onProgress(done + pace * [...running].reduce((sum, r) => sum + r.length, 0));
  };
  const lane = async () => {
    while (next < runs.length && !failed) {
      if (token.cancelled) throw new Error(cancelledMessage);
      const run = runs[next++];
      const reports = reporter === null;
      if (reports) reporter = run;
      running.add(run);
      const args = reports ? run.args : withoutProgress(run.args);
      try {
        const result = reports ? await runFfmpeg(args, report) : await invoke<FfmpegResult>("run_ffmpeg", { args });
        if (result.code !== 0 && !failed) {
          failed = { result, args };
          // The export has failed: the stretches still running would only keep the user waiting.
          if (running.size > 1) await invoke("cancel_ffmpeg").catch(() => undefined);
        }
      } finally {
        running.delete(run);
        done += run.length;
        if (reporter === run) reporter = null;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(lanes, runs.length)) }, lane));
  if (token.cancelled && !failed) throw new Error(cancelledMessage);
  return failed;
}

function withoutProgress(args: readonly string[]): string[] {
  const i = args.indexOf("-progress");
  return i < 0 ? [...args] : [...args.slice(0, i), ...args.slice(i + 2)];
}

/**
 * One run per piece, `lanes` at a time, then the sound mixes and the join. Progress counts on
 * the whole output's clock, shared out between the pieces, the mixes and the join. A failed run
 * ends the export with that run's answer.
 */
async function exportInPieces(
  job: ExportJob,
  cuts: number[],
  { lanes, threads, grids }: { lanes: number; threads?: number; grids: ReadonlyMap<string, FrameGrid> },
  dir: string,
  subs: SubtitleFrames,
  texts: { paths: readonly string[]; boxes: ReadonlyArray<InkBox | null | undefined> },
  encoders: Encoders,
  t0: number,
  onProgress: ((seconds: number) => void) | undefined,
  token: CancelToken,
  limits: ExportLimits,
): Promise<VideoExportResult> {
  const names: string[] = [];
  const runs: PieceRun[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const name = `piece${i}.mp4`;
    const piece = pieceJob(job, cuts[i], cuts[i + 1], joinPath(dir, name), grids);
    const listPath = joinPath(dir, `subs${i}.ffconcat`);
    // Cuts fall on whole frames of the output.
    const [a, b] = [Math.round(cuts[i] * job.fps), Math.round(cuts[i + 1] * job.fps)];
    const entries = clipFrames(subs.schedule, a, b + bandOverrun);
    await invoke("write_text", { path: listPath, content: scheduleList(entries, b - a + bandOverrun, job.fps) });
    const graphPath = joinPath(dir, `graph${i}.txt`);
    const built = videoArgs(piece.job, {
      textPaths: piece.textIndex.map((n) => texts.paths[n]),
      textBoxes: piece.textIndex.map((n) => texts.boxes[n]),
      concatPath: listPath,
      graphPath,
      bandTop: subs.bandTop,
      encoders,
      hwaccel: hwaccelArgs,
      threads,
      bareBase: coversFrame(piece.job, grids),
    });
    if (built.graphScript) await invoke("write_text", { path: graphPath, content: built.graph });
    names.push(name);
    runs.push({ args: built.args, length: cuts[i + 1] - cuts[i] });
  }
  const listPath = joinPath(dir, "pieces.ffconcat");
  await invoke("write_text", { path: listPath, content: piecesList(names) });
  const groups = soundGroups(job, limits.maxSoundsPerMix);
  const mixes = (groups ?? []).map((g, i) => {
    const path = joinPath(dir, `sound${i}.wav`);
    return { args: groupMixArgs(job, g, path), path, length: groupLength(job, g) };
  });
  // Without group mixes the sound is made beside the pieces and the join only copies it.
  const soundPath = !groups && job.audios.length > 0 ? joinPath(dir, "sound.m4a") : undefined;
  const grouped = groups ? { groups, paths: mixes.map((m) => m.path) } : undefined;
  const join = joinArgs(job, listPath, encoders, grouped, soundPath);
  const renderMs = Math.round(performance.now() - t0);
  const t1 = performance.now();
  const answer = (r: FfmpegResult, args: string[]): VideoExportResult => ({
    renderMs,
    ffmpegMs: Math.round(performance.now() - t1),
    pngCount: subs.count,
    code: r.code,
    stderrTail: r.stderr_tail,
    args,
  });
  const total = job.duration + (job.intro?.seconds ?? 0);
  const share = progressShares(mixes.length > 0);
  // Each stage moves its own stretch of the bar, so the bar never waits at the end of the pieces.
  const stage = (from: number, width: number, length: number) =>
    onProgress && ((s: number) => onProgress(total * (from + width * Math.min(1, Math.max(0, s) / length))));
  const sound = soundPath
    ? invoke<FfmpegResult>("run_ffmpeg", { args: soundFileArgs(job, soundPath, encoders) }).catch((e: unknown) => ({
        code: -1,
        stderr_tail: e instanceof Error ? e.message : String(e),
      }))
    : undefined;
  // Once the pieces have failed or been cancelled the sound run is stopped and awaited too, so
  // nothing runs on in a folder about to go.
  const stopSound = async () => {
    if (!sound) return;
    await invoke("cancel_ffmpeg").catch(() => undefined);
    await sound;
  };
  const failed = await runPieces(runs, lanes, onProgress && ((s) => onProgress(s * share.pieces)), token).catch(async (e: unknown) => {
    await stopSound();
    throw e;
  });
  if (failed) {
    await stopSound();
    return answer(failed.result, failed.args);
  }
  if (sound) {
    const r = await sound;
    if (token.cancelled) throw new Error(cancelledMessage);
    if (r.code !== 0) return answer(r, soundFileArgs(job, soundPath!, encoders));
  }
  for (const [i, mix] of mixes.entries()) {
    if (token.cancelled) throw new Error(cancelledMessage);
    const width = share.mixes / mixes.length;
    const r = await runFfmpeg(mix.args, stage(share.pieces + i * width, width, mix.length));
    if (r.code !== 0) return answer(r, mix.args);
  }
  if (token.cancelled) throw new Error(cancelledMessage);
  return answer(await runFfmpeg(join, stage(share.pieces + share.mixes, share.join, total)), join);
}

/** Parts of the progress bar: the pieces make the pictures; the mixes and the join are quicker. */
export function progressShares(withMixes: boolean): { pieces: number; mixes: number; join: number } {
  return withMixes ? { pieces: 0.85, mixes: 0.1, join: 0.05 } : { pieces: 0.95, mixes: 0, join: 0.05 };
}

export interface AudioExportResult {
  code: number;
  stderrTail: string;
}

/** The audio-only file, padded to the timeline's length; `sources` as for exportVideo. */
export async function exportAudio(
  job: ExportJob,
  out: string,
  format: AudioFormat,
  kbps: number,
  rate: number,
  onProgress?: (seconds: number) => void,
  staging?: Staging,
  sources?: SourceStates,
): Promise<AudioExportResult> {
  if (job.audios.length === 0) throw new Error(noSoundMessage);
  await refuseOverInputs(out, exportInputs(job));
  const aac = format === "aac" ? (await invoke<Encoders>("encoders")).aac : "";
  const before = sources ?? (await sourceStates(readFiles(job)));
  const planned: Planned = { sources: before, sound: { seconds: job.duration, audios: job.audios, offset: 0, padded: true } };
  const r = await writeThenRename(
    out,
    async (part) => wholeOutput(part, await runFfmpeg(audioFileArgs(job, part, format, kbps, rate, aac), onProgress), "audio", planned),
    (x) => x.code === 0,
    staging,
  );
  return { code: r.code, stderrTail: r.stderr_tail };
}

/** Every cue, blank and hidden ones too: the file is the transcript, not the picture. */
export function subtitleFileText(cues: readonly Cue[], format: "srt" | "txt"): string {
  if (format === "srt") return toSrt(cues);
  return cues.map((c) => c.text + "\n").join("");
}

/** `inputs`: the files the export reads (exportInputs), none of which the file may replace. */
export async function writeSubtitleFile(
  cues: readonly Cue[],
  format: "srt" | "txt",
  path: string,
  inputs: readonly string[] = [],
  staging?: Staging,
): Promise<void> {
  await refuseOverInputs(path, inputs);
  const content = subtitleFileText(cues, format);
  await writeThenRename(path, (part) => writeTextPart(part, content), () => true, staging, true);
}

/**
 * Converts the cover PNG to the JPEG beside the video. The caller passes the cover path it
 * remembered when the export started, never the one of whatever draft is open now, and the
 * files the export reads (exportInputs), none of which the picture may replace.
 */
export async function exportCoverJpeg(
  coverPng: string,
  out: string,
  inputs: readonly string[] = [],
  staging?: Staging,
): Promise<FfmpegResult> {
  await refuseOverInputs(out, [coverPng, ...inputs]);
  return writeThenRename(
    out,
    async (part) => wholeOutput(part, await invoke<FfmpegResult>("run_ffmpeg", { args: coverJpegArgs(coverPng, part) }), "picture"),
    (r) => r.code === 0,
    staging,
  );
}
