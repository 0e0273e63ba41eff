// Pieces shared by the upload and the download: the link file, media names, the editor's open
// draft, and the texts for answers the client cannot use.
import { parseDraft } from "../model/library";
import { md5Hex, md5Pattern } from "../model/md5";
import { store } from "../model/store";
import type { CloudLink, Draft } from "../model/types";
import { joinPath } from "../shell/platformLayer";
import { isId, isObject } from "./api";
import { host } from "./host";

/** Extensions the cloud stores; "wave" is a waveform file. */
export const mediaExts = ["mp3", "m4a", "aac", "wav", "flac", "mp4", "mov", "png", "jpg", "jpeg", "webp", "srt", "wave"];

export { md5Pattern };
/** The only media names a local file may be given: nothing from the service names a path. */
export const mediaNamePattern = new RegExp(`^[0-9a-f]{32}\\.(${mediaExts.join("|")})$`);

export { BAD_ANSWER } from "./api";

// Material ids name files of the draft (`waveform/<id>.bin`): only the characters ids are made
// of, so no id can step out of its folder.
const safeId = /^[0-9A-Za-z][0-9A-Za-z_-]{0,127}$/;

/** Whether a material id may name a file of the draft. */
export function isSafeMaterialId(v: unknown): v is string {
  return typeof v === "string" && safeId.test(v);
}

/** Extension of a path's last component, lower case; empty when it has none. */
export function extOf(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? "";
  const dot = last.lastIndexOf(".");
  return dot < 0 ? "" : last.slice(dot + 1).toLowerCase();
}

/** The link of a draft folder, or null when missing, unreadable or unusable. */
export async function readCloudLink(dir: string): Promise<CloudLink | null> {
  let text: string;
  try {
    text = await host.readText(joinPath(dir, "cloud.json"));
  } catch {
    return null;
  }
  try {
    return toCloudLink(JSON.parse(text));
  } catch {
    return null;
  }
}

export function toCloudLink(v: unknown): CloudLink | null {
  if (!isObject(v) || !isId(v.spaceId)) return null;
  const link: CloudLink = {
    spaceId: v.spaceId,
    workId: isId(v.workId) ? v.workId : "",
    version: typeof v.version === "number" && Number.isFinite(v.version) ? v.version : 0,
    syncedAt: typeof v.syncedAt === "number" && Number.isFinite(v.syncedAt) ? v.syncedAt : 0,
    folderId: isId(v.folderId) ? v.folderId : null,
  };
  if (typeof v.draftMd5 === "string" && md5Pattern.test(v.draftMd5)) link.draftMd5 = v.draftMd5;
  return link;
}

export async function writeLink(dir: string, link: CloudLink): Promise<void> {
  const { spaceId, workId, version, syncedAt, folderId, draftMd5 } = link;
  await host.writeTextAtomic(joinPath(dir, "cloud.json"), JSON.stringify({ spaceId, workId, version, syncedAt, folderId, draftMd5 }));
}

/** The text a draft is written as, and its MD5, which a link keeps to know it later. */
export function draftText(draft: Draft): { text: string; md5: string } {
  const text = JSON.stringify(draft);
  return { text, md5: md5Hex(text) };
}

/** Writes draft.json; answers the MD5 of what was written. */
export async function writeDraftFile(dir: string, draft: Draft): Promise<string> {
  const { text, md5 } = draftText(draft);
  await host.writeTextAtomic(joinPath(dir, "draft.json"), text);
  return md5;
}

/** Reads a draft folder's document as the library lists it: normalised, paths re-pointed. */
export async function readDraftFile(dir: string): Promise<Draft> {
  return parseDraft(await host.readText(joinPath(dir, "draft.json")), dir);
}

/**
 * The draft folder still holds its draft.json and, with `live`, is not in the local trash. A look
 * the system refused fails: a folder that cannot be looked into is not a draft deleted.
 */
export async function draftStillThere(dir: string, opts: { live?: boolean } = {}): Promise<boolean> {
  if (!(await host.fileInfo(joinPath(dir, "draft.json"))).exists) return false;
  return !opts.live || !(await host.fileInfo(joinPath(dir, "trash.json"))).exists;
}

/** A job's text when the local draft it works on was deleted meanwhile. */
export const DRAFT_GONE = "本地草稿已经删除了";

/** Whether the editor page is in front (any draft): nothing is switched or popped up over it. */
export function editorInFront(): boolean {
  const page = typeof document === "undefined" ? null : document.getElementById("editor");
  return page !== null && !page.hidden;
}

/** Whether the editor shows this draft now. */
export let isOpenInEditor = (dir: string): boolean => {
  return !!dir && store.dir === dir && editorInFront();
};

export function setEditorProbe(probe: (dir: string) => boolean): void {
  isOpenInEditor = probe;
}

/** Month/day hours:minutes, with the year in front when it is not this year. */
export function formatCloudTime(time: number | string, now = new Date()): string {
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  const text = `${d.getMonth() + 1}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  return d.getFullYear() === now.getFullYear() ? text : `${d.getFullYear()}/${text}`;
}
