// The export run: the checks, the output folder and names, the overwrite question, the outputs in
// order with one progress bar, cancelling by button or by quitting, and the result card.
import { coverIntroSeconds, draftDuration, exportVideoKbps, formatTime, frameSize } from "../model/draft";
import { baseName } from "../model/library";
import { store } from "../model/store";
import type { Draft, ExportSettings } from "../model/types";
import { subtitleFontState } from "../playback/fonts";
import { subtitleFontFamily } from "../model/style";
import { askDialog, HostError, invoke } from "../shell/bridge";
import { element } from "../shell/modal";
import { isWindows, joinPath } from "../shell/platformLayer";
import { coverPath, saveCoverPng } from "../editor/cover";
import { materialsPanel } from "../editor/materials";
import { isEditorOpen, showStatus } from "../editor/state";
import {
  chosenFolder,
  closeDialog,
  currentName,
  exportState,
  formAfterRun,
  isDialogOpen,
  setMode,
  showDialog,
  showFormError,
  showDialogMessage,
  clearDialogMessage,
  updateBadges,
} from "./dialog";
import { buildExportJob, type CancelToken, type ExportJob } from "./job";
import { durationText, resLabel, sizeText, usesHardware } from "./names";
import {
  dropScratch,
  exportInputs,
  makeOutputFolder,
  type MadeFolders,
  readFiles,
  refuseOverInputs,
  sourceStates,
  Staging,
  writeScratch,
} from "./outputs";
import { exportAudio, exportCoverJpeg, exportVideo, writeSubtitleFile } from "./pipeline";
import { cancelledMessage } from "./subimages";
import { messageOf, reasonText } from "../shell/reason";
import { failureText, thrownFailureText } from "./failure";
import { TRACK_NAMES } from "../edits/tracks";

type Kind = "video" | "audio";

/** Shown instead of a percentage until ffmpeg runs. */
export const PREPARING_TEXT = "准备中…";
/** The part of the video's share of the bar that the preparation before ffmpeg fills. */
const PREPARE_SHARE = 0.1;

export interface OutputPlan {
  folder: string;
  name: string;
  video?: string;
  cover?: string;
  audio?: string;
  subtitles?: string;
}

/** The paths of the outputs these settings make for this draft. */
export function planOutputs(draft: Draft, e: ExportSettings, dir: string, name: string): OutputPlan {
  const folder = joinPath(dir, name);
  const at = (suffix: string) => joinPath(folder, name + suffix);
  const plan: OutputPlan = { folder, name };
  if (e.video) plan.video = at(`.${e.format}`);
  if (e.video && draft.cover) plan.cover = at("-封面.jpg");
  if (e.audio) plan.audio = at(e.audioFormat === "aac" ? ".m4a" : `.${e.audioFormat}`);
  if (e.subtitles && draft.cues.length > 0) plan.subtitles = at(`.${e.subtitleFormat}`);
  return plan;
}

/** What stops an export before anything is written, or null when it may start. */
export function checkDraft(draft: Draft, e: ExportSettings, missing: ReadonlySet<string>, fontLoaded: boolean): string | null {
  if (e.video || e.audio) {
    const byId = new Map(draft.materials.map((m) => [m.id, m]));
    const clips = [...draft.visual.map((c) => ["visual", c] as const), ...draft.audio.map((c) => ["audio", c] as const)];
    const names = clips.filter(([, c]) => missing.has(c.materialId) && byId.has(c.materialId)).map(([, c]) => byId.get(c.materialId)!.name);
    // A clip whose material left the draft would be drawn black or silent: named by its place.
    const orphans = clips.filter(([, c]) => !byId.has(c.materialId)).map(([track, c]) => `${TRACK_NAMES[track]} ${formatTime(c.start)}`);
    const problems: string[] = [];
    if (names.length > 0) problems.push("素材丢失：" + names.join("、") + "（在素材区点「关联」）");
    if (orphans.length > 0) problems.push("这些片段的素材已经不在草稿里：" + orphans.join("、") + "（删掉这些片段再导出）");
    if (problems.length > 0) return problems.join("；");
  }
  if (e.video && !fontLoaded) {
    const builtIn = draft.subtitleStyle.fontFamily === subtitleFontFamily || draft.texts.some((t) => t.style.fontFamily === subtitleFontFamily);
    if (builtIn) return "内置的墨岚字体没加载上，导出来的字会是默认字体。请重新打开 App 再试。";
  }
  if (e.subtitles && draft.cues.length === 0 && !e.video && !e.audio) return "没有字幕可以导出";
  return null;
}

/** Fraction of the whole run: the outputs done plus the running one's share. */
export function runFraction(weights: Record<Kind, number>, finished: number, kind: Kind, x: number): number {
  const total = weights.video + weights.audio || 1;
  const w = weights[kind];
  return Math.min(1, (finished + w * Math.min(1, Math.max(0, x))) / total);
}

interface FileInfo {
  exists: boolean;
}

const hostDeadlineMs = 30_000;

function withDeadline<T>(p: Promise<T>, ms = hostDeadlineMs): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("主程序没有回应")), ms);
    p.then(
      (v) => (clearTimeout(t), resolve(v)),
      (e) => (clearTimeout(t), reject(e)),
    );
  });
}

function fileExists(path: string): Promise<boolean> {
  return withDeadline(invoke<FileInfo>("file_info", { path })).then((i) => i.exists);
}

/** The run in progress (checks included); settles after its clean-up. */
let pending: Promise<void> | null = null;
let resendTimer = 0;

export function isExporting(): boolean {
  return pending !== null;
}

/** Asks ffmpeg to stop, again every 200 ms while the run is pending: a run starting in the same tick misses one. */
function cancelRun(): void {
  const token = exportState.token;
  token.cancelled = true;
  void invoke("cancel_ffmpeg").catch(() => undefined);
  if (resendTimer) return;
  resendTimer = window.setInterval(() => {
    if (!pending || !token.cancelled) {
      clearInterval(resendTimer);
      resendTimer = 0;
      return;
    }
    void invoke("cancel_ffmpeg").catch(() => undefined);
  }, 200);
}

class Cancelled extends Error {
  constructor() {
    super(cancelledMessage);
  }
}

/**
 * Where the last finished run spent its time: in all, from the click to the result card, and
 * inside `exportVideo`; the rest is the run's own share (read by the run benchmark).
 */
export const lastRunTimes = { totalMs: 0, videoMs: 0 };

export function runExport(): Promise<void> {
  // One run at a time: a second click during the checks does nothing.
  if (pending) return pending;
  const token: CancelToken = { cancelled: false };
  exportState.token = token;
  pending = doRun(token).finally(() => {
    pending = null;
    exportState.running = false;
    if (resendTimer) {
      clearInterval(resendTimer);
      resendTimer = 0;
    }
    updateBadges();
  });
  return pending;
}

async function doRun(token: CancelToken): Promise<void> {
  const started = performance.now();
  const draft = store.draft;
  const draftDir = store.dir;
  const opening = store.opening;
  const e = { ...draft.export };
  // Until the run starts: its draft closed (the editor left) or another opened stops it.
  const stop = () => token.cancelled || store.draft !== draft || store.dir !== draftDir || store.opening !== opening;
  const refuse = (text: string) => {
    if (!stop()) showDialogMessage(text);
  };
  clearDialogMessage();

  // 1. Checks; a file may have come back (or gone) since the panel last looked.
  if (e.video || e.audio) await materialsPanel.checkAgain();
  if (stop()) return;
  const problem = checkDraft(draft, e, materialsPanel.missing, subtitleFontState.loaded);
  if (problem) return refuse(problem);
  const dir = chosenFolder();
  if (dir === null) return;
  const name = currentName();
  const plan = planOutputs(draft, e, dir, name);
  const folder = plan.folder;
  const job0 = buildExportJob(draft, plan.video ?? joinPath(folder, `${name}.mp4`));
  const inputs = [...exportInputs(job0), coverPath(draftDir)];
  const outputs = [plan.video, plan.cover, plan.audio, plan.subtitles].filter((p): p is string => !!p);
  // The host's failure to look at a file is said as what it is, with the file's name.
  const checkFailure = (err: unknown) => (err instanceof HostError ? thrownFailureText(err, { inputs }) : messageOf(err));
  try {
    for (const out of outputs) await withDeadline(refuseOverInputs(out, inputs));
  } catch (err) {
    if (!stop()) showFormError(checkFailure(err));
    return;
  }
  if (stop()) return;

  // 2-3. Files already there
  let existing: string[];
  try {
    const there = await Promise.all(outputs.map((p) => fileExists(p)));
    existing = outputs.filter((_, i) => there[i]);
  } catch (err) {
    return refuse(checkFailure(err));
  }
  if (stop()) return;
  if (existing.length > 0) {
    const text = `「${folder}」里已经有：\n${existing.map((p) => baseName(p)).join("\n")}\n\n覆盖吗？`;
    const yes = await askDialog(text, { title: "导出", okLabel: "覆盖", cancelLabel: "取消", kind: "warning" }).catch(() => false);
    if (!yes || stop()) return;
  }

  // 4. The folder, and those above it that this run makes
  let made: MadeFolders;
  try {
    made = await makeOutputFolder(folder);
  } catch (err) {
    return refuse("建不了文件夹：" + messageOf(err));
  }
  const dropFolder = () => made.drop();
  if (stop()) return dropFolder();

  // 5. The folder is remembered
  store.commit("edit", (d) => {
    d.export.lastDir = dir;
  });
  await withDeadline(store.save()).catch(() => undefined);
  if (stop()) return dropFolder();

  // 6-8. The run card
  exportState.running = true;
  exportState.finished = [];
  exportState.fraction = 0;
  exportState.owner = { dir: draftDir, name: draft.name };
  fillRunInfo(name, e, draft);
  element("ex-run-title").textContent = "正在导出";
  element("ex-files").replaceChildren();
  element("ex-files").hidden = true;
  setMode("run");
  const t0 = performance.now();
  const d = draftDuration(draft);
  const weights: Record<Kind, number> = { video: plan.video ? 1 : 0, audio: plan.audio ? 0.15 : 0 };
  let doneWeight = 0;
  const show = (f: number) => {
    exportState.fraction = f;
    element("ex-bar").style.width = `${f * 100}%`;
    updateBadges();
  };
  // Until ffmpeg runs, the run says it is preparing, and the preparation fills the first part
  // of the video's share of the bar.
  let preparing = true;
  const prepare = (x: number) => {
    if (!preparing) return;
    if (x >= 1) return report("video", 0);
    show(plan.video ? runFraction(weights, doneWeight, "video", PREPARE_SHARE * x) : 0);
    element("ex-pct").textContent = PREPARING_TEXT;
    element("ex-pos").textContent = formatTime(0);
  };
  const report = (kind: Kind, x: number) => {
    preparing = false;
    show(runFraction(weights, doneWeight, kind, kind === "video" ? PREPARE_SHARE + (1 - PREPARE_SHARE) * x : x));
    element("ex-pct").textContent = `${(exportState.fraction * 100).toFixed(1)}%`;
    // The position is where the encoding is, without the preparation's share.
    element("ex-pos").textContent = formatTime(runFraction(weights, doneWeight, kind, x) * d);
  };
  prepare(0);
  // Every output is made under a temporary name and put in place only when the run ends without
  // a cancel: a cancelled run leaves the folder as it was, files of the same names included.
  const staging = new Staging();
  const failureOf = new Map<string, string>();
  if (plan.video) failureOf.set(plan.video, "视频导出失败：");
  if (plan.audio) failureOf.set(plan.audio, "音频导出失败：");
  if (plan.subtitles) failureOf.set(plan.subtitles, "字幕导出失败：");
  /** Why the cover picture asked for was not made; empty while nothing went wrong with it. */
  let coverMissing = "";
  /** The video's cover opening was asked for and not added. */
  let introMissed = false;
  /** The cover as it was when the run began: the video's opening and the picture both come from it. */
  let coverCopy: string | null = null;
  const dropCoverCopy = async () => {
    if (coverCopy) await dropScratch(coverCopy);
    coverCopy = null;
  };
  /** Puts the finished outputs in place; answers the first failure that fails the run (a cover's does not). */
  const placeFinished = async (): Promise<string | null> => {
    const failed = await staging.place();
    if (failed.length === 0) return null;
    const lost = new Set(failed.map((f) => f.out));
    showFinished(exportState.finished.filter((p) => !lost.has(p)));
    const cover = failed.find((f) => f.out === plan.cover);
    if (cover) coverMissing = reasonText(cover.error, "write");
    const first = failed.find((f) => failureOf.has(f.out));
    return first ? failureOf.get(first.out)! + thrownFailureText(first.error) : null;
  };

  const check = () => {
    if (token.cancelled) throw new Cancelled();
  };
  let videoMs = 0;
  try {
    // 9. The job, built once: later edits reach neither the video nor the audio. The files it
    // reads are looked at now, and again after each output: one changed meanwhile fails it.
    const job: ExportJob = buildExportJob(draft, plan.video ?? joinPath(folder, `${name}.mp4`));
    const sources = await sourceStates(readFiles(job));
    if (plan.video) {
      if (plan.cover) {
        // The picture is kept beside the outputs as it is now: a cover changed during the run,
        // or the draft deleted, reaches neither the video's opening nor the picture.
        try {
          const png = store.dir === draftDir ? await saveCoverPng() : null;
          if (!png) throw new Error("草稿在导出开始时已经关上");
          coverCopy = await writeScratch(`${name}-封面.png`, new Uint8Array(await png.arrayBuffer()));
          if (draft.coverIntro) job.intro = { path: coverCopy, seconds: coverIntroSeconds };
        } catch (err) {
          coverMissing = reasonText(err, "write");
        }
        introMissed = !!draft.coverIntro && !job.intro;
      }
      check();
      const length = d + (job.intro?.seconds ?? 0);
      const videoStart = performance.now();
      // A failure of the steps around ffmpeg (a refused output, a host call) is the video's too.
      prepare(0.02);
      const r = await exportVideo(job, (s) => report("video", length > 0 ? s / length : 0), token, {}, staging, prepare, sources).catch((err: unknown) => {
        if (token.cancelled) throw new Cancelled();
        throw new Error("视频导出失败：" + thrownFailureText(err, { inputs: exportInputs(job) }));
      });
      videoMs = performance.now() - videoStart;
      check();
      if (r.code !== 0) throw new Error("视频导出失败：" + failureText(r.stderrTail, r.code, { out: plan.video, inputs: exportInputs(job) }));
      addFinished(plan.video);
      check();
      if (coverCopy && plan.cover) {
        const c = await exportCoverJpeg(coverCopy, plan.cover, exportInputs(job), staging).catch((err: unknown) => {
          if (!token.cancelled) coverMissing = thrownFailureText(err);
          return null;
        });
        if (c?.code === 0) addFinished(plan.cover);
        else if (c && !token.cancelled) coverMissing = failureText(c.stderr_tail, c.code, { out: plan.cover, inputs: [coverCopy] });
      }
      doneWeight += weights.video;
    }
    if (plan.audio) {
      check();
      const onAudio = (s: number) => report("audio", d > 0 ? s / d : 0);
      const r = await exportAudio(job, plan.audio, e.audioFormat, e.audioFileKbps, e.audioFileRate, onAudio, staging, sources).catch((err: unknown) => {
        throw new Error("音频导出失败：" + thrownFailureText(err, { inputs: exportInputs(job) }));
      });
      check();
      if (r.code !== 0) throw new Error("音频导出失败：" + failureText(r.stderrTail, r.code, { out: plan.audio, inputs: exportInputs(job) }));
      addFinished(plan.audio);
      doneWeight += weights.audio;
    }
    if (plan.subtitles) {
      check();
      await writeSubtitleFile(draft.cues, e.subtitleFormat, plan.subtitles, exportInputs(job), staging).catch((err: unknown) => {
        throw new Error("字幕导出失败：" + thrownFailureText(err, { inputs: exportInputs(job) }));
      });
      addFinished(plan.subtitles);
    }
    // The last moment a cancel counts: from here on the files go in place.
    check();
    await dropCoverCopy();
    const failure = await placeFinished();
    if (failure) throw new Error(failure);
    // Also a run that makes only the subtitle file, which weighs nothing in the bar, ends full.
    show(1);
    element("ex-pct").textContent = "100.0%";
    const took = `用时 ${durationText((performance.now() - t0) / 1000)}，保存在「${folder}」`;
    const missing = coverMissing && plan.cover ? missingCoverText(coverMissing, plan.cover, existing.includes(plan.cover), introMissed) : "";
    element("ex-done-title").textContent = missing ? "导出完成，封面图片没有导出" : "导出成功";
    element("ex-done").classList.remove("bad");
    element("ex-done-msg").textContent = missing ? `${missing}\n${took}` : took;
    setMode("done");
    lastRunTimes.totalMs = performance.now() - started;
    lastRunTimes.videoMs = videoMs;
  } catch (err) {
    // Nothing here deletes a file under an output's own name: one there is the user's.
    const cancelled = token.cancelled || err instanceof Cancelled;
    await dropCoverCopy();
    if (cancelled) {
      await staging.discard();
      exportState.finished = [];
    } else {
      // A failed run keeps the outputs that finished before the failure.
      await placeFinished();
    }
    if (exportState.finished.length === 0) await dropFolder();
    if (cancelled) {
      formAfterRun();
      if (!isDialogOpen()) showStatus("已取消导出");
    } else {
      element("ex-done-title").textContent = "导出失败";
      element("ex-done").classList.add("bad");
      const missing = coverMissing && plan.cover && !exportState.finished.includes(plan.cover) && exportState.finished.length > 0
        ? "\n" + missingCoverText(coverMissing, plan.cover, existing.includes(plan.cover), false)
        : "";
      element("ex-done-msg").textContent = messageOf(err) + missing;
      setMode("done");
    }
  } finally {
    await dropCoverCopy();
    await made.forget();
    exportState.running = false;
  }
}

/**
 * The cover picture asked for and not made, with its cause; an older picture of that name left
 * in the folder is said to be one, lest it pass for this export's.
 */
export function missingCoverText(why: string, cover: string, olderThere: boolean, intro: boolean): string {
  let text = `封面图片没有导出：${why}`;
  if (!text.endsWith("。")) text += "。";
  if (intro) text += "视频片头也没有加上封面。";
  if (olderThere) text += `文件夹里的「${baseName(cover)}」是原来就有的旧文件，不是这次导出的。`;
  return text;
}

function fileItem(path: string): HTMLLIElement {
  const item = document.createElement("li");
  const icon = document.createElement("i");
  icon.className = "exd-ficon";
  item.append(icon, baseName(path));
  return item;
}

function addFinished(path: string): void {
  exportState.finished.push(path);
  const list = element("ex-files");
  list.append(fileItem(path));
  list.hidden = false;
}

function showFinished(paths: string[]): void {
  exportState.finished = paths;
  const list = element("ex-files");
  list.replaceChildren(...paths.map(fileItem));
  list.hidden = paths.length === 0;
}

export function runInfo(name: string, e: ExportSettings, draft: Draft, encoders = exportState.encoders): Array<[string, string]> {
  const d = draftDuration(draft);
  const rows: Array<[string, string]> = [
    ["作品名称", name],
    ["时长", durationText(d)],
  ];
  if (e.video) {
    const kbps = exportVideoKbps(e);
    const { W, H } = frameSize(draft.ratio, e.res);
    const codec = e.codec === "hevc" ? "HEVC" : "H.264";
    rows.push(
      ["大小", sizeText(((kbps + e.audioKbps) * 1000 * d) / 8) + "（估计）"],
      ["分辨率", `${resLabel(e.res)}(${W}*${H})`],
      ["码率", `${kbps}Kbps`],
      ["编码", codec + (usesHardware(e, encoders) ? "（硬件）" : "")],
      ["格式", e.format.toUpperCase()],
      ["色彩空间", "Rec.709 SDR"],
      ["帧率", `${e.fps}fps`],
    );
  } else if (e.audio) {
    rows.push(["格式", e.audioFormat === "aac" ? "AAC（.m4a）" : e.audioFormat.toUpperCase()], ["采样率", `${e.audioFileRate} Hz`]);
  } else {
    rows.push(["格式", e.subtitleFormat.toUpperCase()]);
  }
  return rows;
}

function fillRunInfo(name: string, e: ExportSettings, draft: Draft): void {
  const parts: HTMLElement[] = [];
  for (const [k, v] of runInfo(name, e, draft)) {
    const dt = document.createElement("dt");
    dt.textContent = k + "：";
    const dd = document.createElement("dd");
    dd.textContent = v;
    parts.push(dt, dd);
  }
  element("ex-run-info").replaceChildren(...parts);
}

// Buttons and keys

export function cancelPressed(): void {
  if (pending) {
    cancelRun();
    if (exportState.running) element("ex-run-title").textContent = "正在取消…";
    else closeDialog();
    return;
  }
  closeDialog();
  if (exportState.mode === "done") setMode("form");
}

export function escapePressed(ev: Event): void {
  if (pending && exportState.running) {
    ev.preventDefault();
    return;
  }
  // Escape during the checks stops the run like the cancel button.
  if (pending) cancelRun();
  if (exportState.mode === "done") setMode("form");
}

// The editor hands in how it closes; the export never reaches up into the editor's module.
let closeEditor: () => Promise<unknown> = async () => {};

export function setEditorCloser(close: () => Promise<unknown>): void {
  closeEditor = close;
}

export async function hidePressed(): Promise<void> {
  closeDialog();
  updateBadges();
  if (isEditorOpen()) await closeEditor();
}

/**
 * Shows the file in the file manager. The host's failure is the desktop's own English text ("No
 * application is registered as handling this file"); the user gets what it means.
 */
async function revealFile(path: string): Promise<void> {
  try {
    await invoke("reveal_file", { path });
  } catch (e) {
    console.warn(`reveal ${path}:`, messageOf(e));
    throw new Error(`打不开文件夹：这台电脑上没有找到能打开文件夹的文件管理器。导出的文件在「${folderOf(path)}」`);
  }
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), isWindows ? path.lastIndexOf("\\") : -1);
  return cut > 0 ? path.slice(0, cut) : path;
}

export function revealPressed(): void {
  const first = exportState.finished[0];
  if (first) void revealFile(first).catch((e: unknown) => showDialogMessage(messageOf(e)));
}

/** Longest wait, on quitting, for the run and its clean-up to end. */
const quitWaitMs = 5000;

/** Asks before the window goes during a run; on "退出" the run is cancelled and its clean-up awaited. */
export async function confirmQuitWhileExporting(): Promise<boolean> {
  const quit = await askDialog("正在导出，退出会取消这次导出。确定退出吗？", {
    title: "导出",
    okLabel: "退出",
    cancelLabel: "接着导出",
    kind: "warning",
  }).catch(() => false);
  if (!quit) return false;
  const run = pending;
  if (!run) return true;
  cancelRun();
  await withDeadline(invoke("cancel_ffmpeg"), 2000).catch(() => undefined);
  await withDeadline(run, quitWaitMs).catch(() => undefined);
  return true;
}

export { showDialog };
