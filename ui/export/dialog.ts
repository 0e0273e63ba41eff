// The export dialog: the settings form kept in the draft, the run and result cards, and the
// badges that show a running or finished export while the dialog is closed. The run itself is
// in ./run.
import "./export.css";
import { draftDuration, exportVideoKbps, frameSize } from "../model/draft";
import { store } from "../model/store";
import type { ExportSettings } from "../model/types";
import { invoke, openDialog, videoDir } from "../shell/bridge";
import { element, openModal, type ModalSession } from "../shell/modal";
import { isWindows } from "../shell/platformLayer";
import { editCover, loadCoverUrl, onCoverShown } from "../editor/cover";
import { isEditorOpen, showStatus } from "../editor/state";
import { Latest, sameAs, type Ticket } from "../shell/current";
import type { CancelToken } from "./job";
import {
  durationText,
  estimateBytes,
  hasHardware,
  isAbsolutePath,
  resLabel,
  sanitizeFileName,
  sizeText,
  type EncoderList,
} from "./names";
import { cancelPressed, escapePressed, hidePressed, revealPressed, runExport } from "./run";

export { sanitizeFileName, durationText, sizeText } from "./names";

export type Mode = "form" | "run" | "done";

/** One export at a time per page: what the dialog, the run and the badges share. */
export const exportState = {
  running: false,
  token: { cancelled: false } as CancelToken,
  finished: [] as string[],
  mode: "form" as Mode,
  fraction: 0,
  /** The host's encoders, once it has answered. */
  encoders: null as EncoderList | null,
  /** The draft whose run or result the dialog shows (mode "run" or "done"), or null. */
  owner: null as { dir: string; name: string } | null,
};

const resolutions = [480, 720, 1080, 1440, 2160];

const markup = `
<div class="exd-title">导出-<span id="ex-title-name"></span></div>
<div class="exd-body">
  <div class="exd-left">
    <div class="exd-cover">
      <img id="ex-cover" alt="" hidden />
      <div id="ex-cover-empty">还没有封面</div>
      <button id="ex-cover-edit" type="button">编辑封面</button>
    </div>
    <label id="ex-intro-row" class="exd-check"><input id="ex-intro" type="checkbox" /> 封面添加至视频片头</label>
    <button id="ex-open-dir" class="exd-link" type="button">打开文件夹</button>
  </div>
  <div class="exd-right">
    <form id="ex-form" onsubmit="return false">
      <div class="exd-row"><span>标题</span><input id="ex-name" type="text" spellcheck="false" /></div>
      <div class="exd-row"><span>导出至</span><div class="exd-dir"><input id="ex-dir" type="text" spellcheck="false" /><button id="ex-dir-pick" type="button" title="选择文件夹">…</button></div></div>
      <div class="exd-row"><span></span><div id="ex-dir-hint" class="exd-hint"></div></div>
      <section class="exd-sec" data-sec="video">
        <header><label class="exd-sw"><input id="ex-video" type="checkbox" /><i></i></label><b>视频导出</b><button class="exd-fold" type="button" title="收起 / 展开">▲</button></header>
        <div class="exd-sec-body">
          <div class="exd-row"><span>分辨率</span><div class="exd-dd"><button id="ex-res-btn" type="button"></button><div id="ex-res-menu" hidden></div>
            <select id="ex-res" hidden><option value="480">480P</option><option value="720">720P</option><option value="1080">1080P</option><option value="1440">2K</option><option value="2160">4K</option></select></div></div>
          <div class="exd-row"><span>格式</span><select id="ex-format"><option value="mp4">MP4</option><option value="mov">MOV</option></select></div>
          <div class="exd-row"><span>帧率</span><select id="ex-fps"><option>24</option><option>25</option><option>30</option><option>50</option><option>60</option></select></div>
          <div class="exd-row"><span>视频码率</span><div class="exd-pair"><select id="ex-bitrate"><option value="lower">更低</option><option value="recommended">推荐</option><option value="higher">更高</option><option value="custom">自定义</option></select><input id="ex-vkbps" type="number" min="100" step="100" /><em>Kbps</em></div></div>
          <div class="exd-row"><span>视频编码</span><select id="ex-codec"><option value="h264">H.264</option><option value="hevc">HEVC（H.265）</option></select></div>
          <div id="ex-hw-row" class="exd-row" title="用 Mac 的硬件编码器（VideoToolbox）。实拍录像这种动得多的画面可以打开试试；讲课视频（静止画面 + 字幕）关着更快、画质更好"><span>硬件加速</span><label class="exd-sw"><input id="ex-hw" type="checkbox" /><i></i></label></div>
          <div class="exd-row"><span>音频质量</span><select id="ex-akbps"><option value="128">AAC 128 kbps</option><option value="192">AAC 192 kbps</option><option value="320">AAC 320 kbps</option></select></div>
          <div class="exd-row"><span>音频采样率</span><select id="ex-arate"><option value="44100">44100 Hz</option><option value="48000">48000 Hz</option></select></div>
          <div class="exd-note">色彩空间：Rec.709 SDR</div>
        </div>
      </section>
      <section class="exd-sec" data-sec="audio">
        <header><label class="exd-sw"><input id="ex-audio" type="checkbox" /><i></i></label><b>音频导出</b><button class="exd-fold" type="button" title="收起 / 展开">▲</button></header>
        <div class="exd-sec-body">
          <div class="exd-row"><span>格式</span><select id="ex-afmt"><option value="mp3">MP3</option><option value="aac">AAC（.m4a）</option><option value="wav">WAV</option></select></div>
          <div id="ex-afile-kbps-row" class="exd-row"><span>比特率</span><select id="ex-afile-kbps"><option value="128">128 kbps</option><option value="192">192 kbps</option><option value="320">320 kbps</option></select></div>
          <div class="exd-row"><span>采样率</span><select id="ex-afile-rate"><option value="44100">44100 Hz</option><option value="48000">48000 Hz</option></select></div>
        </div>
      </section>
      <section class="exd-sec" data-sec="subs">
        <header><label class="exd-sw"><input id="ex-subs" type="checkbox" /><i></i></label><b>字幕导出</b><button class="exd-fold" type="button" title="收起 / 展开">▲</button></header>
        <div class="exd-sec-body">
          <div class="exd-row"><span>格式</span><select id="ex-sfmt"><option value="srt">SRT</option><option value="txt">TXT（只有文字）</option></select></div>
          <div class="exd-note">文字编码：Unicode / UTF-8</div>
        </div>
      </section>
    </form>
    <p id="ex-owner" class="exd-owner" hidden></p>
    <div id="ex-run" class="exd-card" tabindex="-1"><h3 id="ex-run-title">正在导出</h3><dl id="ex-run-info"></dl></div>
    <div id="ex-done" class="exd-card"><h3 id="ex-done-title"></h3><p id="ex-done-msg"></p><ul id="ex-files" hidden></ul></div>
  </div>
</div>
<p id="ex-msg" class="exd-msg" role="alert" hidden></p>
<div class="exd-foot">
  <div id="ex-prog"><span id="ex-pct">0%</span><i class="exd-div"></i><span id="ex-pos">00:00:00</span><div class="exd-track"><div id="ex-bar"></div></div></div>
  <div id="ex-info"></div>
  <span class="grow"></span>
  <button id="ex-cancel" type="button">取消</button>
  <button id="ex-hide" type="button">收起至首页</button>
  <button id="ex-reveal" type="button">打开文件夹</button>
  <button id="ex-go" class="primary" type="button">导出</button>
</div>`;

let dlg: HTMLDialogElement | null = null;
let session: ModalSession | null = null;
let wired = false;

function input(id: string): HTMLInputElement {
  return element<HTMLInputElement>(id);
}
function select(id: string): HTMLSelectElement {
  return element<HTMLSelectElement>(id);
}
function show(id: string, on: boolean): void {
  element(id).hidden = !on;
}

export function isDialogOpen(): boolean {
  return dlg?.open === true;
}

/** Opens the dialog as a modal unless it is open already. */
export function showDialog(): void {
  if (!dlg || dlg.open) return;
  session = openModal(dlg, () => {
    session = null;
    updateBadges();
  });
  showOwner();
  settleFocus();
}

/**
 * A running export's card takes the focus itself: the first button, 取消导出, would end a long
 * run on the next Enter (of a user who came for another draft's 导出 button, say).
 */
function settleFocus(): void {
  if (isDialogOpen() && exportState.mode === "run") element("ex-run").focus();
}

/** Whether the run or result shown belongs to a draft other than the one open in the editor. */
function ownerElsewhere(): boolean {
  const owner = exportState.owner;
  return owner !== null && (owner.dir !== store.dir || !isEditorOpen());
}

/** A run or result of another draft says whose it is. */
function showOwner(): void {
  const line = element("ex-owner");
  const other = exportState.mode !== "form" && ownerElsewhere();
  line.textContent = other ? `草稿「${exportState.owner!.name}」的导出` : "";
  line.hidden = !other;
}

export function closeDialog(): void {
  // An opening still on its way does not show the dialog after this.
  opening.drop();
  session?.close();
  session = null;
  if (dlg?.open) dlg.close();
  updateBadges();
}

// Modes and badges

export function setMode(mode: Mode): void {
  exportState.mode = mode;
  if (mode === "form") exportState.owner = null;
  if (!dlg) return;
  dlg.classList.remove("m-form", "m-run", "m-done");
  dlg.classList.add(`m-${mode}`);
  const form = mode === "form";
  for (const id of ["ex-form", "ex-info", "ex-go", "ex-intro-row", "ex-cover-edit"]) show(id, form);
  for (const id of ["ex-run", "ex-prog", "ex-hide"]) show(id, mode === "run");
  show("ex-done", mode === "done");
  const files = mode === "done" && exportState.finished.length > 0;
  show("ex-reveal", files);
  show("ex-open-dir", files);
  element("ex-cancel").textContent = form ? "取消" : mode === "run" ? "取消导出" : "关闭";
  showOwner();
  settleFocus();
  updateBadges();
}

/**
 * A cancelled run goes back to the form only where the form is still the open draft's; the
 * dialog shown over another draft closes (its 导出 fills the form for that draft).
 */
export function formAfterRun(): void {
  if (!formIsCurrent() || !isEditorOpen()) closeDialog();
  setMode("form");
}

export function updateBadges(): void {
  const { mode, fraction, finished } = exportState;
  const open = isDialogOpen();
  for (const b of document.querySelectorAll<HTMLElement>(".ex-bg")) {
    b.title = "点开看导出进度";
    b.hidden = open || mode === "form";
    b.classList.toggle("bad", mode === "done" && finished.length === 0);
    if (mode === "run") b.textContent = `导出中 ${Math.floor(fraction * 100)}%`;
    else if (mode === "done") b.textContent = element("ex-done-title").textContent ?? "";
  }
}

// The form

function exportName(): string {
  return sanitizeFileName(input("ex-name").value);
}

/** The folder as typed, or null (with the reason shown) when it is not an absolute path. */
export function chosenFolder(): string | null {
  const dir = input("ex-dir").value.trim();
  if (isAbsolutePath(dir, isWindows)) return dir;
  showFormError("导出至要填完整的文件夹路径（从 / 开始）");
  return null;
}

export function currentName(): string {
  return exportName();
}

function showHint(): void {
  const hint = element("ex-dir-hint");
  hint.classList.remove("bad");
  hint.textContent = `会新建文件夹「${exportName()}」，导出的文件都放在里面`;
}

/**
 * A refusal or failure of the run, whole, where the user looks: above the dialog's buttons while
 * it is open (the toast sits behind the modal), in the toast when it is closed.
 */
export function showDialogMessage(text: string): void {
  if (!isDialogOpen()) {
    showStatus(text);
    return;
  }
  const msg = element("ex-msg");
  msg.textContent = text;
  msg.hidden = false;
}

export function clearDialogMessage(): void {
  const msg = element("ex-msg");
  msg.textContent = "";
  msg.hidden = true;
}

/** A refusal about the folder: in the form's hint row and as the dialog's message. */
export function showFormError(text: string): void {
  const hint = element("ex-dir-hint");
  hint.classList.add("bad");
  hint.textContent = text;
  showDialogMessage(text);
}

/** The form's values as settings, with the draft's own values where a field has none. */
export function readForm(cur: ExportSettings): ExportSettings {
  const num = (id: string) => Number(select(id).value);
  const typed = Number(input("ex-vkbps").value);
  const codec = select("ex-codec").value === "hevc" ? "hevc" : "h264";
  const kbps = Number.isFinite(typed) && typed !== 0 && input("ex-vkbps").value.trim() !== "" ? Math.max(100, Math.round(typed)) : cur.videoKbps;
  // With HEVC the switch only shows the hardware lock; the stored choice for H.264 stays.
  const hwShown = codec === "h264" && !input("ex-hw").disabled;
  return {
    ...cur,
    video: input("ex-video").checked,
    res: num("ex-res"),
    format: select("ex-format").value === "mov" ? "mov" : "mp4",
    fps: num("ex-fps"),
    bitrate: select("ex-bitrate").value as ExportSettings["bitrate"],
    videoKbps: kbps,
    codec,
    hwEncode: hwShown ? input("ex-hw").checked : cur.hwEncode,
    audioKbps: num("ex-akbps"),
    audioRate: num("ex-arate"),
    audio: input("ex-audio").checked,
    audioFormat: select("ex-afmt").value as ExportSettings["audioFormat"],
    audioFileKbps: num("ex-afile-kbps"),
    audioFileRate: num("ex-afile-rate"),
    subtitles: input("ex-subs").checked,
    subtitleFormat: select("ex-sfmt").value === "txt" ? "txt" : "srt",
  };
}

function fillForm(e: ExportSettings): void {
  input("ex-video").checked = e.video;
  select("ex-res").value = String(e.res);
  select("ex-format").value = e.format;
  select("ex-fps").value = String(e.fps);
  select("ex-bitrate").value = e.bitrate;
  input("ex-vkbps").value = String(exportVideoKbps(e));
  select("ex-codec").value = e.codec;
  input("ex-hw").checked = e.hwEncode;
  select("ex-akbps").value = String(e.audioKbps);
  select("ex-arate").value = String(e.audioRate);
  input("ex-audio").checked = e.audio;
  select("ex-afmt").value = e.audioFormat;
  select("ex-afile-kbps").value = String(e.audioFileKbps);
  select("ex-afile-rate").value = String(e.audioFileRate);
  input("ex-subs").checked = e.subtitles;
  select("ex-sfmt").value = e.subtitleFormat;
  input("ex-intro").checked = store.draft.coverIntro;
}

/** The draft the form was filled for: its controls write into that draft and no other. */
let formFor: Ticket | null = null;
const formIsCurrent = () => formFor?.current() === true;

function onControlChange(): void {
  if (!formIsCurrent()) return;
  const next = readForm(store.draft.export);
  store.commit("edit", (d) => Object.assign(d.export, next), "export-settings");
  refreshForm();
}

export function refreshForm(): void {
  const e = store.draft.export;
  element("ex-res-btn").textContent = resLabel(e.res);
  const hw = input("ex-hw");
  const hevc = e.codec === "hevc";
  // Where the host has no hardware encoder for the codec the switch can only show off.
  const hwThere = hasHardware(e.codec, exportState.encoders);
  hw.checked = hwThere && (hevc || e.hwEncode);
  hw.disabled = hevc || !hwThere;
  element("ex-hw-row").classList.toggle("dis", hw.disabled);
  const kbps = input("ex-vkbps");
  kbps.disabled = e.bitrate !== "custom";
  if (document.activeElement !== kbps) kbps.value = String(exportVideoKbps(e));
  show("ex-afile-kbps-row", e.audioFormat !== "wav");
  const on = { video: e.video, audio: e.audio, subs: e.subtitles } as Record<string, boolean>;
  for (const sec of document.querySelectorAll<HTMLElement>("#dlg-export .exd-sec")) {
    sec.classList.toggle("off", !on[sec.dataset.sec ?? ""]);
  }
  const d = draftDuration(store.draft);
  const size = estimateBytes(e, d);
  const info = element("ex-info");
  const icon = document.createElement("i");
  icon.className = "exd-film";
  info.replaceChildren(icon, `时长：${durationText(d)}` + (size === null ? "" : ` | 大小：${sizeText(size)}（估计）`));
  element<HTMLButtonElement>("ex-go").disabled = !e.video && !e.audio && !e.subtitles;
}

function buildResMenu(): void {
  const menu = element("ex-res-menu");
  const cur = store.draft.export.res;
  const items = resolutions.map((res) => {
    const b = document.createElement("button");
    b.type = "button";
    b.dataset.res = String(res);
    b.classList.toggle("on", res === cur);
    const label = document.createElement("b");
    label.textContent = resLabel(res);
    const size = document.createElement("small");
    const { W, H } = frameSize(store.draft.ratio, res);
    size.textContent = `${W}*${H}`;
    b.append(label, size);
    b.addEventListener("click", () => {
      select("ex-res").value = String(res);
      closeResMenu();
      onControlChange();
    });
    return b;
  });
  menu.replaceChildren(...items);
}

function closeResMenu(): void {
  element("ex-res-menu").hidden = true;
  element("ex-res-btn").classList.remove("open");
}

const coverRead = new Latest();
let coverUrl: string | null = null;

async function refreshCover(): Promise<void> {
  const dir = store.dir;
  const ticket = coverRead.start(() => store.dir);
  const url = store.draft.cover ? await loadCoverUrl(dir).catch(() => null) : null;
  if (!ticket.current()) {
    if (url) URL.revokeObjectURL(url);
    return;
  }
  if (coverUrl) URL.revokeObjectURL(coverUrl);
  coverUrl = url;
  const img = element<HTMLImageElement>("ex-cover");
  if (url) img.src = `${url}#${Date.now()}`;
  else img.removeAttribute("src");
  img.hidden = !url;
  show("ex-cover-empty", !url);
}

/** Whether `dir` names an existing folder: "dir/." exists only for a folder. */
async function isFolder(dir: string): Promise<boolean> {
  if (!isAbsolutePath(dir, isWindows)) return false;
  const info = await withDeadline(invoke<{ exists: boolean }>("file_info", { path: `${dir.replace(/[\\/]+$/, "")}/.` }), 5000).catch(() => null);
  return info?.exists === true;
}

function withDeadline<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("超时")), ms);
    p.then(
      (v) => (clearTimeout(t), resolve(v)),
      (e) => (clearTimeout(t), reject(e)),
    );
  });
}

async function initialFolder(): Promise<string> {
  const last = store.draft.export.lastDir;
  if (last && (await isFolder(last))) return last;
  return withDeadline(videoDir(), 5000).catch(() => "");
}

function setFolder(dir: string): void {
  const f = input("ex-dir");
  f.value = dir;
  f.title = dir;
}

async function loadEncoders(): Promise<void> {
  if (exportState.encoders) return;
  try {
    exportState.encoders = await withDeadline(invoke<EncoderList>("encoders"), 15000);
    if (exportState.mode === "form" && isDialogOpen()) refreshForm();
  } catch {
    // Without an answer no hardware encoder is shown; the next opening asks again.
  }
}

const opening = new Latest();

/** A frame is asked for to bring the form up to date with the draft. */
let followFrame = 0;
const formShown = () => isDialogOpen() && exportState.mode === "form";

/**
 * The form follows the draft while it is shown: work under way (an import) goes on changing it,
 * and the duration, size and cover shown are what 导出 will export. Once a frame at most.
 */
function followDraft(): void {
  if (followFrame || !formShown()) return;
  followFrame = requestAnimationFrame(() => {
    followFrame = 0;
    if (formShown()) refreshForm();
  });
}

export async function openExportDialog(): Promise<void> {
  if (!dlg) return;
  // A result of another draft gives way to this draft's form; its run, while it goes on, is
  // shown as that draft's, and this draft's form waits until it has ended.
  if (exportState.mode === "done" && !exportState.running && ownerElsewhere()) setMode("form");
  if (exportState.running || exportState.mode !== "form") {
    showDialog();
    updateBadges();
    return;
  }
  if (draftDuration(store.draft) <= 0) {
    showStatus("时间线上还没有东西");
    return;
  }
  const ticket = opening.start(() => store.opening, () => store.dir, () => store.draft.id);
  void loadEncoders();
  const name = store.draft.name;
  element("ex-title-name").textContent = name;
  input("ex-name").value = name;
  const folder = await initialFolder();
  if (!ticket.current()) return;
  setFolder(folder);
  fillForm(store.draft.export);
  formFor = sameAs(() => store.opening, () => store.dir, () => store.draft.id);
  refreshForm();
  showHint();
  clearDialogMessage();
  setMode("form");
  await refreshCover();
  if (!ticket.current()) return;
  showDialog();
  updateBadges();
}

/** Folder chooser starting at the folder shown; cancelling keeps it. */
async function pickDir(): Promise<void> {
  const cur = input("ex-dir").value;
  // Only into the form it was chosen for.
  const ticket = sameAs(() => formFor, formIsCurrent);
  const chosen = await openDialog({ directory: true, title: "选择文件夹", defaultPath: cur }).catch(() => null);
  if (chosen && ticket.current()) {
    setFolder(chosen);
    showHint();
  }
}

/** The module as the self-test reaches it. */
export const exportDialog = { openExportDialog };

export function initExportDialog(): void {
  if (wired) return;
  wired = true;
  dlg = element<HTMLDialogElement>("dlg-export");
  dlg.classList.add("exd");
  // Fixed markup of this module only: no text from a draft or a user goes through here.
  dlg.innerHTML = markup;
  const changeIds = ["ex-video", "ex-res", "ex-format", "ex-fps", "ex-bitrate", "ex-codec", "ex-hw", "ex-akbps", "ex-arate", "ex-audio", "ex-afmt", "ex-afile-kbps", "ex-afile-rate", "ex-subs", "ex-sfmt"];
  for (const id of changeIds) element(id).addEventListener("change", onControlChange);
  element("ex-vkbps").addEventListener("input", onControlChange);
  element("ex-vkbps").addEventListener("blur", () => refreshForm());
  for (const b of dlg.querySelectorAll<HTMLButtonElement>(".exd-fold")) {
    b.addEventListener("click", () => {
      const sec = b.closest(".exd-sec");
      const folded = sec?.classList.toggle("folded") ?? false;
      b.textContent = folded ? "▼" : "▲";
    });
  }
  element("ex-name").addEventListener("input", () => {
    element("ex-title-name").textContent = input("ex-name").value;
    showHint();
  });
  element("ex-dir").addEventListener("input", () => {
    input("ex-dir").title = input("ex-dir").value;
    showHint();
  });
  element("ex-dir-pick").addEventListener("click", () => void pickDir());
  element("ex-intro").addEventListener("change", () => {
    if (!formIsCurrent()) return;
    const on = input("ex-intro").checked;
    store.commit("edit", (d) => {
      d.coverIntro = on;
    });
  });
  element("ex-cover-edit").addEventListener("click", () => editCover());
  document.getElementById("dlg-cover")?.addEventListener("close", () => {
    if (!isDialogOpen()) return;
    input("ex-intro").checked = store.draft.coverIntro;
    void refreshCover();
  });
  element("ex-res-btn").addEventListener("click", () => {
    const menu = element("ex-res-menu");
    if (menu.hidden) buildResMenu();
    menu.hidden = !menu.hidden;
    element("ex-res-btn").classList.toggle("open", !menu.hidden);
  });
  dlg.addEventListener("pointerdown", (e) => {
    if (!(e.target instanceof Element) || !e.target.closest(".exd-dd")) closeResMenu();
  });
  store.on(followDraft);
  // The cover's picture is written after its record when it follows an undo or an import.
  onCoverShown(() => {
    if (formShown()) void refreshCover();
  });
  // Only a form filled for the open draft exports it under the name and folder it shows.
  element("ex-go").addEventListener("click", () => void (formIsCurrent() && runExport()));
  element("ex-cancel").addEventListener("click", cancelPressed);
  element("ex-hide").addEventListener("click", () => void hidePressed());
  element("ex-reveal").addEventListener("click", revealPressed);
  element("ex-open-dir").addEventListener("click", revealPressed);
  dlg.addEventListener("cancel", escapePressed);
  for (const b of document.querySelectorAll<HTMLElement>(".ex-bg")) {
    b.addEventListener("click", () => {
      showDialog();
      updateBadges();
    });
  }
  setMode("form");
}
