// Downloading a cloud work into a local draft: the committed document, every media file the
// local copy lacks (checked against the MD5 in its name), waveforms and cover put in place, then
// draft.json and cloud.json. Nothing the service sends names a local path.
import { newId, normalizeDraft } from "../model/draft";
import { baseName, needsSync, type LocalDraft } from "../model/library";
import { md5Hex } from "../model/md5";
import type { Draft, Material } from "../model/types";
import { joinPath } from "../shell/platformLayer";
import { isId, isObject, plainCopy, cloudApi, type Work } from "./api";
import { host } from "./host";
import {
  CancelledError,
  enqueueTransfer,
  getFile,
  newTask,
  notifyTasks,
  setStep,
  TooBigError,
  transferEnded,
  type TransferTask,
} from "./queue";
import { knownCause, reasonText } from "../shell/reason";
import { BAD_ANSWER, DRAFT_GONE, draftStillThere, isOpenInEditor, isSafeMaterialId, md5Pattern, mediaNamePattern, readCloudLink, writeDraftFile, writeLink } from "./sync";
import { confirmDelete } from "../shell/confirm";

export const OPEN_IN_EDITOR = "这个作品正在编辑，先回首页再下载";
const DOC_NAME = "cloud-draft.json";
// A draft document is a few megabytes at most; anything far larger is not one.
let maxDocBytes = 64 * 1024 * 1024;
const DOC_TOO_BIG = "工程文件太大，不像是草稿，已停止下载";
const DOC_BROKEN = "工程文件打不开，请让上传的人重新上传";

export function setDocLimit(bytes: number): void {
  maxDocBytes = bytes;
}



/** The hidden folder a new draft is downloaded into before it takes the name `dir`. */
export function downloadingFolder(dir: string): string {
  const cut = Math.max(dir.lastIndexOf("/"), dir.lastIndexOf("\\"));
  return `${dir.slice(0, cut + 1)}.${dir.slice(cut + 1)}.downloading`;
}

/** New folders chosen for works whose download failed, so that a retry uses the same one. */
const pendingFolders = new Map<string, string>();

/** The new folder a failed download of this work left, if any (a retry goes there). */
export function pendingFolder(workId: string): string | undefined {
  return pendingFolders.get(workId);
}

interface MediaEntry {
  name: string;
  url: string;
  size: number;
}

interface Download {
  work: { name: string; folderId: string | null };
  version: number;
  draft: string;
  media: MediaEntry[];
}

function checkedDownload(v: unknown, fallbackName: string): Download {
  if (!isObject(v)) throw new Error(BAD_ANSWER);
  const work = isObject(v.work) ? v.work : {};
  const version = v.version;
  if (typeof version !== "number" || !Number.isInteger(version) || version < 0) throw new Error(BAD_ANSWER);
  if (typeof v.draft !== "string" || !v.draft) throw new Error(BAD_ANSWER);
  const folderId = work.folderId;
  const media: MediaEntry[] = [];
  // Entries that could name anything but a file of the media folder are not taken at all.
  for (const m of Array.isArray(v.media) ? v.media : []) {
    if (!isObject(m) || typeof m.name !== "string" || !mediaNamePattern.test(m.name)) continue;
    if (typeof m.url !== "string" || !m.url) continue;
    // The listed size bounds the transfer: a file without one is not fetched at all.
    if (typeof m.size !== "number" || !Number.isSafeInteger(m.size) || m.size < 0) continue;
    media.push({ name: m.name, url: m.url, size: m.size });
  }
  return {
    work: {
      name: typeof work.name === "string" && work.name ? work.name : fallbackName,
      folderId: isId(folderId) ? folderId : null,
    },
    version,
    draft: v.draft,
    media,
  };
}

/** The question before a download replaces a local copy's edits that were never uploaded. */
export function askOverwriteLocal(version: number, localName: string): Promise<boolean> {
  return confirmDelete(
    "本地有还没上传的修改",
    `下载云端第 ${version} 版会把本地草稿「${localName}」的修改覆盖掉。\n要保留的话先取消，在本地草稿里「复制」一份，或者先上传。`,
    "覆盖本地修改",
  );
}

export const downloadQuestions = { overwrite: askOverwriteLocal };

/**
 * The local copy's edits that were never uploaded, as read from its folder now: the MD5 of its
 * draft.json and its name, or null when there are none. A folder whose link no longer names the
 * work holds a draft of its own, which counts as unsent too.
 */
export async function unsentEdits(dir: string, workId: string): Promise<{ md5: string; name: string } | null> {
  let draft: Draft;
  let md5: string;
  try {
    const text = await host.readText(joinPath(dir, "draft.json"));
    md5 = md5Hex(text);
    draft = normalizeDraft(JSON.parse(text));
  } catch {
    return null; // nothing readable left to keep
  }
  const link = await readCloudLink(dir);
  const sent = link !== null && link.workId === workId && !needsSync({ dir, draft, mtime: 0, cloud: link, md5 });
  return sent ? null : { md5, name: String(draft.name ?? "") };
}

/**
 * `keepEditsOf`: the MD5 of the draft.json whose edits the user already agreed to replace; any
 * other unsent edits found just before the draft is written are asked about again.
 */
export function enqueueDownload(
  spaceId: string,
  work: Pick<Work, "id" | "name">,
  onEnd?: (task: TransferTask) => void,
  keepEditsOf: string | null = null,
): TransferTask {
  const task = newTask("down", {
    name: work.name,
    spaceId,
    workId: work.id,
    onEnd,
    run: (t) => runDownload(t, spaceId, work.id, keepEditsOf),
  });
  enqueueTransfer(task);
  return task;
}

async function sizeOf(path: string): Promise<number> {
  try {
    const info = await host.fileInfo(path);
    return info.exists ? info.size : -1;
  } catch {
    return -1;
  }
}

async function removeQuietly(path: string): Promise<void> {
  try {
    await host.removeInDrafts(path);
  } catch {
    // Only leftovers: a missing file is what we want.
  }
}

/**
 * Removes the partial file of a download into `out`, once the host's transfer into it has ended:
 * a transfer the page gave up may still be writing it. One that does not end is left alone (the
 * next start clears what is left).
 */
async function removePartial(out: string): Promise<void> {
  if (await transferEnded(out)) await removeQuietly(out + ".part");
}

/** Fetches the committed document into the target folder and parses it. */
async function fetchDocument(task: TransferTask, url: string, target: string): Promise<Record<string, unknown>> {
  const path = joinPath(target, DOC_NAME);
  // A partial document of another version must not be resumed into this one.
  await removeQuietly(path + ".part");
  await removeQuietly(path);
  let text: string;
  try {
    await getFile(task, url, path, { maxBytes: maxDocBytes, tooBig: DOC_TOO_BIG, label: "工程文件" });
    if ((await sizeOf(path)) > maxDocBytes) throw new Error(DOC_TOO_BIG);
    text = await host.readText(path);
  } finally {
    await removePartial(path);
    await removeQuietly(path);
  }
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error(DOC_BROKEN);
  }
  if (!isObject(doc)) throw new Error(DOC_BROKEN);
  return plainCopy(doc) as Record<string, unknown>;
}

/** Files a work's download keeps partial for a retry to resume (their final names), by work id. */
const keptPartials = new Map<string, Set<string>>();

async function dropPartials(workId: string): Promise<void> {
  const kept = keptPartials.get(workId);
  keptPartials.delete(workId);
  for (const out of kept ?? []) await removePartial(out);
}

export async function runDownload(task: TransferTask, spaceId: string, workId: string, acceptedEdits: string | null = null): Promise<void> {
  /** The hidden folder a new draft is being made in, once chosen. */
  const made = { building: "" };
  try {
    await download(task, spaceId, workId, acceptedEdits, made);
  } catch (e) {
    // A cancel gives the download up, and the partial files it kept with it.
    if (e instanceof CancelledError || task.cancelled) await dropPartials(workId);
    else if (knownCause(e)) {
      // A fault of this computer (a full disk, no right to write): no retry gets further, and
      // what was fetched holds room the user needs now. It goes at once, and the user reads the
      // cause in plain words, not as a network failure.
      await dropPartials(workId);
      if (made.building && (await transferEnded(made.building))) {
        await host.removeDraft(made.building).catch(() => {});
        pendingFolders.delete(workId);
      }
      throw new Error(reasonText(e, "write"));
    }
    throw e;
  }
  // Ended: whatever a failed attempt kept and this one did not resume has no use any more.
  await dropPartials(workId);
}

async function download(task: TransferTask, spaceId: string, workId: string, acceptedEdits: string | null, made: { building: string }): Promise<void> {
  setStep(task, "正在获取下载链接…");
  const dl = checkedDownload(await cloudApi.download(spaceId, workId), task.name);
  task.name = dl.work.name;
  notifyTasks();

  const linked: LocalDraft | undefined = (await host.listDrafts()).find((d) => d.cloud?.workId === workId);
  if (linked && isOpenInEditor(linked.dir)) throw new Error(OPEN_IN_EDITOR);
  let target = linked?.dir ?? pendingFolders.get(workId);
  if (!target) {
    target = joinPath(await host.draftsRoot(), newId());
    pendingFolders.set(workId, target);
  }
  // A new draft is made under a hidden name and takes its own only when whole (media, draft.json,
  // cloud.json): a crash leaves nothing listed, and the next start removes the rest.
  const building = linked ? target : downloadingFolder(target);
  if (!linked) made.building = building;
  task.target = target;
  notifyTasks();
  // The local copy may be deleted meanwhile: nothing is fetched or written into a draft that is
  // gone or in the trash, and the task never says 已下载 for it.
  const stillThere = async () => {
    if (linked && !(await draftStillThere(target, { live: true }))) throw new Error(`${DRAFT_GONE}，没有下载进去`);
  };
  // The draft names its files where they will be; they are fetched where it is being made.
  const mediaDir = joinPath(target, "media");
  const fetchDir = joinPath(building, "media");

  setStep(task, "正在下载工程文件…");
  await stillThere();
  const doc = await fetchDocument(task, dl.draft, building);
  if (doc.materials !== undefined && !Array.isArray(doc.materials)) throw new Error(DOC_BROKEN);
  const materials = ((doc.materials ?? []) as unknown[]).map((m) => {
    if (!isObject(m)) throw new Error(DOC_BROKEN);
    return m as unknown as Material;
  });

  // Every file is matched and checked before anything is written.
  const wanted = new Map<string, string>();
  const need = (md5: unknown, label: string, wave = false): string | null => {
    if (md5 === undefined || md5 === null || md5 === "") return null;
    const found =
      typeof md5 === "string" && md5Pattern.test(md5)
        ? dl.media.find((m) => m.name.startsWith(`${md5}.`) && m.name.endsWith(".wave") === wave)
        : undefined;
    if (!found) throw new Error(`云端缺少文件：${label}`);
    if (!wanted.has(found.name)) wanted.set(found.name, label);
    return found.name;
  };
  const fileOf = new Map<Material, { file: string; wave: string | null }>();
  for (const m of materials) {
    // Every material's id may name a file of the draft later (the editor's waveform), whatever
    // the material holds now.
    if (!isSafeMaterialId(m.id)) throw new Error(DOC_BROKEN);
    if (m.kind === "video") continue;
    const name = String(m.name ?? "");
    if (!m.md5) throw new Error(`工程文件里的素材没有 md5：${name}`);
    const file = need(m.md5, name)!;
    const wave = need(m.waveMd5, `${name} 的波形`, true);
    fileOf.set(m, { file, wave });
  }
  const cover = isObject(doc.cover) ? (doc.cover as Record<string, unknown>) : null;
  const coverFile = cover?.source === "image" ? need(cover.md5, "封面图片") : null;
  const pngFile = need(doc.coverPng, "封面");

  const fetchList: MediaEntry[] = [];
  for (const name of wanted.keys()) {
    const entry = dl.media.find((m) => m.name === name)!;
    const have = await sizeOf(joinPath(fetchDir, name));
    // Reused files are trusted by their size, as the listed size promises.
    if (have >= 0 && have === entry.size) continue;
    fetchList.push(entry);
  }
  task.total = fetchList.reduce((sum, m) => sum + Math.max(0, m.size), 0);
  task.base = 0;
  task.cur = 0;
  notifyTasks();
  for (let k = 0; k < fetchList.length; k++) {
    const entry = fetchList[k]!;
    const label = wanted.get(entry.name)!;
    setStep(task, `正在下载 ${label}（${k + 1}/${fetchList.length}）`);
    const out = joinPath(fetchDir, entry.name);
    await stillThere();
    try {
      await getFile(task, entry.url, out, { maxBytes: entry.size, tooBig: `${label} 比云端登记的大小还大，已停止下载`, label });
    } catch (e) {
      // A dropped or stalled transfer keeps its partial file for the retry to resume; a
      // cancelled one is given up, and so is its partial file.
      if (e instanceof CancelledError || task.cancelled || e instanceof TooBigError || knownCause(e)) await removePartial(out);
      else keptPartials.set(workId, (keptPartials.get(workId) ?? new Set()).add(out));
      // A file that vanished with its folder is the draft's deletion, not a fault of the transfer.
      if (!task.cancelled) await stillThere();
      throw e;
    }
    const sum = String(await host.fileMd5(out)).toLowerCase();
    if (sum !== entry.name.slice(0, entry.name.indexOf("."))) {
      await removeQuietly(out);
      await removePartial(out);
      throw new Error(`${label} 下载下来不完整，请重新下载`);
    }
    task.base += Math.max(0, entry.size);
    task.cur = 0;
    notifyTasks();
  }

  setStep(task, "正在整理…");
  // The document is finished before anything of the draft's own is replaced.
  const copies: [string, string][] = [];
  const localVideos = (linked?.draft.materials ?? []).filter((m) => m.kind === "video");
  for (const m of materials) {
    if (m.kind === "video") {
      const same = localVideos.find((v) => (m.md5 && v.md5 === m.md5) || v.id === m.id);
      m.path = same?.path ?? "";
      continue;
    }
    const f = fileOf.get(m)!;
    m.path = joinPath(mediaDir, f.file);
    if (f.wave) copies.push([joinPath(fetchDir, f.wave), joinPath(building, "waveform", `${m.id}.bin`)]);
  }
  if (cover?.source === "image") cover.path = coverFile ? joinPath(mediaDir, coverFile) : "";
  if (pngFile) copies.push([joinPath(fetchDir, pngFile), joinPath(building, "cover.png")]);
  delete doc.coverPng;
  doc.materials = materials;

  let draft: Draft;
  try {
    draft = normalizeDraft(doc);
  } catch {
    throw new Error(DOC_BROKEN);
  }
  if (!isObject(draft.export)) draft.export = normalizeDraft({}).export;
  draft.id = baseName(target);
  draft.name = dl.work.name;
  // The export folder is a path of this computer: the local one stays, another's never arrives.
  delete draft.export.lastDir;
  const lastDir = linked?.draft.export?.lastDir;
  if (typeof lastDir === "string") draft.export.lastDir = lastDir;

  // The user may have opened the draft meanwhile: its files are not replaced under the editor.
  if (isOpenInEditor(target)) throw new Error(OPEN_IN_EDITOR);
  // Nor are edits made since the download was chosen replaced without asking: the local copy is
  // read again now, and asked about again when it changed after the last answer.
  if (linked) {
    for (let edits = await unsentEdits(target, workId); edits && edits.md5 !== acceptedEdits; edits = await unsentEdits(target, workId)) {
      if (!(await downloadQuestions.overwrite(dl.version, edits.name))) throw new CancelledError();
      acceptedEdits = edits.md5;
      if (isOpenInEditor(target)) throw new Error(OPEN_IN_EDITOR);
    }
  }
  await stillThere();
  for (const [src, dst] of copies) {
    if (isOpenInEditor(target)) throw new Error(OPEN_IN_EDITOR);
    await host.copyInDrafts(src, dst);
  }
  await stillThere();
  // Looked at last, after the last wait and right before the write: the user may have opened
  // the draft while its folder was looked at, and its editor would save its older copy back.
  if (isOpenInEditor(target)) throw new Error(OPEN_IN_EDITOR);
  const draftMd5 = await writeDraftFile(building, draft);
  await writeLink(building, { spaceId, workId, version: dl.version, syncedAt: draft.updatedAt, folderId: dl.work.folderId, draftMd5 });
  if (building !== target) await host.renameFile(building, target);
  task.dir = target;
  pendingFolders.delete(workId);
}
