// The home page: the local drafts browser with its virtual folders, search, row menus and the
// "最近删除" list. It keeps view state only; every draft and folder change goes through the
// library, and each action ends with a reload that shows what is really on disk.
import "./home.css";
import { loadCoverUrl } from "../editor/cover";
import {
  baseName,
  byTrashTime,
  createDraft,
  deleteDraftForever,
  duplicateDraft,
  readDraft,
  readFolders,
  removeDraftFolder,
  renameDraft,
  restoreDraft,
  toLocalDrafts,
  trashDraft,
  writeFolders,
  type DraftEntry,
  type FolderTree,
  type LocalDraft,
  type LocalFolder,
} from "../model/library";
import { draftDuration, draftProblem, formatBytes, formatTime, newId, usedMaterialBytes } from "../model/draft";
import { invoke, localFileUrl } from "../shell/bridge";
import { Latest, type Ticket } from "../shell/current";
import { confirmDelete, promptText, showAlert } from "../shell/confirm";
import { pickFolder } from "../shell/folderdlg";
import { reasonText, type Access } from "../shell/reason";
import { element, setText } from "../shell/modal";
import { showRowMenu, type RowMenuItem } from "../shell/rowmenu";
import {
  FolderIndex,
  defaultDraftName as nameFor,
  draftFolderId,
  folderStats,
  formatHomeTime,
  prunedTree,
  purgeable,
  removeFolder,
  trashTimeText,
} from "./logic";

type OpenDraft = (entry: LocalDraft) => Promise<void>;

/** What the cloud pages add to the rows once they are wired in; absent, the rows stay local. */
export interface HomeCloudHooks {
  tag?: (d: LocalDraft) => Node | null;
  upload?: (d: LocalDraft, onEnd: () => void) => Promise<void>;
  refresh?: () => Promise<void>;
  /** What the draft's waiting or running transfers do ("上传", "下载"…), or null when none. */
  transfers?: (d: LocalDraft) => string | null;
  /** Stops the draft's transfers and waits for their end; false when one did not stop in time. */
  stopTransfers?: (d: LocalDraft) => Promise<boolean>;
}

/** The question's note when the draft has transfers: deleting stops them first. */
function transferNote(d: LocalDraft): string {
  const what = state.cloud.transfers?.(d);
  return what ? `这个草稿正在${what}，删除会取消这次${what}。\n` : "";
}

/**
 * A draft's folder is removed or trashed only once no transfer writes into it any more: one that
 * went on would write into the trash, or make the folder again after it was deleted.
 */
async function stopTransfersOf(d: LocalDraft): Promise<void> {
  if (state.cloud.stopTransfers && !(await state.cloud.stopTransfers(d))) throw new Error("传输还没停下来，请稍后再试");
}

const state = {
  live: [] as LocalDraft[],
  trash: [] as LocalDraft[],
  tree: { folders: [], at: {} } as FolderTree,
  idx: new FolderIndex({ folders: [], at: {} }),
  /** Set while folders.json could not be read: nothing may write it unasked. */
  foldersError: null as string | null,
  unreadable: 0,
  /** Set while the drafts root could not be listed. */
  listError: null as string | null,
  /**
   * The lists and the tree come from one reload whose reads all succeeded. Until then the tree
   * in memory is not the one on disk, and folders.json is never written from it.
   */
  whole: false,
  /** Folder names of every listed draft folder, the unreadable ones too: their places are kept. */
  known: new Set<string>(),
  current: null as string | null,
  trashView: false,
  open: (async () => {}) as OpenDraft,
  cloud: {} as HomeCloudHooks,
};

export function setHomeCloudHooks(hooks: HomeCloudHooks): void {
  state.cloud = hooks;
  renderHome();
}

function errText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// ---------------------------------------------------------------------------------------------
// Reload

const reloads = new Latest();
let latest: Promise<void> = Promise.resolve();
/** Reloads under way. */
let reading = 0;
const purging = new Set<string>();

/**
 * Reads drafts, trash and folders again, purges old trash and renders. Only the newest reload's
 * reads are used: an older one that finishes late would otherwise put back a folder tree from
 * before a change, and the next save would write that old tree.
 */
export function reloadHome(): Promise<void> {
  const mine = reloads.start();
  reading++;
  const run = doReload(mine).finally(() => reading--);
  latest = run;
  return run;
}

async function doReload(mine: Ticket): Promise<void> {
  const treeSeen = treeVersion;
  const [entries, folders] = await Promise.all([
    invoke<DraftEntry[]>("list_drafts").then(
      (list) => (Array.isArray(list) ? list : Promise.reject(new Error("list_drafts: not a list"))),
      (e: unknown) => {
        // The lists stay as they were and nothing is purged; the page says what failed.
        if (mine.current()) {
          state.listError = errText(e);
          state.whole = false;
          renderHome();
        }
        throw e;
      },
    ),
    readFolders().then(
      (tree) => ({ tree, error: null as string | null }),
      (e: unknown) => ({ tree: null, error: errText(e) }),
    ),
  ]);
  if (!mine.current()) return latest;

  state.listError = null;
  const all = toLocalDrafts(entries);
  state.unreadable = entries.length - all.length;
  const names = new Set(entries.map((e) => baseName(e.dir)));
  // Drafts filed while this listing ran may be missing from it; their places are kept.
  if (treeSeen !== treeVersion) for (const n of state.known) names.add(n);
  state.known = names;
  state.whole = true;
  state.live = all.filter((d) => !d.trash);
  state.trash = all
    .filter((d) => d.trash && !purging.has(d.dir))
    .sort(byTrashTime);
  // A tree written by this page after the read began is newer than what the read found.
  if (treeSeen === treeVersion) {
    state.foldersError = folders.error;
    setTree(folders.tree ?? { folders: [], at: {} });
  }

  const old = purgeable(state.trash);
  if (old.length) {
    const gone = new Set(old.map((d) => d.dir));
    state.trash = state.trash.filter((d) => !gone.has(d.dir));
    for (const d of old) purging.add(d.dir);
    for (const d of old) {
      try {
        await deleteDraftForever(d);
        state.known.delete(baseName(d.dir));
      } catch {
        // The folder stays; the next reload finds it again and retries.
      } finally {
        purging.delete(d.dir);
      }
    }
    if (!mine.current()) return latest;
  }

  if (state.current !== null && !state.idx.has(state.current)) state.current = null;
  dropStaleCovers();
  renderHome();
}

function setTree(tree: FolderTree): void {
  state.tree = tree;
  state.idx = new FolderIndex(tree);
}

/** Reads the lists again after an action; a listing that fails says so in the page's note. */
function showDisk(): Promise<void> {
  return reloadHome().catch(() => {});
}

/** The draft lists as this page last read them (live, trash), and whether it is reading them again; for checks and other pages. */
export function homeState(): { live: readonly LocalDraft[]; trash: readonly LocalDraft[]; tree: FolderTree; reading: boolean } {
  return { live: state.live, trash: state.trash, tree: state.tree, reading: reading > 0 };
}

// ---------------------------------------------------------------------------------------------
// Folder tree writes

/**
 * Whether the folder tree may be written now. After a failed read the file is left alone unless
 * the user, acting on folders, agrees to start a new one; incidental saves are skipped.
 */
async function mayWriteFolders(userAction: boolean): Promise<boolean> {
  if (!state.whole && userAction) {
    // The listing failed (or never ran): one more try before the user is turned away.
    await showDisk();
  }
  if (!state.whole) return false;
  if (state.foldersError === null) return true;
  if (!userAction) return false;
  const ok = await confirmDelete(
    "文件夹信息读不出来",
    `folders.json 读取失败：${state.foldersError}\n继续会用新的文件夹信息替换它，原来的文件夹分类会丢失（草稿本身不受影响）。`,
    "继续",
  );
  if (ok) {
    state.foldersError = null;
    // From here the tree in memory is the one to keep, not what a reload still finds on disk.
    treeVersion++;
    setTree({ folders: [], at: {} });
  }
  return ok;
}

/** folders.json takes one change at a time; each starts from the tree the one before it left. */
let treeChain: Promise<unknown> = Promise.resolve();
/** Counts the trees written: a reload that read folders.json before a write keeps the tree in memory. */
let treeVersion = 0;

/** Why the tree cannot be written now, or null. */
function treeRefusal(): string | null {
  if (!state.whole) return "草稿列表读不出来";
  if (state.foldersError !== null) return "文件夹信息读不出来";
  return null;
}

/**
 * Changes the folder tree and writes it, after every change asked for before it. `change` gets
 * the newest tree and answers the next one, or null to write nothing. Mappings of draft folders
 * that no longer exist are dropped on the way. The page shows the new tree only once it is on
 * disk: a failed write rejects with the host's text and leaves the tree as it was. Without a
 * tree known to be the one on disk nothing is written: `quiet` answers false then, otherwise the
 * refusal rejects.
 */
function changeFolders(
  change: (tree: FolderTree, idx: FolderIndex) => FolderTree | null,
  quiet = false,
): Promise<boolean> {
  const run = treeChain.then(async () => {
    const refused = treeRefusal();
    if (refused !== null) {
      if (quiet) return false;
      throw new Error(refused);
    }
    const next = change(state.tree, state.idx);
    if (!next) return false;
    // A mapping this change adds stays even when the listing has not met its draft yet.
    const added = Object.keys(next.at).filter((k) => !(k in state.tree.at));
    const tree = prunedTree(next, new Set([...state.known, ...added]));
    await writeFolders(tree);
    treeVersion++;
    for (const k of added) state.known.add(k);
    setTree(tree);
    return true;
  });
  treeChain = run.catch(() => {});
  return run;
}

/** Drops mappings of draft folders that no longer exist and writes the tree, when it is known. */
export async function saveFolderTree(): Promise<void> {
  await changeFolders((tree) => tree, true);
}

/** One draft folder filed in a folder (null: the root). */
function filed(name: string, folder: string | null): (tree: FolderTree) => FolderTree {
  return (tree) => {
    const at = { ...tree.at };
    if (folder === null) delete at[name];
    else at[name] = folder;
    return { folders: tree.folders, at };
  };
}

/** The validator of "新建文件夹": null when the folder was made, else why not. */
async function addLocalFolder(name: string, parentId: string | null): Promise<string | null> {
  if (!(await mayWriteFolders(true))) {
    return state.whole ? "没有新建：文件夹信息读不出来" : "没有新建：草稿列表读不出来";
  }
  let clash = false;
  try {
    await changeFolders((tree, idx) => {
      clash = idx.list.some((f) => idx.parentOf(f.id) === parentId && f.name === name);
      if (clash) return null;
      const folder: LocalFolder = { id: newId(), name, parentId, createdAt: Date.now() };
      return { folders: [...tree.folders, folder], at: tree.at };
    });
  } catch (e) {
    return `没有新建：${reasonText(e, "write")}`;
  }
  return clash ? "已经有同名的文件夹了" : null;
}

function pickLocalFolder(initial: string | null, ban?: string): Promise<string | null | undefined> {
  return pickFolder({
    title: "已选 1 项，将其移动到",
    okLabel: "移动到此",
    root: ["本地草稿"],
    folders: () => state.idx.pickable(),
    initial,
    ban: ban ? state.idx.subtree(ban) : undefined,
    recentKey: "vuzoz.recent.local",
    mkdir: (name, parentId) => addLocalFolder(name, parentId),
    prompt: promptText,
  });
}

// ---------------------------------------------------------------------------------------------
// Render

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function searchText(): string {
  return element<HTMLInputElement>("home-search").value.trim();
}

function crumbLink(label: string, target: string, last: boolean): HTMLElement {
  const a = el("a", last ? "crumb last" : "crumb muted", label);
  a.dataset.lgo = target;
  return a;
}

function renderCrumbs(q: string): void {
  const crumbs = element("home-crumbs");
  if (state.trashView) {
    crumbs.replaceChildren(crumbLink("本地草稿", "", false), el("i", "sep", "›"), el("span", "crumb last", "最近删除"));
    return;
  }
  if (q) {
    crumbs.replaceChildren(el("span", "crumb last", `搜索「${q}」`));
    return;
  }
  const path = state.idx.path(state.current);
  const parts: Node[] = [crumbLink("本地草稿", "", path.length === 0)];
  path.forEach((f, i) => parts.push(el("i", "sep", "›"), crumbLink(String(f.name ?? ""), f.id, i === path.length - 1)));
  crumbs.replaceChildren(...parts);
}

function locationText(folderId: string | null): string | null {
  if (folderId === null) return null;
  return ["本地草稿", ...state.idx.path(folderId).map((f) => String(f.name ?? ""))].join(" › ");
}

function cells(
  thumb: Node,
  name: Node[],
  size: Node | string,
  duration: Node | string,
  type: string,
  time: string,
): HTMLTableCellElement[] {
  const th = el("td", "c-th");
  th.append(thumb);
  const nm = el("td", "nm");
  nm.append(...name);
  const c = (v: Node | string, cls: string) => {
    const td = el("td", cls);
    td.append(v);
    return td;
  };
  return [th, nm, c(size, "c-num"), c(duration, "c-num"), c(type, "c-num"), c(time, "c-time")];
}

function nameParts(name: string, extra: Array<Node | null>, location: string | null): Node[] {
  const out: Node[] = [el("span", "name", name)];
  for (const n of extra) if (n) out.push(n);
  if (location) out.push(el("span", "muted small loc", location));
  return out;
}

function folderRow(f: LocalFolder, searching: boolean): HTMLTableRowElement {
  const tr = el("tr", "folder");
  tr.dataset.lfolder = f.id;
  const box = el("span", "c-box");
  box.append(el("i", "ficon"));
  const stats = folderStats(f, state.live, state.tree, state.idx);
  const loc = searching ? locationText(state.idx.parentOf(f.id)) : null;
  tr.append(
    ...cells(
      box,
      nameParts(String(f.name ?? ""), [el("span", "muted count", `${stats.n} 个草稿`)], loc),
      el("span", "muted", "–"),
      el("span", "muted", "–"),
      "文件夹",
      formatHomeTime(stats.t),
    ),
  );
  return tr;
}

/** A thumbnail image; a file that cannot be shown leaves the box empty. */
function thumbImage(): HTMLImageElement {
  const img = el("img");
  img.alt = "";
  img.addEventListener("error", () => img.removeAttribute("src"), { once: true });
  return img;
}

function thumbnail(d: LocalDraft, fromMaterials: boolean): HTMLElement {
  const box = el("span", "c-box draft");
  if (d.draft.cover) {
    const img = thumbImage();
    img.dataset.cover = d.dir;
    box.append(img);
    return box;
  }
  if (fromMaterials) {
    const used = new Set(d.draft.visual.map((c) => c.materialId));
    const m = d.draft.materials.find((x) => x.kind === "image" && used.has(x.id) && x.path);
    if (m) {
      const img = thumbImage();
      img.src = localFileUrl(m.path);
      box.append(img);
    }
  }
  return box;
}

/** A draft whose stored fields have unexpected types still gets a row with its name. */
function safeRow(d: LocalDraft, build: () => HTMLTableRowElement, cls: string): HTMLTableRowElement {
  try {
    return build();
  } catch {
    const tr = el("tr", cls);
    tr.dataset.dir = d.dir;
    const dash = () => el("span", "muted", "–");
    tr.append(...cells(el("span", "c-box draft"), nameParts(String(d.draft.name ?? ""), [], null), dash(), dash(), "草稿", ""));
    return tr;
  }
}

function draftRow(d: LocalDraft, loc: string | null): HTMLTableRowElement {
  return safeRow(d, () => draftRowOf(d, loc), "draft");
}

function draftRowOf(d: LocalDraft, loc: string | null): HTMLTableRowElement {
  const tr = el("tr", "draft");
  tr.dataset.dir = d.dir;
  tr.append(
    ...cells(
      thumbnail(d, true),
      nameParts(String(d.draft.name ?? ""), [state.cloud.tag && d.cloud ? state.cloud.tag(d) : null], loc),
      formatBytes(usedMaterialBytes(d.draft)),
      formatTime(draftDuration(d.draft)),
      "草稿",
      formatHomeTime(d.draft.updatedAt),
    ),
  );
  return tr;
}

function trashRow(d: LocalDraft): HTMLTableRowElement {
  return safeRow(d, () => trashRowOf(d), "draft trashed");
}

function trashRowOf(d: LocalDraft): HTMLTableRowElement {
  const tr = el("tr", "draft trashed");
  tr.dataset.dir = d.dir;
  tr.append(
    ...cells(
      thumbnail(d, false),
      nameParts(String(d.draft.name ?? ""), [], null),
      formatBytes(usedMaterialBytes(d.draft)),
      formatTime(draftDuration(d.draft)),
      "草稿",
      trashTimeText(d.trash!.deletedAt),
    ),
  );
  return tr;
}

function emptyRow(text: string): HTMLTableRowElement {
  const tr = el("tr", "empty");
  const td = el("td", undefined, text);
  td.colSpan = 6;
  tr.append(td);
  return tr;
}

function renderNote(): void {
  const note = element("home-note");
  const lines: string[] = [];
  if (state.listError !== null) lines.push(`草稿列表读不出来：${state.listError}`);
  if (state.foldersError !== null) {
    lines.push("文件夹信息（folders.json）读不出来，所有草稿先显示在「本地草稿」下；这个文件没有改动。");
  }
  if (note.title !== (state.foldersError ?? "")) note.title = state.foldersError ?? "";
  if (state.unreadable > 0) lines.push(`有 ${state.unreadable} 个草稿文件夹读不出来，没有列出，也不会被清除。`);
  setText(note, lines.join("\n"));
  note.hidden = lines.length === 0;
}

/** Draws the current view from the lists in memory. */
export function renderHome(): void {
  const rows = document.getElementById("draft-rows");
  if (!rows) return;
  const trashBtn = element("home-trash");
  trashBtn.classList.toggle("on", state.trashView);
  element("home-mkdir").hidden = state.trashView;
  const timeH = element("home-time-h");
  setText(timeH, state.trashView ? "保留时间" : "最后修改时间");
  timeH.classList.toggle("on", !state.trashView);
  renderNote();

  const q = searchText();
  renderCrumbs(q);
  const out: RowMaker[] = [];
  if (state.trashView) {
    element("home-empty").hidden = true;
    for (const d of state.trash) if (!q || String(d.draft.name).includes(q)) out.push(() => trashRow(d));
    if (!out.length) out.push(() => emptyRow(q ? "没找到。" : "最近删除是空的。删除的草稿在这里放 30 天，可以恢复。"));
  } else {
    const folders = q
      ? state.idx.list.filter((f) => state.idx.byId.get(f.id) === f && String(f.name ?? "").includes(q))
      : state.idx.children(state.current);
    const folderOf = (d: LocalDraft) => draftFolderId(d, state.tree, state.idx);
    const drafts = q
      ? state.live.filter((d) => String(d.draft.name).includes(q))
      : state.live.filter((d) => folderOf(d) === state.current);
    element("home-empty").hidden = state.live.length > 0 || state.idx.list.length > 0;
    for (const f of folders) out.push(() => folderRow(f, !!q));
    for (const d of drafts) out.push(() => draftRow(d, q ? locationText(folderOf(d)) : null));
    if (!out.length && (state.live.length > 0 || state.idx.list.length > 0)) {
      out.push(() => emptyRow(q ? "没找到。" : "这个文件夹是空的。在草稿上点右键「移动到」可以放进来。"));
    }
  }
  table.makers = out;
  table.built = new Map();
  table.first = -1;
  table.last = -1;
  paintRows();
}

// ---------------------------------------------------------------------------------------------
// Rows are made only for the stretch of the list in view (and a margin around it); spacer rows
// stand in for the rest, so a thousand drafts cost no more per keystroke than a screenful.

type RowMaker = () => HTMLTableRowElement;

/** Height of one row: the 40 px thumbnail box, 2 × 8 px padding and the 1 px line. */
const rowHeight = 57;
const margin = 10;

const table = {
  makers: [] as RowMaker[],
  built: new Map<number, HTMLTableRowElement>(),
  first: -1,
  last: -1,
};

function spacer(height: number): HTMLTableRowElement {
  const tr = el("tr", "spacer");
  const td = el("td");
  td.colSpan = 6;
  td.style.height = `${height}px`;
  tr.append(td);
  return tr;
}

function paintRows(): void {
  const rows = document.getElementById("draft-rows");
  if (!rows) return;
  const n = table.makers.length;
  const view = document.getElementById("view-local");
  let top = 0;
  let height = window.innerHeight || 800;
  if (view && view.clientHeight > 0) {
    const offset = rows.getBoundingClientRect().top - view.getBoundingClientRect().top + view.scrollTop;
    top = view.scrollTop - offset;
    height = view.clientHeight;
  }
  const first = Math.max(0, Math.min(n, Math.floor(top / rowHeight) - margin));
  const last = Math.max(first, Math.min(n, Math.ceil((top + height) / rowHeight) + margin));
  if (first === table.first && last === table.last) return;
  table.first = first;
  table.last = last;
  const out: HTMLTableRowElement[] = [];
  const made: HTMLTableRowElement[] = [];
  if (first > 0) out.push(spacer(first * rowHeight));
  for (let i = first; i < last; i++) {
    let tr = table.built.get(i);
    if (!tr) {
      tr = table.makers[i]();
      table.built.set(i, tr);
      made.push(tr);
    }
    out.push(tr);
  }
  if (last < n) out.push(spacer((n - last) * rowHeight));
  // A row being renamed keeps its field; it stays until the rename ends and the list reloads.
  rows.replaceChildren(...out);
  fillCovers(made);
}

let scrollQueued = false;
function onScroll(): void {
  if (scrollQueued) return;
  scrollQueued = true;
  requestAnimationFrame(() => {
    scrollQueued = false;
    paintRows();
  });
}

// ---------------------------------------------------------------------------------------------
// Covers: read once per draft version and kept, so a search keystroke does not read them again.

interface CoverEntry {
  key: number;
  url: Promise<string | null>;
}
const covers = new Map<string, CoverEntry>();
let coverQueue: Array<() => void> = [];
let coversRunning = 0;
const coverParallel = 6;

function queued<T>(job: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve) => {
    const start = () => {
      coversRunning++;
      job()
        .then(resolve, () => resolve(null as T))
        .finally(() => {
          coversRunning--;
          coverQueue.shift()?.();
        });
    };
    if (coversRunning < coverParallel) start();
    else coverQueue.push(start);
  });
}

function coverUrl(d: LocalDraft): Promise<string | null> {
  const key = Number(d.draft.updatedAt) || 0;
  const had = covers.get(d.dir);
  if (had && had.key === key) return had.url;
  if (had) void had.url.then((u) => u && URL.revokeObjectURL(u));
  const url = queued(() => loadCoverUrl(d.dir));
  covers.set(d.dir, { key, url });
  return url;
}

function dropStaleCovers(): void {
  const keep = new Map<string, number>();
  for (const d of [...state.live, ...state.trash]) if (d.draft.cover) keep.set(d.dir, Number(d.draft.updatedAt) || 0);
  for (const [dir, entry] of covers) {
    if (keep.get(dir) === entry.key) continue;
    covers.delete(dir);
    void entry.url.then((u) => u && URL.revokeObjectURL(u));
  }
  coverQueue = coverQueue.slice(); // pending reads of dropped covers still finish; their rows are gone
}

function fillCovers(made: readonly HTMLElement[]): void {
  if (!made.length) return;
  const byDir = new Map<string, LocalDraft>();
  for (const d of state.trashView ? state.trash : state.live) byDir.set(d.dir, d);
  for (const img of made.flatMap((r) => [...r.querySelectorAll<HTMLImageElement>("img[data-cover]")])) {
    const d = byDir.get(img.dataset.cover ?? "");
    if (!d) continue;
    void coverUrl(d).then((url) => {
      if (url && img.isConnected) img.src = url;
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Actions
//
// Every action that fails says what did not happen and why, in a dialog, and the list is read
// again so that it shows what is on disk. What an action made before it failed is removed.

function liveEntry(dir: string | undefined): LocalDraft | undefined {
  return state.live.find((d) => d.dir === dir);
}

function trashEntry(dir: string | undefined): LocalDraft | undefined {
  return state.trash.find((d) => d.dir === dir);
}

function draftName(d: LocalDraft): string {
  return String(d.draft.name ?? "");
}

/**
 * Says that an action failed (`what` did not happen), and shows the list as it is on disk. The
 * actions write, but for opening (a read) and copying (both).
 */
async function failed(title: string, what: string, e: unknown, access: Access = "write"): Promise<void> {
  void showDisk();
  await showAlert(title, `${what}：${reasonText(e, access)}`);
}

/** Runs an action; a failure is said with `title` and `what`. */
async function attempt(title: string, what: string, work: () => Promise<unknown>, access: Access = "write"): Promise<void> {
  try {
    await work();
  } catch (e) {
    await failed(title, what, e, access);
  }
}

/**
 * Replaces the row's name by a field; the edit ends once, by Enter, Escape or leaving it. A
 * commit that fails is said by `onError`; the list is read again in every case.
 */
function inlineRename(
  row: HTMLElement,
  initial: string,
  commit: (name: string) => Promise<void>,
  onError: (e: unknown) => Promise<void>,
): void {
  const name = row.querySelector(".name");
  if (!name) return;
  const input = el("input", "rename");
  input.type = "text";
  input.value = initial;
  name.replaceWith(input);
  input.focus();
  input.select();
  let done = false;
  const finish = async (save: boolean) => {
    if (done) return;
    done = true;
    const value = input.value.trim();
    try {
      if (save && value && value !== initial) await commit(value);
    } catch (e) {
      await onError(e);
      return;
    }
    await showDisk();
  };
  input.addEventListener("keydown", (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === "Enter") {
      e.preventDefault();
      void finish(true);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      void finish(false);
    }
  });
  input.addEventListener("blur", () => void finish(true));
}

/** Names of drafts being made by "开始创作" right now: a second quick click gets the next name. */
const naming = new Set<string>();

export async function newDraftAction(): Promise<void> {
  // A row clicked before (its draft.json still being read) is not opened over the new draft.
  openings.drop();
  const folder = state.current;
  const name = nameFor([...state.live.map((d) => d.draft.name), ...naming]);
  naming.add(name);
  let entry: LocalDraft;
  try {
    entry = await createDraft(name);
    if (folder !== null) {
      try {
        await changeFolders(filed(baseName(entry.dir), folder), true);
      } catch (e) {
        // The draft would show outside the folder it was made in: it is not kept.
        await removeDraftFolder(entry.dir).catch(() => {});
        throw e;
      }
    }
  } catch (e) {
    await failed("新建草稿失败", "没有建成新草稿", e);
    return;
  } finally {
    naming.delete(name);
  }
  await state.open(entry);
}

async function duplicateAction(d: LocalDraft, folder: string | null): Promise<void> {
  const dir = await duplicateDraft(d, `${d.draft.name} 副本`);
  if (folder !== null) {
    try {
      await changeFolders(filed(baseName(dir), folder), true);
    } catch (e) {
      await removeDraftFolder(dir).catch(() => {});
      throw e;
    }
  }
  await showDisk();
}

async function moveAction(d: LocalDraft, folder: string | null): Promise<void> {
  const target = await pickLocalFolder(folder);
  if (target !== undefined && target !== folder && (await mayWriteFolders(true))) {
    await changeFolders(filed(baseName(d.dir), target));
  }
  await showDisk();
}

async function homeRowAction(action: string, d: LocalDraft, row: HTMLElement): Promise<void> {
  const folder = draftFolderId(d, state.tree, state.idx);
  const name = draftName(d);
  switch (action) {
    case "dup":
      return attempt("复制失败", `「${name}」没有复制`, () => duplicateAction(d, folder), "any");
    case "rename":
      inlineRename(
        row,
        name,
        (to) => writingDraft(d.dir, () => renameDraft(d, to)),
        (e) => failed("重命名失败", `「${name}」没有改名`, e),
      );
      return;
    case "move":
      return attempt("移动失败", `「${name}」没有移动，还在原来的位置`, () => moveAction(d, folder));
    case "upload":
      if (state.cloud.upload) {
        await state.cloud.upload(d, () => void reloadHome());
        renderHome();
      }
      return;
    case "del":
      if (await confirmDelete("确认移至最近删除？", `${transferNote(d)}最近删除中的文件会保留 30 天`)) {
        await attempt("删除失败", `「${name}」没有移到最近删除`, async () => {
          await stopTransfersOf(d);
          await trashDraft(d, folder);
          await showDisk();
        });
      }
      return;
  }
}

async function localFolderAction(action: string, f: LocalFolder, row: HTMLElement): Promise<void> {
  const name = String(f.name ?? "");
  switch (action) {
    case "rename":
      inlineRename(
        row,
        name,
        async (to) => {
          if (!(await mayWriteFolders(true))) return;
          await changeFolders((tree, idx) => {
            const parent = idx.parentOf(f.id);
            // A sibling's name is not taken: the folder keeps its own.
            if (idx.list.some((o) => o.id !== f.id && idx.parentOf(o.id) === parent && o.name === to)) return null;
            return { folders: tree.folders.map((o) => (o?.id === f.id ? { ...o, name: to } : o)), at: tree.at };
          });
        },
        (e) => failed("重命名失败", `文件夹「${name}」没有改名`, e),
      );
      return;
    case "move":
      return attempt("移动失败", `文件夹「${name}」没有移动，还在原来的位置`, async () => {
        const parent = state.idx.parentOf(f.id);
        const target = await pickLocalFolder(parent, f.id);
        if (target !== undefined && target !== parent && (await mayWriteFolders(true))) {
          await changeFolders((tree) => ({
            folders: tree.folders.map((o) => (o?.id === f.id ? { ...o, parentId: target } : o)),
            at: tree.at,
          }));
        }
        await showDisk();
      });
    case "del": {
      const { n } = folderStats(f, state.live, state.tree, state.idx);
      const yes = await confirmDelete(
        `确认删除文件夹「${name}」？`,
        n ? `里面的 ${n} 个草稿不会删除，移到上一级。` : "文件夹是空的。",
      );
      if (yes && (await mayWriteFolders(true))) {
        await attempt("删除失败", `文件夹「${name}」没有删除`, async () => {
          await changeFolders((tree, idx) => (idx.has(f.id) ? removeFolder(tree, idx, f.id) : null));
          await showDisk();
        });
      }
      return;
    }
  }
}

async function homeTrashAction(action: string, d: LocalDraft): Promise<void> {
  const name = draftName(d);
  if (action === "restore") {
    await attempt("恢复失败", `「${name}」没有恢复，还在最近删除里`, async () => {
      // Filed first: while trash.json is there the mapping shows nowhere, so a failure between
      // the two leaves nothing half done. A tree that could not be read stays untouched; the
      // draft then shows at the root.
      const target = d.trash?.folderId;
      await changeFolders(
        (tree, idx) => filed(baseName(d.dir), typeof target === "string" && idx.has(target) ? target : null)(tree),
        true,
      );
      await restoreDraft(d);
      await showDisk();
    });
  } else if (action === "del") {
    if (await confirmDelete("确认彻底删除？", `${transferNote(d)}彻底删除后不能恢复（素材文件不会动）。`)) {
      await attempt("删除失败", `「${name}」没有彻底删除`, async () => {
        await stopTransfersOf(d);
        await deleteDraftForever(d);
        state.trash = state.trash.filter((x) => x.dir !== d.dir);
        state.known.delete(baseName(d.dir));
        // Its place in folders.json goes at the next write if this one does not make it.
        await saveFolderTree().catch(() => {});
        await showDisk();
      });
    }
  }
}

const draftMenu: RowMenuItem[] = [
  ["dup", "复制"],
  ["rename", "重命名"],
  ["move", "移动到"],
  ["upload", "上传云空间"],
  ["del", "删除"],
];
const folderMenu: RowMenuItem[] = [
  ["rename", "重命名"],
  ["move", "移动到"],
  ["del", "删除"],
];
const trashMenu: RowMenuItem[] = [
  ["restore", "恢复"],
  ["del", "彻底删除"],
];

/** A failure that no action said itself still reaches the user. */
function logged(p: Promise<unknown>): void {
  p.catch((e: unknown) => {
    console.error("home:", e);
    return failed("操作失败", "没有做完", e);
  });
}

function onRowMenu(e: MouseEvent): void {
  const t = e.target instanceof Element ? e.target : null;
  if (t?.closest("input")) return;
  const row = t?.closest<HTMLElement>("tr[data-dir], tr[data-lfolder]");
  if (!row) return;
  if (state.trashView) {
    const d = trashEntry(row.dataset.dir);
    if (d) showRowMenu(e, row, trashMenu, (a) => logged(homeTrashAction(a, d)));
    else e.preventDefault();
    return;
  }
  if (row.dataset.lfolder !== undefined) {
    const f = state.idx.byId.get(row.dataset.lfolder);
    if (f) showRowMenu(e, row, folderMenu, (a) => logged(localFolderAction(a, f, row)));
    else e.preventDefault();
    return;
  }
  const d = liveEntry(row.dataset.dir);
  if (!d) {
    e.preventDefault();
    return;
  }
  const items = state.cloud.upload ? draftMenu : draftMenu.filter(([a]) => a !== "upload");
  showRowMenu(e, row, items, (a) => logged(homeRowAction(a, d, row)));
}

function onRowClick(e: MouseEvent): void {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || t.closest("input")) return;
  if (state.trashView) return;
  const row = t.closest<HTMLElement>("tr[data-dir], tr[data-lfolder]");
  if (!row) return;
  if (row.dataset.lfolder !== undefined) {
    if (!state.idx.has(row.dataset.lfolder)) return;
    state.current = row.dataset.lfolder;
    element<HTMLInputElement>("home-search").value = "";
    renderHome();
    return;
  }
  const d = liveEntry(row.dataset.dir);
  if (d) void openFromHome(d);
}

const openings = new Latest();

/**
 * Writes of draft.json this page has under way (a rename), by folder: the draft is opened as
 * they leave it. Read before the write, the editor would hold the old name and save it back.
 */
const draftWrites = new Map<string, Promise<void>>();

function writingDraft(dir: string, write: () => Promise<void>): Promise<void> {
  const done = write();
  const ended = done.catch(() => {});
  draftWrites.set(dir, ended);
  void ended.then(() => {
    if (draftWrites.get(dir) === ended) draftWrites.delete(dir);
  });
  return done;
}

/**
 * Opens a draft in the editor, as its draft.json is on disk now: the listed copy may be older
 * (the list is read again after the editor closes, and a click can come before that ends). One
 * whose fields the editor cannot work with is not opened at all; it and any other failure to
 * open are said in a dialog naming the draft, and the home page stays as it was.
 */
async function openFromHome(d: LocalDraft): Promise<void> {
  const name = draftName(d);
  // Another draft clicked while this one's file was read is the one the user wants now.
  const ticket = openings.start();
  let entry: LocalDraft;
  try {
    await draftWrites.get(d.dir);
    entry = { ...d, ...(await readDraft(d.dir)) };
    delete entry.md5; // the listed text's, not this one's
  } catch (e) {
    if (ticket.current()) await failed("打不开草稿", `草稿「${name}」打不开`, e, "read");
    return;
  }
  if (!ticket.current()) return;
  const problem = draftProblem(entry.draft);
  if (problem !== null) {
    await showAlert("打不开草稿", `草稿「${name}」打不开：draft.json 里 ${problem}。文件没有改动。`);
    return;
  }
  try {
    await state.open(entry);
  } catch (e) {
    console.error("home: open", e);
    await showAlert("打不开草稿", `草稿「${name}」打不开：${errText(e)}`);
  }
}

function onCrumb(e: MouseEvent): void {
  const a = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-lgo]") : null;
  if (!a) return;
  e.preventDefault();
  state.trashView = false;
  const id = a.dataset.lgo ?? "";
  state.current = id && state.idx.has(id) ? id : null;
  renderHome();
}

function onNav(b: HTMLElement): void {
  for (const o of document.querySelectorAll<HTMLElement>("#home [data-nav]")) o.classList.toggle("on", o === b);
  const nav = b.dataset.nav;
  element("view-local").hidden = nav !== "local";
  element("view-cloud").hidden = nav !== "cloud";
  if (nav === "cloud") logged(state.cloud.refresh?.() ?? Promise.resolve());
  else void showDisk();
}

/** One-time wiring; `open` opens a draft in the editor and reloads this page when it closes. */
export function initHome(open: OpenDraft): void {
  state.open = open;
  const rows = element("draft-rows");
  rows.addEventListener("click", onRowClick);
  rows.addEventListener("contextmenu", onRowMenu);
  element("home-search").addEventListener("input", () => renderHome());
  element("view-local").addEventListener("scroll", onScroll, { passive: true });
  window.addEventListener("resize", onScroll);
  element("home-crumbs").addEventListener("click", onCrumb);
  element("home-trash").addEventListener("click", () => {
    state.trashView = !state.trashView;
    element<HTMLInputElement>("home-search").value = "";
    renderHome();
  });
  element("home-mkdir").addEventListener("click", () =>
    logged(
      (async () => {
        const parent = state.current;
        await promptText("新建文件夹", "", (name) => addLocalFolder(name, parent));
        await showDisk();
      })(),
    ),
  );
  element("btn-new").addEventListener("click", () => logged(newDraftAction()));
  for (const b of document.querySelectorAll<HTMLElement>("#home [data-nav]")) {
    b.addEventListener("click", () => onNav(b));
  }
}
