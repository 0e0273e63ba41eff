// The local drafts: one folder per draft under the drafts root, listed, created, copied, renamed,
// trashed and removed through the host. No state but the drafts root's path; every call reads
// the disk again.
import { invoke } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { newDraft, newId, normalizeDraft } from "./draft";
import { md5Hex, md5Pattern } from "./md5";
import type { CloudLink, Draft } from "./types";
import type { DraftEntry, FileInfo } from "../shell/commands";

export type { DraftEntry };

/**
 * Content of trash.json: its presence puts the draft in the local trash. As listed, `deletedAt`
 * is null when the stored time is no plausible moment: such a draft is never purged by itself.
 */
export interface TrashMark {
  deletedAt: number | null;
  folderId: string | null;
}

export interface LocalFolder {
  id: string;
  name: string;
  parentId: string | null;
  createdAt: number;
}

/** Content of folders.json: the virtual folders and, per draft folder name, the folder it is filed in. */
export interface FolderTree {
  folders: LocalFolder[];
  at: Record<string, string>;
}

export interface LocalDraft {
  dir: string;
  draft: Draft;
  mtime: number;
  cloud?: CloudLink;
  trash?: TrashMark;
  /** MD5 of draft.json as listed; set for drafts linked to the cloud (`needsSync` compares it). */
  md5?: string;
}

let root: Promise<string> | undefined;

/** The drafts root, asked of the host once per page run. */
export function draftsRoot(): Promise<string> {
  root ??= invoke<string>("drafts_root").catch((e: unknown) => {
    root = undefined; // a failure is not cached: the next call asks again
    throw e;
  });
  return root;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** Last path component, splitting at both separators. */
export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? "";
}

const intoDraftFolder = /[\\/]drafts[\\/]([^\\/]+)[\\/](.+)$/s;

/**
 * A path into a draft folder of the same name, possibly made on another machine or under another
 * data folder, re-pointed into `dir`; any other path unchanged.
 */
export function relocatePath(path: string, dir: string): string {
  if (!path) return path;
  const m = intoDraftFolder.exec(path);
  if (!m || m[1] !== baseName(dir)) return path;
  return joinPath(dir, ...m[2].split(/[\\/]/).filter(Boolean));
}

function mapPaths(draft: Draft, fn: (path: string) => string): void {
  for (const m of draft.materials) if (m.path) m.path = fn(m.path);
  if (draft.cover?.source === "image" && draft.cover.path) draft.cover.path = fn(draft.cover.path);
}

function parseCloud(text: string | null): CloudLink | undefined {
  if (!text) return undefined;
  try {
    const link: unknown = JSON.parse(text);
    return isObject(link) && link.spaceId ? (link as unknown as CloudLink) : undefined;
  } catch {
    return undefined; // an unreadable link is no link
  }
}

/** Earliest trash time taken as real: no draft of this program was trashed before it. */
const earliestTrashTime = Date.UTC(2020, 0, 1);
const dayMs = 86_400_000;

/**
 * A trash time that can be trusted: a number of ms from 2020 on, at most a day ahead of the
 * clock. A time in seconds, a future one or a text would have the purge delete a draft, media
 * included, at once or never; such a time counts as unknown.
 */
export function plausibleTrashTime(t: unknown, now = Date.now()): number | null {
  if (typeof t !== "number" || !Number.isFinite(t)) return null;
  return t >= earliestTrashTime && t <= now + dayMs ? t : null;
}

function parseTrash(text: string | null, now: number): TrashMark | undefined {
  if (!text) return undefined;
  let stored: unknown = {};
  try {
    stored = JSON.parse(text);
  } catch {
    // A damaged mark still marks the draft as trashed, at an unknown time.
  }
  const mark: TrashMark = { deletedAt: null, folderId: null, ...(isObject(stored) ? stored : {}) };
  mark.deletedAt = plausibleTrashTime(mark.deletedAt, now);
  return mark;
}

const newestFirst = (a: number, b: number) => (Number(b) || 0) - (Number(a) || 0);

/** Trashed drafts newest first; those of unknown time after them, in the order given. */
export function byTrashTime(a: LocalDraft, b: LocalDraft): number {
  const ta = a.trash?.deletedAt ?? null;
  const tb = b.trash?.deletedAt ?? null;
  if (ta === null || tb === null) return (ta === null ? 1 : 0) - (tb === null ? 1 : 0);
  return tb - ta;
}

/** The linked drafts' texts of the last listing with their MD5, so an unchanged one is not hashed again. */
let listedDigests = new Map<string, { json: string; md5: string }>();

/** A draft.json text as the page uses it: normalised, its paths re-pointed into `dir`; throws when it is no draft. */
export function parseDraft(json: string, dir: string): Draft {
  const draft = normalizeDraft(JSON.parse(json));
  mapPaths(draft, (p) => relocatePath(p, dir));
  return draft;
}

/** The host's listing as local drafts, newest `updatedAt` first; unreadable drafts are left out. */
export function toLocalDrafts(entries: readonly DraftEntry[], now = Date.now()): LocalDraft[] {
  const out: LocalDraft[] = [];
  const digests = new Map<string, { json: string; md5: string }>();
  for (const e of entries) {
    if (typeof e.json !== "string") continue; // the host could not read draft.json
    let draft: Draft;
    try {
      draft = parseDraft(e.json, e.dir);
    } catch {
      continue; // not a readable draft: its folder stays on disk, unlisted
    }
    const item: LocalDraft = { dir: e.dir, draft, mtime: e.mtime_ms };
    const cloud = parseCloud(e.cloud);
    if (cloud) {
      item.cloud = cloud;
      const had = listedDigests.get(e.dir);
      item.md5 = had && had.json === e.json ? had.md5 : md5Hex(e.json);
      digests.set(e.dir, { json: e.json, md5: item.md5 });
    }
    const trash = parseTrash(e.trash, now);
    if (trash) item.trash = trash;
    out.push(item);
  }
  listedDigests = digests;
  // Array sort is stable: equal times keep the host's order.
  return out.sort((a, b) => newestFirst(a.draft.updatedAt, b.draft.updatedAt));
}

async function loadEntries(): Promise<LocalDraft[]> {
  return toLocalDrafts(await invoke<DraftEntry[]>("list_drafts"));
}

export async function listDrafts(): Promise<LocalDraft[]> {
  return (await loadEntries()).filter((d) => !d.trash);
}

export async function listTrash(): Promise<LocalDraft[]> {
  const trashed = (await loadEntries()).filter((d) => d.trash);
  return trashed.sort(byTrashTime);
}

function writeJson(path: string, value: unknown): Promise<unknown> {
  return invoke("write_text_atomic", { path, content: JSON.stringify(value) });
}

export async function writeDraft(dir: string, draft: Draft): Promise<void> {
  await writeJson(joinPath(dir, "draft.json"), draft);
}

/**
 * The draft as its draft.json is on disk now. A listed copy may be older than the file (the
 * editor saved since the list was read, an undo left the listed object behind), so whatever
 * opens, renames or copies a draft starts from here.
 */
export async function readDraft(dir: string): Promise<{ dir: string; draft: Draft; mtime: number }> {
  const path = joinPath(dir, "draft.json");
  const [text, info] = await Promise.all([invoke<string>("read_text", { path }), invoke<FileInfo>("file_info", { path })]);
  let draft: Draft;
  try {
    draft = parseDraft(text, dir);
  } catch (e) {
    throw new Error(`${path}: ${e instanceof Error ? e.message : String(e)}`);
  }
  return { dir, draft, mtime: info.mtime_ms };
}

/** Removes a draft folder this page has just begun and could not finish; a failure leaves it. */
function dropUnfinished(dir: string): Promise<void> {
  return removeDraftFolder(dir).catch(() => {});
}

/** A new draft in a new folder; a draft.json that cannot be written leaves no folder behind. */
export async function createDraft(name: string): Promise<LocalDraft> {
  const draft = newDraft(name);
  const dir = joinPath(await draftsRoot(), draft.id);
  try {
    await writeDraft(dir, draft);
  } catch (e) {
    await dropUnfinished(dir);
    throw e;
  }
  return { dir, draft, mtime: draft.updatedAt };
}

/**
 * Copies the draft folder under a new id, from its draft.json as it is on disk now; answers the
 * copy's folder. The host gives the copy this draft.json and drops the cloud link before the
 * folder takes its name, so neither a failure nor a crash leaves a second draft with the
 * source's id, name or cloud work.
 */
export async function duplicateDraft(d: LocalDraft, name: string): Promise<string> {
  const id = newId();
  const dir = joinPath(await draftsRoot(), id);
  const source = parseDraft(await invoke<string>("read_text", { path: joinPath(d.dir, "draft.json") }), d.dir);
  const t = Date.now();
  const copy: Draft = { ...source, id, name, createdAt: t, updatedAt: t };
  // Media fetched into the source folder is copied along; the copy uses its own files, so it
  // survives the source being deleted.
  mapPaths(copy, (p) => {
    for (const sep of ["/", "\\"]) if (p.startsWith(d.dir + sep)) return dir + p.slice(d.dir.length);
    return p;
  });
  await invoke("copy_draft", { src: d.dir, dst: dir, draft: JSON.stringify(copy) });
  return dir;
}

/** Renames the draft as it is on disk now: a listed copy may be older than the file. */
export async function renameDraft(d: LocalDraft, name: string): Promise<void> {
  const { draft } = await readDraft(d.dir);
  await writeDraft(d.dir, { ...draft, name, updatedAt: Date.now() });
}

export async function trashDraft(d: LocalDraft, folderId: string | null): Promise<void> {
  const mark: TrashMark = { deletedAt: Date.now(), folderId };
  await writeJson(joinPath(d.dir, "trash.json"), mark);
}

export async function restoreDraft(d: LocalDraft): Promise<void> {
  await invoke("remove_in_drafts", { path: joinPath(d.dir, "trash.json") });
}

export async function deleteDraftForever(d: LocalDraft): Promise<void> {
  await removeDraftFolder(d.dir);
}

/** Removes a draft folder and everything in it. */
export async function removeDraftFolder(dir: string): Promise<void> {
  await invoke("remove_draft", { dir });
}

/**
 * The virtual folders. A missing (or empty) folders.json is the empty tree; any other failure
 * rejects, so that the caller cannot save an empty tree over folders it merely failed to read.
 */
export async function readFolders(): Promise<FolderTree> {
  const path = joinPath(await draftsRoot(), "folders.json");
  let text: string;
  try {
    text = await invoke<string>("read_text", { path });
  } catch (e) {
    if (!(await invoke<FileInfo>("file_info", { path })).exists) return { folders: [], at: {} };
    throw e;
  }
  if (!text.trim()) return { folders: [], at: {} };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch (e) {
    throw new Error(`${path}: ${e instanceof Error ? e.message : String(e)}`);
  }
  const tree = isObject(stored) ? stored : {};
  return {
    folders: Array.isArray(tree.folders) ? (tree.folders as LocalFolder[]) : [],
    at: isObject(tree.at) ? (tree.at as Record<string, string>) : {},
  };
}

export async function writeFolders(tree: FolderTree): Promise<void> {
  await writeJson(joinPath(await draftsRoot(), "folders.json"), tree);
}

/**
 * Linked to the cloud and changed since the last sync (or never committed): its draft.json is no
 * longer the one the last upload or download left, whatever the clock said at either time. A
 * link without that file's MD5 (written by an older version) counts anything but the very save
 * it synced as changed, so that no edit is taken for synced.
 */
export function needsSync(d: LocalDraft): boolean {
  if (!d.cloud) return false;
  if (d.cloud.version === 0) return true;
  const synced = d.cloud.draftMd5;
  if (typeof synced !== "string" || !md5Pattern.test(synced)) return d.draft.updatedAt !== d.cloud.syncedAt;
  return d.md5 !== synced;
}

/** Writes the link, or removes cloud.json for null. */
export async function writeCloudLink(dir: string, link: CloudLink | null): Promise<void> {
  const path = joinPath(dir, "cloud.json");
  if (link) await writeJson(path, link);
  else await invoke("remove_in_drafts", { path });
}
