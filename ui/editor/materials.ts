// The materials panel: one tile per material of the open draft, drags from a tile onto the
// timeline, and files entering the draft from the import button or a drop on the window.
import { formatBytes, formatTime } from "../model/draft";
import { baseName } from "../model/library";
import { store, type ChangeKind } from "../model/store";
import type { Material, Selection } from "../model/types";
import { MEDIA_EXTS, buildWaveform, extOf, hasSound, importMaterials, placeMaterial } from "../edits/importer";
import { lockedMessage } from "../edits/tracks";
import { currentWindow, HostError, invoke, localFileUrl, openDialog } from "../shell/bridge";
import { fileWork } from "../shell/bulk";
import { element } from "../shell/modal";
import { isTablet } from "../shell/platformLayer";
import { timeline } from "../timeline/timeline";
import { applyCover } from "./cover";
import { forOpenDraft, isEditorOpen, select, showStatus } from "./state";
import { importSrtFile, relinkMaterial } from "./subtitles";

export interface MaterialHooks {
  add(m: Material): void;
  drop(m: Material, x: number, y: number): void;
  remove(m: Material): void;
  relink(m: Material): void;
}

const ICONS: Record<Material["kind"], string> = { audio: "♪", video: "▶", image: "▣", srt: "≡" };
const DRAG_PX = 4;
const EMPTY_TEXT = "还没有素材。点「导入素材」，或者把文件拖进窗口。";

interface Tile {
  el: HTMLElement;
  /** What the tile shows but whether its material is on the timeline. */
  sig: string;
  used: boolean;
  /** What the picture shows: a tile rebuilt for a new name keeps its decoded picture. */
  pictureSig: string;
  img: HTMLImageElement | null;
}

function isUsed(m: Material): boolean {
  const d = store.draft;
  return d.visual.some((c) => c.materialId === m.id) || d.audio.some((c) => c.materialId === m.id);
}

function usedIds(): Set<string> {
  const d = store.draft;
  const ids = new Set<string>();
  for (const c of d.visual) ids.add(c.materialId);
  for (const c of d.audio) ids.add(c.materialId);
  return ids;
}

function button(act: string, text: string, title: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.dataset.act = act;
  b.textContent = text;
  b.title = title;
  return b;
}

/** A tile's picture, or null for the kinds shown by an icon. */
function pictureOf(m: Material, missing: boolean): HTMLImageElement | null {
  if (m.kind !== "image" || missing) return null;
  const img = document.createElement("img");
  img.draggable = false;
  img.loading = "lazy";
  img.decoding = "async";
  img.alt = "";
  img.src = localFileUrl(m.path);
  return img;
}

function usedBadge(): HTMLElement {
  const badge = document.createElement("em");
  badge.textContent = "已添加";
  return badge;
}

/**
 * A tile's material came onto the timeline or left it: only its badge and its remove button
 * change. A tile built anew is laid out and painted anew, once per clip an import places.
 */
function markUsed(tile: HTMLElement, missing: boolean, used: boolean): void {
  const thumb = tile.querySelector(".thumb");
  if (!thumb) return;
  if (!missing) {
    if (used) thumb.firstElementChild?.after(usedBadge());
    else thumb.querySelector(":scope > em")?.remove();
  }
  if (used) thumb.querySelector(':scope > [data-act="del"]')?.remove();
  else thumb.append(button("del", "×", "从素材区移除"));
}

/**
 * New tiles a frame may make: the engine styles, lays out and paints each one in that frame
 * (50 pictures imported at once made one frame of 47–72 ms).
 */
const NEW_TILES_PER_FRAME = 8;

function tileOf(m: Material, missing: boolean, used: boolean, img: HTMLImageElement | null): HTMLElement {
  const tile = document.createElement("div");
  tile.className = m.kind === "srt" ? "mat srt" : "mat";
  tile.dataset.id = m.id;
  tile.title = m.path || "（本机没有这个文件）";
  const thumb = document.createElement("div");
  thumb.className = "thumb";
  if (img) {
    thumb.append(img);
  } else {
    const icon = document.createElement("span");
    icon.className = "icon";
    icon.textContent = ICONS[m.kind] ?? "?";
    thumb.append(icon);
  }
  if (missing) {
    const badge = document.createElement("em");
    badge.className = "bad";
    badge.textContent = "丢失";
    thumb.append(badge);
  } else if (used) {
    thumb.append(usedBadge());
  }
  const dur = document.createElement("span");
  dur.className = "dur";
  dur.textContent = m.kind === "image" || m.kind === "srt" ? "" : formatTime(m.duration);
  thumb.append(dur);
  if (m.kind !== "srt" && !missing) thumb.append(button("add", "＋", "添加到时间线"));
  if (missing) thumb.append(button("relink", "关联", "选本机上的这个文件（如从网盘下载的讲课录像）"));
  if (!used) thumb.append(button("del", "×", "从素材区移除"));
  const name = document.createElement("div");
  name.className = "name";
  name.textContent = m.name;
  const size = document.createElement("div");
  size.className = "muted small";
  size.textContent = formatBytes(m.size);
  tile.append(thumb, name, size);
  return tile;
}

export class MaterialsPanel {
  root: HTMLElement | null = null;
  hooks: MaterialHooks | null = null;
  /** Materials whose file is not on this computer, by the last look at each one's path. */
  readonly missing = new Set<string>();
  private tiles = new Map<string, Tile>();
  /** The path each material's file state was last looked up under. */
  private checked = new Map<string, string>();
  /** The next frame's making of the tiles a render left for later. */
  private moreTiles: Promise<void> | null = null;

  attach(root: HTMLElement, hooks: MaterialHooks): void {
    this.root = root;
    this.hooks = hooks;
    root.addEventListener("pointerdown", (e) => this.onPointerDown(e));
  }

  /** Looks up every material's file afresh (a draft was opened). */
  async check(): Promise<void> {
    this.checked.clear();
    this.missing.clear();
    const ticket = forOpenDraft();
    await this.recheck();
    if (!ticket.current()) return;
    this.showMissing();
    this.render();
  }

  /**
   * Looks up every material's file again, as files come back or go while the program runs
   * (before an export, when the window is back in front). The marks stay as they are until the
   * answers arrive.
   */
  async checkAgain(): Promise<void> {
    this.checked.clear();
    await this.recheck();
  }

  /**
   * Looks up the files of materials that are new or whose path changed since their last look
   * (import, relink, undo, redo) and renders when any was looked up. Answers that come back
   * after another draft was opened are dropped.
   */
  async recheck(): Promise<void> {
    const ticket = forOpenDraft();
    const todo = store.draft.materials.filter((m) => this.checked.get(m.id) !== m.path);
    // A material that now names another file (a relink, or its undo) needs that file's waveform.
    const moved = new Set(todo.filter((m) => this.checked.has(m.id)).map((m) => m.id));
    for (const m of todo) this.checked.set(m.id, m.path);
    if (todo.length === 0) return;
    const gone = await Promise.all(
      todo.map((m) =>
        m.path
          ? fileWork.run(() => withDeadline(invoke<{ exists: boolean }>("file_info", { path: m.path }))).then(
              (info) => !info?.exists,
              // A look the system refused (a folder the user may not open) is no missing file:
              // relinking would not help, and the export names the refusal.
              (e: unknown) => !(e instanceof HostError),
            )
          : Promise.resolve(true),
      ),
    );
    if (!ticket.current()) return;
    todo.forEach((m, i) => {
      // A newer look at another path of this material wins.
      if (this.checked.get(m.id) !== m.path) return;
      if (gone[i]) this.missing.add(m.id);
      else this.missing.delete(m.id);
      if (!gone[i] && moved.has(m.id) && hasSound(m)) rewriteWave(m.id);
    });
    this.showMissing();
    this.render();
  }

  /** Materials whose files were read just now (an import) need no look of their own. */
  seen(materials: Material[]): void {
    for (const m of materials) {
      if (this.checked.has(m.id)) continue;
      this.checked.set(m.id, m.path);
      this.missing.delete(m.id);
    }
    this.showMissing();
  }

  /** The timeline draws the clips of missing files as missing. */
  private showMissing(): void {
    timeline.setMissing(this.missing);
  }

  /**
   * Rebuilds the tile list; tiles whose material did not change are kept with their picture.
   * At most `NEW_TILES_PER_FRAME` tiles are made at once, the rest on the frames after.
   */
  render(): void {
    const root = this.root;
    if (!root) return;
    const materials = store.draft.materials;
    if (materials.length === 0) {
      this.tiles.clear();
      const p = document.createElement("p");
      p.className = "muted empty";
      p.textContent = EMPTY_TEXT;
      root.replaceChildren(p);
      return;
    }
    const used = usedIds();
    const next = new Map<string, Tile>();
    const els: HTMLElement[] = [];
    let made = 0;
    let more = false;
    for (const m of materials) {
      let tile = this.tiles.get(m.id);
      if (!tile && made >= NEW_TILES_PER_FRAME) {
        more = true;
        continue;
      }
      const missing = this.missing.has(m.id);
      const isUsedNow = used.has(m.id);
      const pictureSig = JSON.stringify([m.kind, m.path, missing]);
      const sig = JSON.stringify([pictureSig, m.name, m.size, m.duration]);
      if (!tile || tile.sig !== sig) {
        if (!tile) made++;
        // A new picture element would load and decode the file again, and paint empty meanwhile.
        const img = tile && tile.pictureSig === pictureSig ? tile.img : pictureOf(m, missing);
        tile = { el: tileOf(m, missing, isUsedNow, img), sig, used: isUsedNow, pictureSig, img };
      } else if (tile.used !== isUsedNow) {
        markUsed(tile.el, missing, isUsedNow);
        tile.used = isUsedNow;
      }
      next.set(m.id, tile);
      els.push(tile.el);
    }
    this.tiles = next;
    // Only the tiles that changed or moved are touched: putting back every tile lays out and
    // paints the whole panel again, once per clip placed by an import of many files.
    const keep = new Set(els);
    for (const el of [...root.children]) if (!keep.has(el as HTMLElement)) el.remove();
    els.forEach((el, i) => {
      const at = root.children[i];
      if (at !== el) root.insertBefore(el, at ?? null);
    });
    if (more && !this.moreTiles) {
      this.moreTiles = afterPaint().then(() => {
        this.moreTiles = null;
        this.render();
      });
    }
  }

  /** Resolves once every material of the draft has its tile. */
  async tilesMade(): Promise<void> {
    while (this.moreTiles) await this.moreTiles;
  }

  private onPointerDown(e: PointerEvent): void {
    if (e.button !== 0 || !this.hooks) return;
    const target = e.target as HTMLElement | null;
    const tile = target?.closest<HTMLElement>(".mat");
    if (!tile) return;
    const m = store.draft.materials.find((x) => x.id === tile.dataset.id);
    if (!m) return;
    const act = target?.closest<HTMLElement>("[data-act]")?.dataset.act;
    if (act) {
      if (act === "add") this.hooks.add(m);
      else if (act === "del") this.hooks.remove(m);
      else if (act === "relink") this.hooks.relink(m);
      return;
    }
    if (m.kind === "srt") return;
    // No text selection across the page while a tile is dragged.
    e.preventDefault();
    this.startDrag(m, e);
  }

  private startDrag(m: Material, e: PointerEvent): void {
    const x0 = e.clientX;
    const y0 = e.clientY;
    let ghost: HTMLElement | null = null;
    const place = (ev: PointerEvent) => {
      if (!ghost) return;
      ghost.style.left = `${ev.clientX + 8}px`;
      ghost.style.top = `${ev.clientY + 8}px`;
    };
    const move = (ev: PointerEvent) => {
      if (!ghost && Math.hypot(ev.clientX - x0, ev.clientY - y0) >= DRAG_PX) {
        ghost = document.createElement("div");
        ghost.className = "drag-ghost";
        ghost.textContent = m.name;
        document.body.append(ghost);
      }
      place(ev);
    };
    const end = (ev: PointerEvent, cancelled: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      if (!ghost) return;
      ghost.remove();
      ghost = null;
      if (!cancelled) this.hooks?.drop(m, ev.clientX, ev.clientY);
    };
    const up = (ev: PointerEvent) => end(ev, false);
    const cancel = (ev: PointerEvent) => end(ev, true);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
  }
}

export const materialsPanel = new MaterialsPanel();

/** The material's file changed: its waveform is written from the new file before it is drawn. */
function rewriteWave(id: string): void {
  const ticket = forOpenDraft();
  const turn = timeline.waves.rewrite(id);
  buildWaveform(id).then(
    (written) => {
      if (written !== null && ticket.current()) timeline.waves.rewritten(id, turn);
    },
    () => {
      // A file whose sound cannot be read draws its clips plain rather than with the old sound.
    },
  );
}

function placeAndSelect(m: Material, t?: number): void {
  const sel = placeMaterial(m, t);
  if (sel) select(sel);
  else showStatus(lockedMessage(m.kind === "audio" ? "audio" : "visual"));
}

function reportError(e: unknown): void {
  showStatus(e instanceof Error ? e.message : String(e));
}

export function materialHooks(): MaterialHooks {
  return {
    add: (m) => {
      try {
        placeAndSelect(m);
      } catch (e) {
        reportError(e);
      }
    },
    drop: (m, x, y) => {
      const target = timeline.dropTarget(x, y);
      if (!target) return;
      try {
        placeAndSelect(m, target.t);
      } catch (e) {
        reportError(e);
      }
    },
    remove: (m) => {
      // An import under way places nothing for it from now on.
      removedWhilePlacing?.add(m.id);
      try {
        store.commit("structure", (d) => {
          // Placed after its tile was drawn with ×: a clip may not name a material that is gone.
          if (d.visual.some((c) => c.materialId === m.id) || d.audio.some((c) => c.materialId === m.id)) {
            throw new Error(`「${m.name}」已经放上时间线了，先删掉它的片段再移除`);
          }
          d.materials = d.materials.filter((x) => x.id !== m.id);
        });
      } catch (e) {
        reportError(e);
      }
    },
    relink: (m) => void relinkMaterial(m),
  };
}

const LOOKUP_MS = 10_000;

/** A look at a file that gets no answer counts as a failed one. */
function withDeadline<T>(p: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("主程序没有回应")), LOOKUP_MS);
    p.then(
      (v) => (clearTimeout(t), resolve(v)),
      (e) => (clearTimeout(t), reject(e)),
    );
  });
}

const KIND_ORDER: Record<Material["kind"], number> = { audio: 0, video: 1, image: 2, srt: 3 };

/**
 * Time a frame may spend placing imported clips, before the page paints again: the views'
 * update for the clips placed (the timeline, the stage's new pictures) comes on top of it.
 */
const PLACE_MS = 2;

/** Resolves after the next frame was painted; a window that paints nothing is not waited for long. */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

/** Imports of media run one after another, each one undo step. */
let importQueue: Promise<void> = Promise.resolve();
/**
 * Materials the user removed while the import under way places its clips: it places none for
 * them, nor takes one of them as the cover.
 */
let removedWhilePlacing: Set<string> | null = null;

/**
 * The media part of an import, and the SRT file picked with it, as one undo step with the
 * placements and the automatic cover. An undo, a close or another draft stops it; answers
 * whether it ran to its end.
 */
async function importMedia(paths: string[], dropPoint?: { x: number; y: number }, srt?: string): Promise<boolean> {
  // A close or another draft stops the import under way; those waiting their turn go with it.
  const same = forOpenDraft();
  const turn = importQueue;
  let done!: () => void;
  importQueue = new Promise<void>((r) => (done = r));
  try {
    await turn;
    return same.current() && (await runImport(paths, dropPoint, srt));
  } finally {
    done();
  }
}

async function runImport(paths: string[], dropPoint?: { x: number; y: number }, srt?: string): Promise<boolean> {
  const same = forOpenDraft();
  const work = store.startWork((reason) => {
    if (reason === "undo") showStatus("已撤销这次导入");
  });
  // Completed early (the user edited meanwhile) is not stopped: what is left goes on.
  const alive = () => !work.stopped && same.current();
  const inDraft = (m: Material) => store.draft.materials.some((x) => x.id === m.id);
  try {
    showStatus("正在读取素材…");
    const onProgress = (done: number, total: number) => {
      if (total > 1 && alive()) showStatus(`正在读取素材… ${done}/${total}`);
    };
    const { added, errors } = await importMaterials(paths, () => timeline.reloadWaves(), {
      onProgress,
      work,
      onToolMissing: (text) => {
        if (alive()) showStatus(text);
      },
    });
    if (!alive()) return false;
    materialsPanel.seen(added);
    if (errors.length) showStatus(errors.join("；"));
    else showStatus(`导入了 ${added.length} 个素材`);
    if (added.length && !(await placeImported(added))) return false;
    if (srt) {
      if (!alive()) return false;
      await importSrtFile(srt, work);
    }
    return alive();
  } finally {
    removedWhilePlacing = null;
    work.end();
  }

  /** Places the materials not used yet and sets the automatic cover; false when stopped. */
  async function placeImported(added: Material[]): Promise<boolean> {
    const fresh = added
      .filter((m) => !isUsed(m))
      .map((m, i) => ({ m, i }))
      .sort((a, b) => KIND_ORDER[a.m.kind] - KIND_ORDER[b.m.kind] || a.i - b.i)
      .map((x) => x.m);
    const target = dropPoint ? timeline.dropTarget(dropPoint.x, dropPoint.y) : null;
    const queue = [...fresh];
    const removed = new Set<string>();
    removedWhilePlacing = removed;
    const wanted = (m: Material) => !removed.has(m.id) && inDraft(m);
    let placed: Selection | null = null;
    const placeNext = () => {
      const m = queue.shift();
      // Removed by the user meanwhile: nothing to place.
      if (!m || !wanted(m)) return;
      try {
        const sel = work.act(() => placeMaterial(m, target?.t));
        if (sel) placed = sel;
        else showStatus(lockedMessage(m.kind === "audio" ? "audio" : "visual"));
      } catch (e) {
        reportError(e);
      }
    };
    // The first picture still in the draft, unless the draft has a cover by now.
    const coverPicture = () => (store.draft.cover ? undefined : fresh.find((m) => m.kind === "image" && wanted(m)));
    // An edit of the user's while this runs: the rest is placed at once and the cover's record
    // set (its picture is drawn after, as after an undo), all in the import's step.
    work.finish = () => {
      while (queue.length) placeNext();
      const picture = coverPicture();
      if (picture) work.act(() => store.commit("edit", (d) => void (d.cover = { source: "image", path: picture.path })));
    };
    // Placements and new tiles in one frame are more than a frame's work. The views (the
    // panel's first tiles among them) follow the materials' commit on the next frame.
    await afterPaint();
    await materialsPanel.tilesMade();
    if (!alive()) return false;
    // A few placements a frame, after the frames that show the new tiles: the page keeps
    // painting and taking input however many files came in. Only the last clip placed is
    // selected, once all are placed: the panel would be built for every one selected.
    let until = 0;
    while (queue.length) {
      if (performance.now() >= until) {
        await afterPaint();
        until = performance.now() + PLACE_MS;
      }
      if (!alive()) return false;
      placeNext();
    }
    if (placed) select(placed);
    // Fitted in the frame that shows the last placements: the timeline is drawn once for both.
    if (fresh.length) timeline.zoomToFit();
    if (!coverPicture() || work.completed) return true;
    // Drawn in a frame of its own, not in the last placements'.
    await afterPaint();
    if (!alive()) return false;
    const picture = coverPicture();
    if (picture && !work.completed) {
      const still = () => alive() && !work.completed && wanted(picture);
      await applyCover({ source: "image", path: picture.path }, false, still, (change) => work.act(change));
    }
    return alive();
  }
}

/** Paths that are neither media nor SRT: those that are not there are named apart. */
async function reportOthers(paths: string[]): Promise<void> {
  // Said only in the draft they were dropped on.
  const ticket = forOpenDraft();
  const gone = await Promise.all(
    paths.map((path) =>
      withDeadline(invoke<{ exists: boolean }>("file_info", { path })).then(
        (info) => !info?.exists,
        () => false,
      ),
    ),
  );
  const parts = paths.filter((_, i) => gone[i]).map((path) => "文件不存在：" + baseName(path));
  const unsupported = paths.filter((_, i) => !gone[i]).map(baseName);
  if (unsupported.length) parts.push("不支持的文件：" + unsupported.join("、"));
  if (!ticket.current()) return;
  showStatus(parts.join("；"));
}

/** Imports files into the open draft; `dropPoint` is in CSS pixels of the page. */
export async function importFiles(paths: string[], dropPoint?: { x: number; y: number }): Promise<void> {
  // Files given while no draft is open (a pick answered after its editor closed) go nowhere.
  if (!forOpenDraft().current()) return;
  const srt: string[] = [];
  const media: string[] = [];
  const other: string[] = [];
  const mediaExts: readonly string[] = MEDIA_EXTS;
  for (const p of paths) {
    const ext = extOf(p);
    if (ext === "srt") srt.push(p);
    else if (mediaExts.includes(ext)) media.push(p);
    else other.push(p);
  }
  // Stopped (an undo, a close): the rest of this import is not wanted either.
  if (media.length && !(await importMedia(media, dropPoint, srt[0]))) return;
  if (srt.length && !media.length) await importSrtFile(srt[0]);
  if (other.length) await reportOthers(other);
}

async function chooseAndImport(): Promise<void> {
  // The pick is for the draft the chooser was opened over, only while it is open: never for one
  // opened since, nor into the closed one's files.
  const same = forOpenDraft();
  let paths: string[] | null;
  try {
    paths = await openDialog({
      multiple: true,
      filters: [{ name: "素材", extensions: [...MEDIA_EXTS, "srt", "ttf", "otf"] }],
    });
  } catch (e) {
    if (same.current()) reportError(e);
    return;
  }
  if (paths && paths.length && same.current()) await importFiles(paths);
}

let wired = false;

/** One-time wiring of the panel, its import button and drops of files on the window. */
export function initMaterials(): void {
  if (wired) return;
  wired = true;
  materialsPanel.attach(element("materials"), materialHooks());
  if (!isTablet) element("btn-import").addEventListener("click", () => void chooseAndImport());
  // The host gives the drop point in the page's own (CSS) pixels.
  currentWindow.onFileDrop(({ paths, position }) => {
    if (!isEditorOpen() || !Array.isArray(paths) || paths.length === 0) return;
    const point = position && Number.isFinite(position.x) && Number.isFinite(position.y) ? position : undefined;
    void importFiles(paths, point);
  });
  // A file moved back (or away) while the program was in the background shows when it returns.
  window.addEventListener("focus", () => {
    if (isEditorOpen()) void materialsPanel.checkAgain();
  });
}

/** After a change of the draft: tiles follow, and files of new or moved paths are looked up. */
export function syncMaterials(kind: ChangeKind): void {
  materialsPanel.render();
  // A draft just opened is looked up whole by the editor.
  if (kind !== "load") void materialsPanel.recheck();
}
