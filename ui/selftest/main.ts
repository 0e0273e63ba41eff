// The end-to-end editing and export suite: one draft made, filled with the configured media and
// edited through the same operations the interface uses, saved and read back, played, exported
// and compared with the preview by PSNR and loudness, exported again through the export dialog
// and as HEVC; optionally states held for an outside screenshot tool. Writes report.json.
import { closeEditor, openEditor, select } from "../editor/editor";
import { coverPath, editCover, saveCover } from "../editor/cover";
import { importFiles } from "../editor/materials";
import { insertCue, mergeCueWithNext, setCueText, splitCue } from "../edits/cues";
import { importMaterials, importSrt, placeMaterial } from "../edits/importer";
import { moveItem, splitItem, trimItem } from "../edits/items";
import { openExportDialog } from "../export/dialog";
import { buildExportJob } from "../export/job";
import { exportVideo, runFfmpeg } from "../export/pipeline";
import { canvasToPng } from "../export/subimages";
import { reloadHome } from "../home/home";
import { clipAt, clipRect, coverIntroSeconds, cueIndexAt, draftDuration, frameSize } from "../model/draft";
import { createDraft, deleteDraftForever, listDrafts, type LocalDraft } from "../model/library";
import { toSrt } from "../model/srt";
import { store } from "../model/store";
import type { Clip, Draft } from "../model/types";
import { audioEngine } from "../playback/audio";
import { ensureSubtitleFont } from "../playback/fonts";
import { player } from "../playback/player";
import { currentWindow, invoke } from "../shell/bridge";
import { blackCanvas } from "../shell/canvas";
import { joinPath } from "../shell/platformLayer";
import { cueList } from "../timeline/cuelist";
import { timeline } from "../timeline/timeline";
import type { SelftestConfig } from "./config";
import { driveSuite, hostCallMs, reportText, timeStamp, type RunContext, type SelftestHost, type SuiteDef } from "./run";
import { pollUntil, sleep, withDeadline } from "./steps";

/** An ffmpeg run of a comparison (a frame, a PSNR, a loudness reading). */
const ffmpegMs = 60_000;
/** One export made by the suite itself. */
const exportMs = 300_000;
const callMs = 30_000;

const num = (v: number, digits: number) => Number(v.toFixed(digits));

/** ffmpeg's `stderr_tail` of a comparison run. */
async function ffmpegTail(args: string[]): Promise<string> {
  const r = await withDeadline(runFfmpeg(args), ffmpegMs, `ffmpeg ${args.slice(0, 6).join(" ")}`);
  return r.stderr_tail ?? "";
}

/** The text after the first "average:"; "?" when there is none. */
export function psnrFrom(tail: string): string {
  return /average:([0-9.inf]+)/.exec(tail)?.[1] ?? "?";
}

/** The mean volume in dB, or NaN. */
export function meanVolumeFrom(tail: string): number {
  const m = /mean_volume: ([-0-9.]+)/.exec(tail);
  return m ? Number(m[1]) : NaN;
}

/** Whether a PSNR text passes a limit: "inf" passes every limit, "?" none. */
export function psnrAbove(value: string, limit: number): boolean {
  if (value === "inf") return true;
  const n = Number(value);
  return value !== "" && Number.isFinite(n) && n > limit;
}

async function extractFrame(video: string, t: number | null, png: string): Promise<void> {
  const seek = t === null ? [] : ["-ss", String(t)];
  await ffmpegTail(["-hide_banner", "-y", ...seek, "-i", video, "-frames:v", "1", png]);
}

const psnr = async (a: string, b: string) =>
  psnrFrom(await ffmpegTail(["-hide_banner", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"]));

const meanVolume = async (file: string, t: number) =>
  meanVolumeFrom(
    await ffmpegTail(["-hide_banner", "-ss", String(t), "-t", "0.3", "-i", file, "-af", "volumedetect", "-vn", "-f", "null", "-"]),
  );

const tone440 = async (file: string, t: number) =>
  meanVolumeFrom(
    await ffmpegTail([
      "-hide_banner", "-ss", String(t), "-t", "1", "-i", file,
      "-af", "bandpass=f=440:width_type=q:w=30,volumedetect", "-vn", "-f", "null", "-",
    ]),
  );

interface Probed {
  format?: { duration?: string };
  streams?: { codec_type?: string; codec_name?: string; codec_tag_string?: string }[];
}

async function probe(path: string): Promise<Probed> {
  try {
    return JSON.parse(await withDeadline(invoke<string>("probe", { path }), callMs, "probe")) as Probed;
  } catch {
    return {};
  }
}

const exists = async (path: string) =>
  (await withDeadline(invoke<{ exists: boolean }>("file_info", { path }), hostCallMs, "file_info")).exists;

/**
 * Correlation of a window of b against a at lag d; samples outside a count as 0.
 */
export function corrAt(a: Float32Array, b: Float32Array, o: number, c: number, d: number, n = 4800): number {
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (let j = 0; j < n; j++) {
    const i = o + c + d + j;
    const x = i >= 0 && i < a.length ? a[i] : 0;
    const y = b[c + j] ?? 0;
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return ab / Math.sqrt(aa * bb + 1e-12);
}

/** How chunk b lines up with the chunk a before it: the best lag in samples and its correlation. */
export function chunkLag(a: Float32Array, b: Float32Array, o: number): { lag: number; corr: number; corr0: number } {
  let c = 0;
  let best = -1;
  for (let s = 0; s <= 19_200; s += 480) {
    let e = 0;
    for (let j = 0; j < 4800; j++) e += (b[s + j] ?? 0) ** 2;
    if (e > best) {
      best = e;
      c = s;
    }
  }
  let lag = -2400;
  let top = -Infinity;
  for (let d = -2400; d <= 2400; d++) {
    const v = corrAt(a, b, o, c, d);
    if (v > top) {
      top = v;
      lag = d;
    }
  }
  return { lag, corr: top, corr0: corrAt(a, b, o, c, 0) };
}

/** The comparison time: the middle of a frame at 30 fps inside a cue with some text. */
export function compareTime(cues: Draft["cues"], exportSeconds: number): number {
  const cue = cues.find((c) => c.end < exportSeconds - 1 && c.text.length > 3);
  if (!cue) return exportSeconds / 2;
  return Math.round(((cue.start + cue.end) / 2) * 30) / 30 + 1 / 60;
}

const visible = (el: Element) => el instanceof HTMLElement && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";

/** The preview at the player's time, drawn as the export draws it: the picture, then the texts. */
function previewCanvas(W: number, H: number, selector: string): HTMLCanvasElement {
  const d = store.draft;
  const [canvas, ctx] = blackCanvas(W, H);
  const clip = clipAt(d.visual, player.time);
  const el = [...document.querySelectorAll(selector)].find(visible) as HTMLImageElement | HTMLVideoElement | undefined;
  const m = clip && d.materials.find((x) => x.id === clip.materialId);
  if (clip && m && el) {
    const r = clipRect(m, clip, W, H);
    ctx.drawImage(el, r.x, r.y, r.w, r.h);
  }
  ctx.drawImage(player.overlaySnapshot(W, H), 0, 0);
  return canvas;
}

function keyDown(target: EventTarget, key: string, mods: { meta?: boolean; ctrl?: boolean } = {}): void {
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, metaKey: mods.meta, ctrlKey: mods.ctrl }));
}

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
const shownEl = (id: string) => {
  const e = el(id);
  return Boolean(e && !e.hidden && e.getClientRects().length > 0);
};

/** Sets a dialog control by its on/off state or its value, then tells it changed. */
function setControl(id: string, value: boolean | string): void {
  const e = el<HTMLInputElement>(id);
  if (!e) throw new Error(`找不到 #${id}`);
  if (typeof value === "boolean") e.checked = value;
  else if ("value" in e) e.value = value;
  else (e as HTMLElement).textContent = value;
  e.dispatchEvent(new Event("change", { bubbles: true }));
}

const firstAudio = () => store.draft.audio[0];
const materialOf = (c: Clip | undefined) => (c ? store.draft.materials.find((m) => m.id === c.materialId) : undefined);

async function writePng(ctx: RunContext, canvas: HTMLCanvasElement, name: string): Promise<void> {
  await withDeadline(ctx.host.writeFile(ctx.path(name), await canvasToPng(canvas)), hostCallMs, `写 ${name}`);
}

async function run(ctx: RunContext): Promise<void> {
  const { steps, cfg } = ctx;
  const previewAt = cfg.previewAt!;
  const exportSeconds = cfg.exportSeconds!;

  await steps.step("font", async () => {
    if (!(await ensureSubtitleFont())) throw new Error("内置字体没加载上");
  });
  const entry = await steps.step("createDraft", () => withDeadline(createDraft("自检草稿"), callMs, "createDraft"));
  if (!entry) return;
  let live: LocalDraft = entry;

  try {
    await body(ctx, entry, previewAt, exportSeconds);
  } catch (e) {
    steps.outside(e);
  }
  if (!cfg.keepDraft) {
    await steps.step("deleteDraft", async () => {
      if (store.dir === entry.dir) await withDeadline(closeEditor(), callMs, "closeEditor");
      live = (await listDrafts()).find((d) => d.dir === entry.dir) ?? live;
      await deleteDraftForever(live);
    });
  }
}

/**
 * The window manager carries out a maximise or its undo after the program asked for it, on a
 * busy machine seconds later: the state is waited for, not read once.
 */
const windowStateMs = 15_000;
const maximisedBecomes = (want: boolean): Promise<boolean> =>
  pollUntil(async () => (await currentWindow.isMaximized()) === want, windowStateMs);

async function body(ctx: RunContext, entry: LocalDraft, previewAt: number, exportSeconds: number): Promise<void> {
  const { steps, report, cfg } = ctx;
  const d = () => store.draft;

  await steps.step("openDraft", async () => {
    await openEditor(entry, () => void reloadHome());
    steps.check(await maximisedBecomes(true), "进作品窗口铺满屏幕");
  });

  await steps.step("import", async () => {
    await importFiles([cfg.image, cfg.audio].filter((p): p is string => typeof p === "string"));
    steps.check(d().audio.length === 1 && d().visual.length === (cfg.image ? 1 : 0), "导入后自动放上时间线");
    if (cfg.image) steps.check(d().cover?.source === "image" && d().coverIntro === true, "第一张图片自动当封面，默认加到片头");
    let videoWave: Promise<void> = Promise.resolve();
    if (cfg.video) {
      let waved!: () => void;
      videoWave = new Promise((r) => (waved = r));
      const r = await importMaterials([cfg.video], () => waved());
      if (r.errors.length) throw new Error(r.errors.join("；"));
    }
    const text = await withDeadline(invoke<string>("read_text", { path: cfg.srt }), hostCallMs, "read_text");
    report.cuesImported = importSrt(text);
    await Promise.race([videoWave, sleep(30_000)]);
    const mid = () => materialOf(firstAudio())?.id ?? "";
    for (let i = 0; i < 300 && !timeline.hasWave(mid()); i++) {
      timeline.reloadWaves();
      await sleep(100);
    }
    timeline.zoomToFit();
    await sleep(300);
    const m = materialOf(firstAudio());
    if (!m) throw new Error("没有音频片段");
    const info = await withDeadline(
      invoke<{ size: number }>("file_info", { path: store.waveformPath(m.id) }),
      hostCallMs,
      "file_info",
    );
    const loaded = timeline.hasWave(m.id);
    report.waveform = { bytes: info.size, expected: Math.ceil(m.duration * 100), loadedInTimeline: loaded };
    steps.check(Math.abs(info.size - m.duration * 100) < 2, "波形文件应每 10 毫秒一个点");
    steps.check(loaded, "时间线应读到音频波形");
  });

  const a0 = firstAudio();
  const am = materialOf(a0);
  steps.check(a0 && am && Math.abs(a0.duration - am.duration) < 0.01, "音频片段长度应等于素材长度");
  const v0 = d().visual[0];
  if (cfg.image) steps.check(v0 && a0 && Math.abs(v0.duration - a0.duration) < 0.01, "封面图默认应铺满到声音结束");
  if (v0) report.imageScale = v0.scale;
  report.afterImport = {
    duration: draftDuration(d()),
    materials: d().materials.map((m) => ({ kind: m.kind, name: m.name, duration: m.duration, w: m.width, h: m.height })),
    cues: d().cues.length,
  };

  await steps.step("title", async () => {
    await player.seek(0);
    const button = el("tl-text");
    if (!button) throw new Error("找不到 #tl-text");
    button.click();
    const t = d().texts[0];
    steps.check(t && t.duration === 3 && t.style.y === 0 && t.style.color === "#FFFFFF", "新建文本：画面正中、白字、3 秒");
    if (!t) throw new Error("没有新建出文本");
    store.commit("edit", (dr) => {
      const x = dr.texts.find((y) => y.id === t.id)!;
      x.text = cfg.title ?? "测试标题";
      x.style = structuredClone(dr.subtitleStyle);
      x.duration = draftDuration(dr) - x.start;
    });
    (document.querySelector('#inspector [data-align="top"]') as HTMLElement | null)?.click();
    report.titleStyle = structuredClone(d().texts.find((x) => x.id === t.id)?.style);
  });

  await steps.step("cueListRender", () => {
    cueList.render();
    const rows = document.querySelectorAll("#cue-list li").length;
    report.cueRows = rows;
    steps.check(rows === d().cues.length, "字幕列表行数应等于字幕条数");
  });

  await steps.step("cueOps", async () => {
    const kept = JSON.stringify(d().cues);
    const c5 = d().cues[5];
    const T = c5.text;
    const text5 = () => d().cues.find((c) => c.id === c5.id)?.text;
    setCueText(c5.id, T + "改");
    setCueText(c5.id, T + "改过");
    steps.check(text5() === T + "改过", "改字");
    store.undo();
    steps.check(text5() === T, "连续打字应合成一步撤销");
    store.redo();
    steps.check(text5() === T + "改过", "重做");
    store.undo();

    const n = d().cues.length;
    const c10 = d().cues[10];
    const { start: s, end: e, text: old } = c10;
    const m = (s + e) / 2;
    const part = splitCue(10, m, 2);
    steps.check(part && d().cues.length === n + 1, "拆分后多一条");
    const [x, y] = [d().cues[10], d().cues[11]];
    steps.check(x.end === m && y.start === m, "拆分时间对得上");
    steps.check(x.text + y.text === old.replace(/\s/g, "") || x.text.length === 2, "拆分文字在光标处");
    mergeCueWithNext(10);
    steps.check(d().cues.length === n && d().cues[10].end === e, "合并回来");
    const ins = insertCue(20, 0);
    steps.check(ins && d().cues.length === n + 1, "插入一条");
    store.undo();
    store.undo();
    store.undo();
    steps.check(JSON.stringify(d().cues) === kept, "撤销三步后字幕回到原样");

    (document.querySelector('.tabs button[data-tab="cues"]') as HTMLElement | null)?.click();
    cueList.render();
    cueList.focusCue(d().cues[2].id);
    if (document.activeElement) keyDown(document.activeElement, "ArrowDown");
    steps.check(cueList.focusedId() === d().cues[3].id, "输入框里按 ↓ 跳到下一条");
    (document.activeElement as HTMLElement | null)?.blur();
  });

  report.timelineEdit = await steps.step("timelineEdit", async () => {
    timeline.zoomForProofread();
    const c7 = d().cues[7];
    const T = c7.text;
    const text7 = () => d().cues.find((c) => c.id === c7.id)?.text;
    timeline.editCue(c7.id);
    await sleep(50);
    const ed = document.querySelector(".tl-editor") as HTMLInputElement | null;
    if (!ed) throw new Error("找不到 .tl-editor");
    steps.check(!ed.hidden && document.activeElement === ed && ed.value === T, "双击字幕块后出现编辑框，内容是这条字幕");
    ed.value = T + "改";
    ed.dispatchEvent(new Event("input", { bubbles: true }));
    steps.check(text7() === T + "改", "编辑框里打字直接改到字幕");
    keyDown(ed, "Enter");
    steps.check(ed.value === d().cues[8].text && document.activeElement === ed, "Enter 跳到下一条继续改");
    timeline.editCue(c7.id);
    const mac = document.body.classList.contains("mac");
    keyDown(document, "z", mac ? { meta: true } : { ctrl: true });
    steps.check(text7() === T && ed.value === T, "⌘Z 撤销后编辑框里的字也回去");
    keyDown(ed, "Escape");
    steps.check(ed.hidden, "Esc 关掉编辑框");
    return { pxPerSec: timeline.pxPerSec };
  });

  await steps.step("clipOps", () => {
    const kept = JSON.stringify(d());
    const first = firstAudio();
    const part = splitItem({ kind: "audio", id: first.id }, 100);
    steps.check(part && d().audio.length === 2 && d().audio[1].in === 100, "音频拆分后第二段从素材第 100 秒开始");
    if (!part) throw new Error("拆分失败");
    trimItem(part, "start", 90, "t1");
    const second = d().audio.find((c) => c.id === part.id)!;
    steps.check(Math.abs(second.start - 100) < 1e-6, "裁剪不能盖到前一段");
    moveItem({ kind: "audio", id: first.id }, 5, "m1");
    steps.check(d().audio.find((c) => c.id === first.id)?.start === 0, "移动不能和后一段重叠");
    store.undo();
    store.undo();
    store.undo();
    steps.check(JSON.stringify(d()) === kept, "撤销后时间线回到原样");
  });

  if (cfg.video) {
    await steps.step("videoClip", () => {
      const v = d().visual[0];
      if (v) trimItem({ kind: "visual", id: v.id }, "end", 5, "v1");
      const vm = d().materials.find((m) => m.kind === "video");
      if (!vm) throw new Error("没有录像素材");
      const sel = placeMaterial(vm, 5);
      const clip = sel && d().visual.find((c) => c.id === sel.id);
      steps.check(clip && clip.start === 5 && clip.muted, "录像放在第 5 秒，已有录音时原声默认静音");
      if (!clip) throw new Error("录像没放上时间线");
      store.commit("edit", (dr) => {
        const c = dr.visual.find((x) => x.id === clip.id)!;
        c.muted = false;
        c.volume = 0.5;
      });
      report.videoMaterial = { w: vm.width, h: vm.height, hasAudio: vm.hasAudio, duration: vm.duration };
    });
  }

  await steps.step("saveReload", async () => {
    store.commit("edit", (dr) => {
      dr.name = "自检草稿（已保存）";
    });
    await withDeadline(store.save(), callMs, "save");
    const found = (await listDrafts()).find((x) => x.dir === store.dir);
    steps.check(found, "保存后能在草稿列表里找到");
    const plain = (x: Draft) => JSON.stringify({ ...x, updatedAt: 0 });
    steps.check(found && plain(found.draft) === plain(d()), "读回来的草稿和内存里一致");
    report.draftJsonBytes = JSON.stringify(d()).length;
  });

  report.playback = await steps.step("playback", async () => {
    await player.seek(previewAt);
    const t0 = performance.now();
    void player.play();
    await pollUntil(() => player.time >= previewAt + 0.01, 5000, 5);
    const firstSoundMs = Math.round(performance.now() - t0);
    const a = { t: player.time, at: performance.now() };
    await sleep(1500);
    const b = { t: player.time, at: performance.now() };
    player.pause();
    const rate = (b.t - a.t) / ((b.at - a.at) / 1000);
    const lateChunks = audioEngine.lateStarts;
    const i = cueIndexAt(d().cues, b.t);
    const on = document.querySelector("#cue-list li.on") as HTMLElement | null;
    const highlightOk = i < 0 || on?.dataset.id === d().cues[i].id;
    steps.check(rate > 0.97 && rate < 1.03, `时间线应按正常速度走（实际 ${rate.toFixed(3)} 倍）`);
    steps.check(highlightOk, "播放时字幕列表高亮当前条");
    steps.check(lateChunks === 0, `有 ${lateChunks} 块声音排晚了`);
    return { firstSoundMs, rate, lateChunks, highlightOk };
  });

  report.replay = await steps.step("replay", async () => {
    const cue = d().cues.find((c) => c.start > previewAt && c.end - c.start > 1);
    if (!cue) throw new Error(`第 ${previewAt} 秒以后没有长过 1 秒的字幕`);
    await player.seek(cue.start);
    const t0 = performance.now();
    void player.play(cue.end);
    await pollUntil(() => player.time > cue.start + 0.01, 5000, 5);
    const firstSoundMs = Math.round(performance.now() - t0);
    await pollUntil(() => !player.playing, Math.max(0, 10_000 - (performance.now() - t0)), 20);
    const stoppedAt = player.time - cue.end;
    if (player.playing) player.pause();
    steps.check(Math.abs(stoppedAt) < 0.01, `重听应停在这条结尾（偏 ${stoppedAt.toFixed(3)} 秒）`);
    return { len: cue.end - cue.start, firstSoundMs, stoppedAt };
  });

  report.chunkJoin = await steps.step("chunkJoin", async () => {
    const out = [];
    for (const k of [60, 120, 300]) {
      const [ca, cb] = await Promise.all([audioEngine.load(cfg.audio!, k), audioEngine.load(cfg.audio!, k + 1)]);
      if (!ca || !cb) throw new Error(`第 ${k} 块声音读不出来`);
      const a = ca.buf.getChannelData(0);
      const b = cb.buf.getChannelData(0);
      const o = Math.round((ca.lead + 10 - cb.lead) * 48000);
      const r = chunkLag(a, b, o);
      out.push({ k, lagSamples: r.lag, lagMs: num(r.lag / 48, 2), corr: num(r.corr, 4), corrAt0: num(r.corr0, 4) });
    }
    steps.check(out.every((x) => Math.abs(x.lagSamples) <= 2), `相邻两块对不齐：${JSON.stringify(out)}`);
    return out;
  });

  const X = compareTime(d().cues, exportSeconds);
  report.compareAt = X;
  const { W, H } = frameSize(d().ratio, d().export.res);
  const exportPath = ctx.path("selftest_export.mp4");

  await steps.step("previewFrame", async () => {
    await player.seek(X);
    await sleep(500);
    await writePng(ctx, previewCanvas(W, H, ".stage-media"), "preview.png");
  });

  let intro = false;
  report.export = await steps.step(
    "export",
    async () => {
      const a = firstAudio();
      const split = a ? splitItem({ kind: "audio", id: a.id }, exportSeconds / 2) : null;
      try {
        const job = buildExportJob(d(), exportPath);
        job.duration = Math.min(job.duration, exportSeconds);
        const cover = await saveCover();
        if (cover) {
          URL.revokeObjectURL(cover);
          job.intro = { path: coverPath(), seconds: coverIntroSeconds };
          intro = true;
        }
        report.exportIntro = intro;
        report.exportArgsCount = job.audios.length;
        const r = await withDeadline(exportVideo(job, undefined, { cancelled: false }), exportMs, "exportVideo");
        steps.check(r.code === 0, `ffmpeg 退出码 ${r.code}: ${r.stderrTail}`);
        return { code: r.code, renderMs: r.renderMs, ffmpegMs: r.ffmpegMs, pngCount: r.pngCount, args: r.args.join(" ") };
      } finally {
        if (split) store.undo();
      }
    },
    exportMs + 30_000,
  );

  report.compare = await steps.step(
    "compare",
    async () => {
      const Q = intro ? coverIntroSeconds : 0;
      if (intro) {
        await extractFrame(exportPath, null, ctx.path("export_f0.png"));
        const v = await psnr(ctx.path("export_f0.png"), coverPath());
        report.coverFramePsnr = v;
        steps.check(psnrAbove(v, 25), `成片第一帧应是封面（PSNR ${v}）`);
      }
      await extractFrame(exportPath, X + Q, ctx.path("export_frame.png"));
      const probed = await probe(exportPath);
      const c = exportSeconds / 2;
      const vols = {
        exportBefore: await meanVolume(exportPath, c - 0.3 + Q),
        sourceBefore: await meanVolume(cfg.audio!, c - 0.3),
        exportAfter: await meanVolume(exportPath, c + Q),
        sourceAfter: await meanVolume(cfg.audio!, c),
      };
      steps.check(
        Math.abs(vols.exportBefore - vols.sourceBefore) < 1.5 && Math.abs(vols.exportAfter - vols.sourceAfter) < 1.5,
        "拆成两段的音频导出后和原音频音量一致",
      );
      if (cfg.video) {
        await player.seek(10);
        await sleep(800);
        await writePng(ctx, previewCanvas(W, H, "video.stage-media"), "preview_video.png");
        await extractFrame(exportPath, 10 + Q, ctx.path("export_video.png"));
        const pv = await psnr(ctx.path("export_video.png"), ctx.path("preview_video.png"));
        report.psnrVideo = pv;
        steps.check(psnrAbove(pv, 22), `录像帧预览和导出差太多（PSNR ${pv}）`);
        const m = await tone440(exportPath, 6 + Q);
        const h = await tone440(exportPath, 2 + Q);
        report.tone440 = { withVideo: m, beforeVideo: h };
        steps.check(m - h > 3 && Math.abs(m + 27) < 2, `录像原声没按 50% 混进去（440Hz：${m} vs ${h} dB，应约 -27）`);
      }
      const tail = await ffmpegTail(["-hide_banner", "-i", ctx.path("export_frame.png"), "-i", ctx.path("preview.png"), "-lavfi", "psnr", "-f", "null", "-"]);
      const found = psnrFrom(tail);
      const psnrFull = found === "?" ? tail : found;
      steps.check(
        psnrAbove(psnrFull, 28),
        `预览和导出同一帧 PSNR 应大于 28 dB（封面纹理细，1000k 压缩损失大）（实际 ${psnrFull}）`,
      );
      const duration = Number(probed.format?.duration);
      steps.check(Math.abs(duration - (exportSeconds + Q)) < 0.05, `成片时长应为 ${exportSeconds + Q} 秒`);
      return { psnrFull, duration, streams: (probed.streams ?? []).map((s) => s.codec_type), vols };
    },
    10 * ffmpegMs,
  );

  await steps.step("exportDialog", () => exportDialog(ctx), 600_000);

  await player.seek(previewAt);
  timeline.zoomToFit();
  if (typeof cfg.holdMs === "number") await hold(ctx, cfg.holdMs);
}

async function exportDialog(ctx: RunContext): Promise<void> {
  const { steps, report, cfg } = ctx;
  const d = () => store.draft;
  const kept = JSON.stringify(d().export);
  const outDir = ctx.outDir;
  const dlgDir = ctx.path("selftest_dlg");
  try {
    await openExportDialog();
    steps.check((el<HTMLDialogElement>("dlg-export")?.open ?? false) === true, "导出窗口打开了");
    setControl("ex-name", "selftest_dlg");
    setControl("ex-dir", outDir);
    for (const ext of [".mp4", ".mp3", ".srt", "-封面.jpg"])
      await invoke("remove_file", { path: joinPath(dlgDir, "selftest_dlg" + ext) }).catch(() => {});
    await invoke("remove_empty_dir", { path: dlgDir }).catch(() => {});
    report.exportDialogInfo = el("ex-info")?.textContent ?? "";

    setControl("ex-video", true);
    setControl("ex-audio", false);
    setControl("ex-subs", false);
    el("ex-go")?.click();
    const pct = () => parseFloat(el("ex-pct")?.textContent ?? "") || 0;
    steps.check(await pollUntil(() => pct() >= 2, 120_000, 100), "导出进度动起来了");
    el("ex-cancel")?.click();
    steps.check(await pollUntil(() => shownEl("ex-form"), 20_000, 100), "取消后回到设置页");
    await sleep(300);
    steps.check(!(await exists(joinPath(dlgDir, "selftest_dlg.mp4"))), "取消后删掉写了一半的视频");
    steps.check(!(await exists(dlgDir)), "取消后删掉刚建的空文件夹");

    setControl("ex-video", false);
    setControl("ex-audio", true);
    setControl("ex-afmt", "mp3");
    setControl("ex-subs", true);
    setControl("ex-sfmt", "srt");
    const t0 = performance.now();
    el("ex-go")?.click();
    const done = await pollUntil(() => shownEl("ex-done"), 300_000, 100);
    report.exportAudioMs = Math.round(performance.now() - t0);
    steps.check(
      done && el("ex-done-title")?.textContent === "导出成功",
      `只导音频 + 字幕完成（${el("ex-done-msg")?.textContent ?? ""}）`,
    );
    const mp3 = await probe(joinPath(dlgDir, "selftest_dlg.mp3"));
    const codec = mp3.streams?.[0]?.codec_name;
    report.exportMp3 = { duration: mp3.format?.duration, codec };
    steps.check(
      Math.abs(Number(mp3.format?.duration) - draftDuration(d())) <= 0.2 && codec === "mp3",
      "MP3 时长和时间线一样",
    );
    const srt = await withDeadline(invoke<string>("read_text", { path: joinPath(dlgDir, "selftest_dlg.srt") }), hostCallMs, "read_text").catch(
      () => "",
    );
    steps.check(srt === toSrt(d().cues), "导出的 SRT 和字幕一致");
    el("ex-cancel")?.click();
    steps.check(!el<HTMLDialogElement>("dlg-export")?.open, "点关闭关闭窗口");
  } finally {
    const hevc = buildExportJob(d(), ctx.path("selftest_hevc.mov"));
    hevc.duration = Math.min(hevc.duration, 5);
    hevc.codec = "hevc";
    const r = await withDeadline(exportVideo(hevc, undefined, { cancelled: false }), exportMs, "exportVideo hevc");
    const p = await probe(ctx.path("selftest_hevc.mov"));
    const v = p.streams?.find((s) => s.codec_type === "video");
    report.exportHevc = { code: r.code, codec: v?.codec_name, tag: v?.codec_tag_string };
    steps.check(r.code === 0 && v?.codec_name === "hevc" && v?.codec_tag_string === "hvc1", "HEVC 导出（带 hvc1 标记）");
    if (JSON.stringify(d().export) !== kept)
      store.commit("edit", (dr) => {
        dr.export = JSON.parse(kept);
      });
  }
  void cfg;
}

async function marker(ctx: RunContext, name: string, holdMs: number): Promise<void> {
  await withDeadline(ctx.host.writeText(ctx.path(name), "1"), hostCallMs, `写 ${name}`);
  await sleep(holdMs);
}

function pointer(target: Element, type: string, x: number, y: number): void {
  target.dispatchEvent(
    new PointerEvent(type, {
      bubbles: true,
      cancelable: true,
      pointerId: 1,
      pointerType: "mouse",
      isPrimary: true,
      button: type === "pointermove" ? -1 : 0,
      buttons: type === "pointerup" ? 0 : 1,
      clientX: x,
      clientY: y,
    }),
  );
}

async function hold(ctx: RunContext, holdMs: number): Promise<void> {
  const { steps, report } = ctx;
  const d = () => store.draft;
  await sleep(300);
  try {
    const canvas = document.getElementById("timeline") as HTMLCanvasElement | null;
    if (!canvas) throw new Error("找不到 #timeline");
    await writePng(ctx, canvas, "timeline.png");
  } catch (e) {
    steps.errors.push(`时间线截图失败：${e instanceof Error ? e.message : String(e)}`);
  }
  const inspector = () => document.getElementById("inspector")?.outerHTML ?? "";
  const cue = d().cues.find((c) => c.end > player.time);
  if (cue) select({ kind: "cue", id: cue.id });
  await sleep(100);
  await withDeadline(ctx.host.writeText(ctx.path("inspector_cue.html"), inspector()), hostCallMs, "写 inspector_cue.html");
  const text = d().texts[0];
  if (text) select({ kind: "text", id: text.id });
  await sleep(100);
  await withDeadline(ctx.host.writeText(ctx.path("inspector_text.html"), inspector()), hostCallMs, "写 inspector_text.html");
  const at = cueIndexAt(d().cues, player.time);
  select(at >= 0 ? { kind: "cue", id: d().cues[at].id } : null);
  await marker(ctx, "holding", holdMs);

  await player.seek(3);
  timeline.zoomForProofread();
  await sleep(200);
  const canvas = document.getElementById("timeline") as HTMLCanvasElement | null;
  if (canvas) await writePng(ctx, canvas, "timeline-zoom.png");

  const v = d().visual[0];
  const rect = v && timeline.clipClientRect({ kind: "visual", id: v.id });
  if (v && rect && canvas) {
    pointer(canvas, "pointerdown", rect.right - 1, rect.midY);
    const x = rect.left + 3 * timeline.pxPerSec + 5;
    pointer(canvas, "pointermove", x, rect.midY);
    await sleep(200);
    const clip = d().visual.find((c) => c.id === v.id)!;
    const snapGuide = { guide: timeline.guide, clipEnd: clip.start + clip.duration };
    report.snapGuide = snapGuide;
    steps.check(
      snapGuide.guide === 3 && Math.abs(clip.duration - 3) < 1e-6,
      `拖到播放头附近应吸附并出导线（${JSON.stringify(snapGuide)}）`,
    );
    await marker(ctx, "holding_guide", holdMs);
    pointer(canvas, "pointerup", x, rect.midY);
    steps.check(timeline.guide === null, "松手后导线消失");
    store.undo();
  }

  editCover();
  await sleep(500);
  await marker(ctx, "holding_cover", holdMs);
  (document.querySelector("#dlg-cover [data-close]") as HTMLElement | null)?.click();
  await withDeadline(closeEditor(), callMs, "closeEditor");
  steps.check(await maximisedBecomes(false), "回首页窗口还原");
  await sleep(800);
  report.homeThumbs = [...document.querySelectorAll<HTMLImageElement>(".drafts td.th img")].map((img) => ({
    src: img.src.slice(0, 80),
    complete: img.complete,
    w: img.naturalWidth,
  }));
  report.homeRows = document.querySelectorAll("#draft-rows tr").length;
  await marker(ctx, "holding2", holdMs);
}

export const mainSuite: SuiteDef = {
  name: "main",
  reads: ["image", "audio", "srt", "video"],
  relativeOutDir: false,
  validate(cfg: SelftestConfig) {
    const out: string[] = [];
    for (const key of ["audio", "srt"] as const) if (typeof cfg[key] !== "string") out.push(`自检需要 ${key}`);
    for (const key of ["previewAt", "exportSeconds"] as const) if (typeof cfg[key] !== "number") out.push(`自检需要 ${key}`);
    if (typeof cfg.holdMs === "number" && cfg.holdMs < 0) out.push("holdMs 不能是负数");
    return out;
  },
  deadlineMs: (cfg) => 30 * 60_000 + 4 * Math.max(0, cfg.holdMs ?? 0),

  async body(ctx) {
    ctx.report.startedAt = timeStamp();
    ctx.report.timingsMs = {};
    await run(ctx);
  },

  stepTimed(ctx, name, ms) {
    ((ctx.report.timingsMs ??= {}) as Record<string, number>)[name] = ms;
  },

  async writeReport(ctx) {
    const report = ctx.report;
    report.startedAt ??= timeStamp();
    report.errors = ctx.steps.errors;
    report.finishedAt = timeStamp();
    await withDeadline(ctx.host.writeText(ctx.path("report.json"), reportText(report, 2)), hostCallMs, "写 report.json");
  },

  exitCode: (ctx) => (ctx.steps.failed ? 1 : 0),
};

export function runSelftest(cfg: SelftestConfig, host?: SelftestHost): Promise<number> {
  return driveSuite(mainSuite, cfg, host);
}
