// The draft's cover: the record in the draft, its picture cover.png in the draft folder, and the
// cover dialog of the editor page.
import { clipAt, clipRect, formatTime, frameSize } from "../model/draft";
import { baseName } from "../model/library";
import { store } from "../model/store";
import type { Draft, DraftCover } from "../model/types";
import { player } from "../playback/player";
import { drawStyledText } from "../playback/textrender";
import { invoke, invokeBytes, localFileUrl, openDialog, writeFileBytes } from "../shell/bridge";
import { blackCanvas, encodeFramedPng, encodePng } from "../shell/canvas";
import { element, openModal } from "../shell/modal";
import { joinPath } from "../shell/platformLayer";
import { Latest } from "../shell/current";
import { messageOf } from "../shell/reason";
import { timeline } from "../timeline/timeline";
import { forOpenDraft, showStatus } from "./state";

/** Longest wait for a picture or a video frame of the cover. */
const LOAD_TIMEOUT_MS = 10_000;
const PREVIEW_FONT = "16px -apple-system, 'PingFang SC', 'Microsoft YaHei', sans-serif";

export function coverPath(dir: string = store.dir): string {
  return joinPath(dir, "cover.png");
}

/** An object address of the folder's cover.png, or null when it cannot be read. */
export async function loadCoverUrl(dir: string): Promise<string | null> {
  try {
    const bytes = await invokeBytes("read_file", { path: coverPath(dir) });
    return URL.createObjectURL(new Blob([bytes], { type: "image/png" }));
  } catch {
    return null;
  }
}

function withDeadline<T>(work: (done: (v: T) => void, fail: (e: unknown) => void) => () => void, failure: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let cleanup = () => {};
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(failure));
    }, LOAD_TIMEOUT_MS);
    cleanup = work(
      (v) => {
        clearTimeout(timer);
        cleanup();
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        cleanup();
        reject(e);
      },
    );
  });
}

/** The host's words for a file that cannot be read, without its path, as the user reads them. */
function readCause(e: unknown, path: string): string {
  const text = messageOf(e).replace(path + ": ", "").trim();
  if (/No such file or directory|os error 2\)/i.test(text)) return "文件已经不在了";
  if (/Permission denied|Operation not permitted|os error (13|1)\)/i.test(text)) return "没有读取的权限";
  if (/Is a directory|os error 21\)/i.test(text)) return "这是一个文件夹";
  return text || "原因不明";
}

/** A picture that cannot be made into the cover: its file named, with why. */
function pictureFailure(path: string, cause: string): Error {
  return new Error(`读不了图片「${baseName(path)}」：${cause}`);
}

/**
 * The picture, read whole and decoded before it is drawn. Its own bytes, not the media server's
 * address: the same address in a tile of the materials panel may still be decoding there, and a
 * picture drawn meanwhile comes out empty (an all-black cover).
 */
async function loadImage(path: string): Promise<HTMLImageElement> {
  let bytes: ArrayBuffer;
  try {
    bytes = await withDeadline<ArrayBuffer>((done, fail) => {
      invokeBytes("read_file", { path }).then(done, fail);
      return () => {};
    }, "读取超时");
  } catch (e) {
    throw pictureFailure(path, readCause(e, path));
  }
  if (bytes.byteLength === 0) throw pictureFailure(path, "文件是空的");
  const url = URL.createObjectURL(new Blob([bytes]));
  const notPicture = pictureFailure(path, "不是图片，或者图片已经损坏");
  try {
    return await withDeadline<HTMLImageElement>((done, fail) => {
      const img = new Image();
      img.onload = () => (img.naturalWidth > 0 ? img.decode().then(() => done(img), () => fail(notPicture)) : fail(notPicture));
      img.onerror = () => fail(notPicture);
      img.src = url;
      return () => {
        img.onload = null;
        img.onerror = null;
      };
    }, notPicture.message);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** A video element showing the frame at `at` seconds of the file. */
function loadVideoFrame(path: string, at: number): Promise<HTMLVideoElement> {
  const failure = "读不了视频：" + path;
  return withDeadline<HTMLVideoElement>((done, fail) => {
    const v = document.createElement("video");
    v.muted = true;
    v.preload = "auto";
    v.crossOrigin = "anonymous";
    const onMeta = () => {
      const end = Number.isFinite(v.duration) ? Math.max(0, v.duration - 0.05) : at;
      const t = Math.min(Math.max(0, at), end);
      if (Math.abs(v.currentTime - t) < 1e-3 && v.readyState >= 2) done(v);
      else v.currentTime = t;
    };
    const onSeeked = () => (v.videoWidth > 0 ? done(v) : fail(new Error(failure)));
    const onError = () => fail(new Error(failure));
    v.addEventListener("loadedmetadata", onMeta);
    v.addEventListener("seeked", onSeeked);
    v.addEventListener("error", onError);
    v.src = localFileUrl(path);
    return () => {
      v.removeEventListener("loadedmetadata", onMeta);
      v.removeEventListener("seeked", onSeeked);
      v.removeEventListener("error", onError);
    };
  }, failure);
}

function release(v: HTMLVideoElement): void {
  v.removeAttribute("src");
  v.load();
}

/** Draws `src` whole and centred into a w × h area, black around it. */
export function letterbox(src: { width: number; height: number }, w: number, h: number): { x: number; y: number; w: number; h: number } {
  const s = Math.min(w / src.width, h / src.height);
  const dw = src.width * s;
  const dh = src.height * s;
  return { x: (w - dw) / 2, y: (h - dh) / 2, w: dw, h: dh };
}

/** The draft's cover at its frame size, or null without a cover; rejects when a file cannot be read. */
export async function renderCover(draft: Draft): Promise<HTMLCanvasElement | null> {
  const cover = draft.cover;
  if (!cover) return null;
  const { W, H } = frameSize(draft.ratio, draft.export.res);
  const [canvas, ctx] = blackCanvas(W, H, "画不了封面");
  if (cover.source === "image") {
    const img = await loadImage(cover.path);
    const r = letterbox({ width: img.naturalWidth, height: img.naturalHeight }, W, H);
    ctx.drawImage(img, r.x, r.y, r.w, r.h);
    return canvas;
  }
  const t = cover.time;
  const clip = clipAt(draft.visual, t);
  const m = clip && draft.materials.find((x) => x.id === clip.materialId);
  if (clip && m) {
    const rect = clipRect(m, clip, W, H);
    if (m.kind === "video") {
      const v = await loadVideoFrame(m.path, clip.in + (t - clip.start));
      try {
        ctx.drawImage(v, rect.x, rect.y, rect.w, rect.h);
      } finally {
        release(v);
      }
    } else if (m.kind === "image") {
      const img = await loadImage(m.path);
      ctx.drawImage(img, rect.x, rect.y, rect.w, rect.h);
    }
  }
  for (const item of draft.texts) {
    if (item.text !== "" && item.start <= t && t < item.start + item.duration) {
      drawStyledText(ctx, item.text, item.style, W, H);
    }
  }
  return canvas;
}

/**
 * The draft's cover as a PNG, or null without a cover; rejects when a file cannot be read. A
 * picture's frame is drawn off the page's thread where it can be.
 */
async function coverPng(draft: Draft): Promise<Blob | null> {
  const cover = draft.cover;
  if (cover?.source === "image") {
    const { W, H } = frameSize(draft.ratio, draft.export.res);
    const img = await loadImage(cover.path);
    const r = letterbox({ width: img.naturalWidth, height: img.naturalHeight }, W, H);
    return encodeFramedPng(img, { W, H, ...r }, "封面图编码失败");
  }
  const canvas = await renderCover(draft);
  return canvas && encodePng(canvas, "封面图编码失败");
}

/** The PNG bytes to send: the host cannot take a Blob as a request body. */
async function pngBytes(png: Blob): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await png.arrayBuffer());
}

/** The page's one object address of the cover shown in the timeline. */
let shownUrl: string | null = null;

/** Told whenever the cover shown changes (cover.png written anew, or the cover gone). */
const shownListeners = new Set<() => void>();

export function onCoverShown(listener: () => void): () => void {
  shownListeners.add(listener);
  return () => shownListeners.delete(listener);
}

function showOnTimeline(url: string | null): void {
  if (shownUrl && shownUrl !== url) URL.revokeObjectURL(shownUrl);
  shownUrl = url;
  timeline.setCover(url);
  for (const listener of shownListeners) listener();
}

/** Writes of cover.png run one after another, so an older picture never lands over a newer one. */
let writes: Promise<unknown> = Promise.resolve();

function serial<T>(work: () => Promise<T>): Promise<T> {
  const run = writes.then(work);
  writes = run.catch(() => {});
  return run;
}

async function removeStaleCover(dir: string): Promise<void> {
  await invoke("remove_file", { path: coverPath(dir) }).catch(() => {});
}

/**
 * Renders the open draft's cover into its cover.png and answers an object address of the
 * picture, or null without a cover. When the picture cannot be made, cover.png is removed so
 * that no reader takes an old picture for this cover; the rejection carries the reason.
 */
export async function saveCover(): Promise<string | null> {
  const png = await saveCoverPng();
  return png && URL.createObjectURL(png);
}

/**
 * As `saveCover`, answering the picture itself: the very bytes written to cover.png, for work
 * that must keep this picture whatever later changes of the cover write there.
 */
export async function saveCoverPng(): Promise<Blob | null> {
  const dir = store.dir;
  const draft = store.draft;
  if (!draft.cover) return null;
  try {
    const png = await coverPng(draft);
    if (!png) return null;
    await writeFileBytes(coverPath(dir), await pngBytes(png));
    // Another draft opened meanwhile: the file went to the folder of the draft it belongs to.
    if (store.dir !== dir || store.draft.id !== draft.id) return null;
    return png;
  } catch (e) {
    await removeStaleCover(dir);
    throw e;
  }
}

function errorText(e: unknown): string {
  return messageOf(e);
}

let lastCover = "";

/** The cover's changes, chosen or followed: only the newest one draws and lands. */
const coverTurn = new Latest();

/**
 * The cover record as last made into cover.png, for telling when an undo changed it. A picture's
 * MD5, which an upload notes in the record, changes nothing drawn: drawn again, cover.png would
 * differ by its bytes and be uploaded once more.
 */
function coverSig(d: Draft): string {
  return sigOf(d.cover);
}

function sigOf(c: DraftCover | null | undefined): string {
  if (!c) return "";
  return JSON.stringify(c.source === "image" ? { source: c.source, path: c.path } : c);
}

/**
 * Sets (or with null clears) the open draft's cover. A new cover is drawn and written first; when
 * that fails the record stays as it was and the reason is shown.
 */
export async function applyCover(
  cover: DraftCover | null,
  announce = true,
  wanted: () => boolean = () => true,
  act: (change: () => void) => void = (change) => change(),
): Promise<void> {
  const dir = store.dir;
  // Only the last choice lands, and only on the draft it was made for; the work that asked for
  // it (an import) may be stopped while the picture is made.
  const ticket = coverTurn.start(() => store.opening, () => store.dir, () => store.draft.id);
  const same = () => ticket.current() && wanted();
  let url: string | null = null;
  if (cover) {
    let png: Blob;
    try {
      const made = await coverPng({ ...store.draft, cover });
      if (!made) return;
      png = made;
    } catch (e) {
      // Nothing was written: the record and cover.png still match each other.
      if (same()) showStatus(errorText(e));
      return;
    }
    if (!same()) return;
    try {
      const bytes = await pngBytes(png);
      await serial(() => writeFileBytes(coverPath(dir), bytes));
    } catch (e) {
      if (!same()) return;
      showStatus(errorText(e));
      // A failed write may have left part of a file: draw the cover the record still names.
      await followCover(true);
      return;
    }
    if (!same()) {
      // The picture went to the folder of a draft whose record does not name it (a record
      // that came to name it meanwhile has its picture drawn by followCover).
      if (store.dir !== dir || coverSig(store.draft) !== sigOf(cover)) await removeStaleCover(dir);
      return;
    }
    url = URL.createObjectURL(png);
  }
  // Known before the store tells its listeners, so they do not draw this cover a second time.
  lastCover = cover ? JSON.stringify(cover) : "";
  act(() =>
    store.commit("edit", (d) => {
      if (cover) d.cover = cover;
      else delete d.cover;
    }),
  );
  showOnTimeline(url);
  // Drawn again when it opens: closed, its preview would render the cover a second time.
  if (dialog?.open) void refreshCoverDialog();
  if (announce) showStatus(cover ? "封面已更新" : "已去掉封面");
}

/**
 * After a change of the draft: when its cover record is not the one last drawn (undo, redo, a
 * draft opened), cover.png and the timeline's cover box follow it. `force` draws it anyway.
 */
export async function followCover(force = false): Promise<void> {
  const sig = coverSig(store.draft);
  if (!force && sig === lastCover) return;
  lastCover = sig;
  const ticket = coverTurn.start(() => store.opening, () => store.dir);
  if (!sig) {
    showOnTimeline(null);
    return;
  }
  let url: string | null = null;
  try {
    // A newer change of the cover makes this picture pointless before it is drawn.
    url = await serial(() => (ticket.current() ? saveCover() : Promise.resolve(null)));
  } catch (e) {
    if (ticket.current()) showStatus(errorText(e));
  }
  if (!ticket.current()) {
    if (url) URL.revokeObjectURL(url);
    return;
  }
  showOnTimeline(url);
  if (dialog?.open) void refreshCoverDialog();
}

/** A draft was opened: its cover.png is taken as it is, without drawing it again. */
export function coverOpened(): void {
  lastCover = coverSig(store.draft);
  coverTurn.drop();
}

let dialog: HTMLDialogElement | null = null;
/** The dialog's preview: only the newest drawing is shown. */
const preview = new Latest();

function coverDescription(cover: DraftCover | undefined): string {
  if (!cover) return "";
  if (cover.source === "image") return "图片：" + baseName(cover.path);
  return "时间线 " + formatTime(cover.time, true).slice(0, 10) + " 这一帧";
}

export async function refreshCoverDialog(): Promise<void> {
  const canvas = document.getElementById("cover-preview") as HTMLCanvasElement | null;
  if (!canvas) return;
  const draft = store.draft;
  const ticket = preview.start();
  element<HTMLInputElement>("cover-intro").checked = draft.coverIntro;
  element("cover-desc").textContent = coverDescription(draft.cover);
  const mats = element("cover-mats");
  const buttons: HTMLButtonElement[] = [];
  for (const m of draft.materials) {
    if (m.kind !== "image") continue;
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = `用「${m.name}」`;
    const path = m.path;
    b.addEventListener("click", () => void applyCover({ source: "image", path }));
    buttons.push(b);
  }
  mats.replaceChildren(...buttons);
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  let picture: HTMLCanvasElement | null = null;
  try {
    picture = await renderCover(draft);
  } catch {
    picture = null;
  }
  if (!ticket.current()) return;
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (picture) {
    const r = letterbox(picture, canvas.width, canvas.height);
    ctx.drawImage(picture, r.x, r.y, r.w, r.h);
  } else {
    ctx.fillStyle = "#888";
    ctx.font = PREVIEW_FONT;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText("还没有封面", canvas.width / 2, canvas.height / 2);
  }
}

export function editCover(): void {
  if (!dialog) return;
  player.pause();
  void refreshCoverDialog();
  if (!dialog.open) openModal(dialog, () => {});
}

async function chooseCoverFile(): Promise<void> {
  const ticket = forOpenDraft();
  let path: string | null;
  try {
    path = await openDialog({ filters: [{ name: "图片", extensions: ["png", "jpg", "jpeg", "webp"] }] });
  } catch (e) {
    if (ticket.current()) showStatus(errorText(e));
    return;
  }
  // A picture chosen for a draft left meanwhile is not made the cover of another.
  if (path && ticket.current()) await applyCover({ source: "image", path });
}

export function wireCoverDialog(): void {
  if (dialog) return;
  dialog = element<HTMLDialogElement>("dlg-cover");
  element("cover-frame").addEventListener("click", () => void applyCover({ source: "frame", time: player.time }));
  element("cover-file").addEventListener("click", () => void chooseCoverFile());
  element("cover-remove").addEventListener("click", () => void applyCover(null));
  const intro = element<HTMLInputElement>("cover-intro");
  intro.addEventListener("change", () => {
    const on = intro.checked;
    store.commit("edit", (d) => {
      d.coverIntro = on;
    });
  });
}
