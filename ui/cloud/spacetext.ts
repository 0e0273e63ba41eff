// The bottom of the space page: texts, sizes, times and folder walks that every part of the page
// uses. Nothing here holds state or imports any part of the page.
import type { CloudFolder, Work } from "./api";
import { formatCloudTime } from "./sync";
import { icon } from "../shell/icon";

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function textLength(text: string): number {
  return [...text].length;
}

export function formatSize(bytes: number): string {
  const b = Number.isFinite(bytes) ? bytes : 0;
  if (b >= 2 ** 30) {
    const x = b / 2 ** 30;
    return `${x >= 100 ? Math.round(x) : String(Math.round(x * 10) / 10)} GB`;
  }
  if (b >= 2 ** 20) return `${Math.round(b / 2 ** 20)} MB`;
  return `${Math.max(0, Math.round(b / 1024))} KB`;
}

/** A service time as milliseconds, or null when it cannot be read. */
export function timeOf(t: unknown): number | null {
  if (typeof t !== "string" && typeof t !== "number") return null;
  const ms = typeof t === "number" ? t : Date.parse(t);
  return Number.isFinite(ms) ? ms : null;
}

/** A service time for the table; one that cannot be read shows as unknown, never as NaN. */
export function cloudTimeText(t: unknown): string {
  const ms = timeOf(t);
  return ms === null ? "时间未知" : formatCloudTime(ms);
}

export function capPercent(used: number, quota: number): number {
  return quota > 0 ? Math.min(100, (used / quota) * 100) : 0;
}

export const peopleIcon = () => icon("M7 9a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z", "M2.5 16a4.5 4.5 0 0 1 9 0", "M13 9a2.2 2.2 0 1 0 0-4.4", "M13.5 11.5A4 4 0 0 1 17.5 15.5");

// ---- folder walks (the service's folder data may hold cycles) -------------------------------

const indexes = new WeakMap<readonly CloudFolder[], Map<string, CloudFolder>>();
function folderIndex(folders: readonly CloudFolder[]): Map<string, CloudFolder> {
  let m = indexes.get(folders);
  if (!m) indexes.set(folders, (m = new Map(folders.map((f) => [f.id, f]))));
  return m;
}

/** The folders from the root down to `id`; a cycle in `parentId` ends the walk. */
export function folderChain(folders: readonly CloudFolder[], id: string | null): CloudFolder[] {
  const byIdMap = folderIndex(folders);
  const out: CloudFolder[] = [];
  const seen = new Set<string>();
  let at = id;
  while (at !== null && !seen.has(at)) {
    seen.add(at);
    const f = byIdMap.get(at);
    if (!f) break;
    out.unshift(f);
    at = f.parentId;
  }
  return out;
}

/** "space › folder › folder" for a folder of `space` (null: no space loaded). */
export function folderPathOf(space: { name: string; folders: readonly CloudFolder[] } | null, folderId: string | null, withSpaceName = true): string {
  const names = folderChain(space?.folders ?? [], folderId).map((f) => f.name);
  if (withSpaceName) names.unshift(space ? space.name : "云空间");
  return names.join(" › ");
}

/** The folder itself and every folder below it; safe with cycles. */
export function subtreeOf(folders: readonly CloudFolder[], id: string): Set<string> {
  const kids = new Map<string, string[]>();
  for (const f of folders) if (f.parentId !== null) (kids.get(f.parentId) ?? kids.set(f.parentId, []).get(f.parentId)!).push(f.id);
  const out = new Set<string>([id]);
  const stack = [id];
  while (stack.length) for (const k of kids.get(stack.pop()!) ?? []) if (!out.has(k)) (out.add(k), stack.push(k));
  return out;
}

/** Latest time of each folder over its subtree: its own and its live works' anywhere below. */
export function folderTimes(folders: readonly CloudFolder[], works: readonly Work[]): Map<string, number | null> {
  const byIdMap = new Map(folders.map((f) => [f.id, f]));
  const own = new Map<string, number | null>();
  for (const f of folders) own.set(f.id, timeOf(f.updatedAt));
  const latest = new Map<string, number>();
  for (const w of works) {
    if (w.deletedAt || w.folderId === null) continue;
    const t = timeOf(w.updatedAt);
    if (t === null) continue;
    const prev = latest.get(w.folderId);
    if (prev === undefined || t > prev) latest.set(w.folderId, t);
  }
  const out = new Map<string, number | null>(own);
  for (const [fid, t] of latest) {
    const seen = new Set<string>();
    let at: string | null = fid;
    while (at !== null && !seen.has(at) && byIdMap.has(at)) {
      seen.add(at);
      const cur = out.get(at);
      if (cur === null || cur === undefined || t > cur) out.set(at, t);
      at = byIdMap.get(at)!.parentId;
    }
  }
  return out;
}
