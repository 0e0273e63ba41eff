// Pure helpers of the local drafts browser: folder tree walks, names, times, filters.
// Nothing here touches the page or the host.
import type { FolderTree, LocalDraft, LocalFolder } from "../model/library";
import { baseName, plausibleTrashTime } from "../model/library";

export const dayMs = 86_400_000;
export const trashKeepMs = 30 * dayMs;

/** Days until a trashed draft is purged; never negative, never more than 30 (a clock set back). */
export function trashDaysLeft(deletedAt: number, now = Date.now()): number {
  return Math.min(30, Math.max(0, 30 - Math.floor((now - deletedAt) / dayMs)));
}

/** Trashed drafts old enough to be deleted for good (strictly more than 30 days); never one of unknown time. */
export function purgeable(trash: readonly LocalDraft[], now = Date.now()): LocalDraft[] {
  return trash.filter((d) => {
    const t = plausibleTrashTime(d.trash?.deletedAt, now);
    return t !== null && now - t > trashKeepMs;
  });
}

/** The time cell of a trashed draft. */
export function trashTimeText(deletedAt: number | null, now = Date.now()): string {
  const t = plausibleTrashTime(deletedAt, now);
  return t === null ? "时间未知" : `${trashDaysLeft(t, now)} 天后清除`;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** Row time: today with the time, this year with month and day, else the date alone. */
export function formatHomeTime(ms: number, now = new Date()): string {
  const t = new Date(ms);
  if (!Number.isFinite(t.getTime())) return "";
  const hm = `${two(t.getHours())}:${two(t.getMinutes())}`;
  if (t.getFullYear() === now.getFullYear() && t.getMonth() === now.getMonth() && t.getDate() === now.getDate()) {
    return `今天 ${hm}`;
  }
  if (t.getFullYear() === now.getFullYear()) return `${t.getMonth() + 1}/${two(t.getDate())} ${hm}`;
  return `${t.getFullYear()}/${t.getMonth() + 1}/${two(t.getDate())}`;
}

/** "M月D日", or "M月D日(k)" with the first k ≥ 2 that none of the names taken (the live drafts') is. */
export function defaultDraftName(names: readonly unknown[], now = new Date()): string {
  const base = `${now.getMonth() + 1}月${now.getDate()}日`;
  const taken = new Set(names);
  if (!taken.has(base)) return base;
  for (let k = 2; ; k++) {
    const name = `${base}(${k})`;
    if (!taken.has(name)) return name;
  }
}

/**
 * The folder tree with every folder's parent made safe to walk: a parent that does not exist, or
 * a parent chain that runs into a cycle, puts the folder at the root, so stored data that loops
 * or dangles still shows every folder somewhere.
 */
export class FolderIndex {
  readonly byId = new Map<string, LocalFolder>();
  readonly parent = new Map<string, string | null>();
  readonly list: LocalFolder[];

  constructor(tree: FolderTree) {
    this.list = tree.folders.filter(
      (f): f is LocalFolder => typeof f === "object" && f !== null && typeof f.id === "string" && f.id !== "",
    );
    for (const f of this.list) if (!this.byId.has(f.id)) this.byId.set(f.id, f);
    for (const f of this.byId.values()) {
      const seen = new Set<string>([f.id]);
      let p = typeof f.parentId === "string" ? f.parentId : null;
      let ok = true;
      while (p !== null) {
        const pf = this.byId.get(p);
        if (!pf || seen.has(p)) {
          ok = false;
          break;
        }
        seen.add(p);
        p = typeof pf.parentId === "string" ? pf.parentId : null;
      }
      this.parent.set(f.id, ok ? (f.parentId ?? null) : null);
    }
  }

  has(id: string | null | undefined): boolean {
    return typeof id === "string" && this.byId.has(id);
  }

  parentOf(id: string): string | null {
    return this.parent.get(id) ?? null;
  }

  /** Folders from the root down to `id`. */
  path(id: string | null): LocalFolder[] {
    const out: LocalFolder[] = [];
    const seen = new Set<string>();
    let cur = id;
    while (cur !== null && !seen.has(cur)) {
      const f = this.byId.get(cur);
      if (!f) break;
      seen.add(cur);
      out.unshift(f);
      cur = this.parentOf(cur);
    }
    return out;
  }

  /** The folder's id and every descendant's. */
  subtree(id: string): Set<string> {
    const set = new Set([id]);
    let grew = true;
    while (grew) {
      grew = false;
      for (const f of this.byId.values()) {
        const p = this.parentOf(f.id);
        if (!set.has(f.id) && p !== null && set.has(p)) {
          set.add(f.id);
          grew = true;
        }
      }
    }
    return set;
  }

  children(id: string | null): LocalFolder[] {
    return this.list.filter((f) => this.byId.get(f.id) === f && this.parentOf(f.id) === id);
  }

  /** Folders in stored order, each with its walkable parent. */
  pickable(): Array<{ id: string; name: string; parentId: string | null }> {
    return [...this.byId.values()].map((f) => ({ id: f.id, name: String(f.name ?? ""), parentId: this.parentOf(f.id) }));
  }
}

/** The folder a live draft is filed in; a mapping to a missing folder counts as the root. */
export function draftFolderId(d: LocalDraft, tree: FolderTree, idx: FolderIndex): string | null {
  const id = tree.at[baseName(d.dir)];
  return idx.has(id) ? id : null;
}

/** Drafts in the folder's subtree and the newest of its own and their times. */
export function folderStats(
  folder: LocalFolder,
  live: readonly LocalDraft[],
  tree: FolderTree,
  idx: FolderIndex,
): { n: number; t: number } {
  const sub = idx.subtree(folder.id);
  let n = 0;
  let t = Number(folder.createdAt) || 0;
  for (const d of live) {
    const f = draftFolderId(d, tree, idx);
    if (f !== null && sub.has(f)) {
      n++;
      t = Math.max(t, Number(d.draft.updatedAt) || 0);
    }
  }
  return { n, t };
}

/** Drops `at` entries that name no listed draft folder (live, trashed or unreadable). */
export function prunedTree(tree: FolderTree, names: ReadonlySet<string>): FolderTree {
  const at: Record<string, string> = {};
  for (const [k, v] of Object.entries(tree.at)) if (names.has(k)) at[k] = v;
  return { folders: tree.folders, at };
}

/** Removes a folder: its children and drafts move one level up. */
export function removeFolder(tree: FolderTree, idx: FolderIndex, id: string): FolderTree {
  const parent = idx.parentOf(id);
  const folders = tree.folders
    .filter((f) => f?.id !== id)
    .map((f) => (idx.byId.get(f?.id) === f && idx.parentOf(f.id) === id ? { ...f, parentId: parent } : f));
  const at: Record<string, string> = {};
  for (const [k, v] of Object.entries(tree.at)) {
    if (v !== id) at[k] = v;
    else if (parent !== null) at[k] = parent;
  }
  return { folders, at };
}
