// Uploading a local draft: its media stored once each under their MD5 names, then a version of
// the work committed with the draft document. Videos travel as their MD5 only.
import { store } from "../model/store";
import type { CloudLink, Draft, Material } from "../model/types";
import { ask, confirmDelete } from "../shell/confirm";
import { joinPath } from "../shell/platformLayer";
import { ApiError, cloudApi, isId, isObject, type ConflictDetails, type UploadPlanItem } from "./api";
import { host } from "./host";
import { fileFailureText, reasonText } from "../shell/reason";
import { enqueueTransfer, newTask, notifyTasks, putFile, setStep, CancelledError, type TransferTask } from "./queue";
import {
  BAD_ANSWER,
  draftText,
  extOf,
  formatCloudTime,
  isOpenInEditor,
  isSafeMaterialId,
  draftStillThere,
  DRAFT_GONE,
  md5Pattern,
  mediaExts,
  readCloudLink,
  readDraftFile,
  writeDraftFile,
  writeLink,
} from "./sync";

export interface UploadFile {
  md5: string;
  ext: string;
  size: number;
  path: string;
  label: string;
}

type QuotaHandler = (spaceId: string, message: string, details: Record<string, unknown>) => void;
let quotaHandler: QuotaHandler | null = null;

export function setQuotaHandler(handler: QuotaHandler): void {
  quotaHandler = handler;
}

export type ConflictChoice = "overwrite" | "copy" | "cancel";

/** The questions of a job, replaceable where no one can answer them (tests). */
export const uploadQuestions = {
  conflict: (d: ConflictDetails): Promise<ConflictChoice> => askConflict(d),
  reupload: (name: string): Promise<boolean> =>
    confirmDelete("云端的作品已经被删除了", `「${name}」已被删除（或在回收站里）。作为新作品重新上传吗？`, "重新上传"),
};

export async function askConflict(d: ConflictDetails): Promise<ConflictChoice> {
  const who = d.updatedBy?.name || "别人";
  const when = d.updatedAt ? formatCloudTime(d.updatedAt) : "";
  const text = [
    `${who} 在 ${when} 上传过新版本（云端已经是第 ${d.version} 版）。`,
    "覆盖：用你的版本盖掉它（云端只保留最新一版，它那一版就没有了）",
    "另存为副本：在同一个文件夹里新建一个作品",
  ].join("\n");
  // Enter keeps the other member's version: 覆盖 would drop it for good.
  const answer = await ask<ConflictChoice>(
    "云端有更新的版本",
    text,
    [
      ["覆盖", "overwrite"],
      ["另存为副本", "copy"],
      ["取消", "cancel"],
    ],
    2,
  );
  return answer ?? "cancel";
}

export function enqueueUpload(
  dir: string,
  name: string,
  spaceId: string,
  folderId: string | null,
  onEnd?: (task: TransferTask) => void,
): TransferTask {
  const task = newTask("up", { name, dir, spaceId, onEnd, run: (t) => runUpload(t, dir, spaceId, folderId) });
  enqueueTransfer(task);
  void readCloudLink(dir).then((link) => {
    if (link?.workId && !task.workId) {
      task.workId = link.workId;
      notifyTasks();
    }
  });
  return task;
}

/** The MD5 of a file the upload reads; a failure names the file as the user knows it (`label`). */
async function md5Of(path: string, label: string): Promise<string> {
  let sum: string;
  try {
    sum = String(await host.fileMd5(path)).toLowerCase();
  } catch (e) {
    throw new Error(fileFailureText(e, path, "读不了", "read", label));
  }
  if (!md5Pattern.test(sum)) throw new Error(`「${label}」的 MD5 不对`);
  return sum;
}

/** What is at `path` now; a look the system refused is said, never taken for a missing file. */
async function lookAt(path: string, label: string): Promise<{ exists: boolean; size: number }> {
  try {
    return await host.fileInfo(path);
  } catch (e) {
    throw new Error(fileFailureText(e, path, "读不了", "read", label));
  }
}

/** The MD5 fields a job found, to be carried into whatever the draft on disk has become. */
interface Found {
  /** material id → the path hashed and the fields for it (null removes the field) */
  materials: Map<string, { path: string; md5?: string; waveMd5: string | null }>;
  cover: { path: string; md5: string | null } | null;
}

export interface Collected {
  files: Map<string, UploadFile>;
  coverPng?: string;
  found: Found;
}

export async function collectUploadFiles(task: TransferTask, dir: string, draft: Draft): Promise<Collected> {
  const files = new Map<string, UploadFile>();
  const add = (f: UploadFile) => {
    const key = `${f.md5}.${f.ext}`;
    const had = files.get(key);
    if (had) Object.assign(had, { path: f.path, label: f.label });
    else files.set(key, f);
  };
  const found: Found = { materials: new Map(), cover: null };
  const n = draft.materials.length;
  for (let k = 0; k < n; k++) {
    const m = draft.materials[k]!;
    setStep(task, `正在核对素材（${k + 1}/${n}）…`);
    if (m.kind === "video") {
      if (!m.md5 && m.path && (await lookAt(m.path, m.name)).exists) {
        m.md5 = await md5Of(m.path, m.name);
        found.materials.set(m.id, { path: m.path, md5: m.md5, waveMd5: null });
      }
      if (m.waveMd5 !== undefined) {
        delete m.waveMd5;
        found.materials.set(m.id, { path: m.path, md5: m.md5, waveMd5: null });
      }
      continue;
    }
    const info = m.path ? await lookAt(m.path, m.name) : { exists: false, size: 0 };
    if (!info.exists) throw new Error(`素材文件找不到：${m.name}（在素材区点「关联」选本机文件后再上传）`);
    const ext = extOf(m.path);
    if (!mediaExts.includes(ext) || ext === "wave") throw new Error(`云空间不收 .${ext} 文件：${m.name}`);
    m.md5 = await md5Of(m.path, m.name);
    add({ md5: m.md5, ext, size: info.size, path: m.path, label: m.name });
    let wave: string | null = null;
    // An id from an older download that steps out of the folder names no waveform of ours.
    if (m.kind === "audio" && isSafeMaterialId(m.id)) {
      const wavePath = joinPath(dir, "waveform", `${m.id}.bin`);
      const wi = await lookAt(wavePath, `${m.name} 的波形`);
      if (wi.exists && wi.size > 0) {
        wave = await md5Of(wavePath, `${m.name} 的波形`);
        add({ md5: wave, ext: "wave", size: wi.size, path: wavePath, label: `${m.name} 的波形` });
      }
    }
    if (wave) m.waveMd5 = wave;
    else delete m.waveMd5;
    found.materials.set(m.id, { path: m.path, md5: m.md5, waveMd5: wave });
  }
  const cover = draft.cover;
  if (cover?.source === "image") {
    let md5: string | null = null;
    if (cover.path) {
      const ci = await lookAt(cover.path, "封面图片");
      const ext = extOf(cover.path);
      // The cover's MD5 stays only when its file travels with the upload.
      if (ci.exists && mediaExts.includes(ext) && ext !== "wave") {
        md5 = await md5Of(cover.path, "封面图片");
        add({ md5, ext, size: ci.size, path: cover.path, label: "封面图片" });
      }
    }
    if (md5) cover.md5 = md5;
    else delete cover.md5;
    found.cover = { path: cover.path, md5 };
  }
  let coverPng: string | undefined;
  if (draft.cover) {
    const pngPath = joinPath(dir, "cover.png");
    const pi = await lookAt(pngPath, "封面");
    if (pi.exists) {
      coverPng = await md5Of(pngPath, "封面");
      add({ md5: coverPng, ext: "png", size: pi.size, path: pngPath, label: "封面" });
    }
  }
  return { files, coverPng, found };
}

/** The document committed as a version: no local paths, no export folder, `coverPng` last. */
export function cloudDraft(draft: Draft, coverPng: string | undefined): Record<string, unknown> {
  const doc = structuredClone(draft) as Draft & { coverPng?: string };
  for (const m of doc.materials) m.path = "";
  if (doc.cover?.source === "image") doc.cover.path = "";
  if (doc.export) delete doc.export.lastDir;
  delete doc.coverPng;
  if (coverPng) doc.coverPng = coverPng;
  return doc as unknown as Record<string, unknown>;
}

function ossCode(body: string): string {
  return /<Code>([^<]*)<\/Code>/.exec(body)?.[1] ?? "";
}

function planItems(answer: unknown): UploadPlanItem[] {
  const list = isObject(answer) ? answer.files : undefined;
  if (!Array.isArray(list)) throw new Error(BAD_ANSWER);
  return list.map((x) => {
    if (!isObject(x) || typeof x.name !== "string") throw new Error(BAD_ANSWER);
    if (x.exists) return { name: x.name, exists: true, url: "" };
    if (typeof x.url !== "string" || !x.url) throw new Error(BAD_ANSWER);
    const headers: Record<string, string> = {};
    if (isObject(x.headers)) for (const [k, v] of Object.entries(x.headers)) if (typeof v === "string") headers[k] = v;
    return { name: x.name, exists: false, url: x.url, headers };
  });
}

export async function uploadMissing(
  task: TransferTask,
  spaceId: string,
  workId: string,
  files: Map<string, UploadFile>,
): Promise<void> {
  for (let attempt = 1; attempt <= 2; attempt++) {
    setStep(task, "正在检查云端已有的素材…");
    const list = [...files.values()].map(({ md5, ext, size }) => ({ md5, ext, size }));
    const items = planItems(await cloudApi.planUploads(spaceId, workId, list));
    const missing = items.filter((i) => !i.exists);
    // Every item must name a file that was sent; anything else has no file behind it.
    for (const i of items) if (!files.has(i.name)) throw new Error(`服务器要的文件不在这次上传里：${i.name}`);
    task.total = missing.reduce((sum, i) => sum + files.get(i.name)!.size, 0);
    task.base = 0;
    task.cur = 0;
    let refused = false;
    for (let k = 0; k < missing.length; k++) {
      const item = missing[k]!;
      const file = files.get(item.name)!;
      setStep(task, `正在上传 ${file.label}（${k + 1}/${missing.length}）`);
      const res = await putFile(task, item.url, item.headers ?? {}, file.path, file.label);
      const code = ossCode(String(res.body ?? ""));
      if (res.status === 200 || (res.status === 409 && code === "FileAlreadyExists")) {
        task.base += file.size;
        task.cur = 0;
        notifyTasks();
        continue;
      }
      if (res.status === 403) {
        refused = true;
        break;
      }
      if (code === "InvalidDigest" || code === "BadDigest") throw new Error(`${file.label} 在上传过程中被改动了，请重新上传`);
      throw new Error(`上传 ${file.label} 失败（OSS ${res.status} ${code}）`);
    }
    if (!refused) return;
  }
  throw new Error("上传链接一直被拒绝，请检查电脑的日期时间是否准确");
}

function checkedWork(answer: unknown): { id: string; folderId: string | null } {
  if (!isObject(answer) || !isId(answer.id)) throw new Error(BAD_ANSWER);
  const f = answer.folderId;
  if (f !== null && f !== undefined && !isId(f)) throw new Error(BAD_ANSWER);
  return { id: answer.id, folderId: f ?? null };
}

function checkedCommit(answer: unknown): { id: string; version: number; folderId: string | null } {
  const w = checkedWork(answer);
  const v = isObject(answer) ? answer.version : undefined;
  if (typeof v !== "number" || !Number.isInteger(v) || v < 0) throw new Error(BAD_ANSWER);
  return { ...w, version: v };
}

/** Puts the MD5 fields a job found into a draft, where its files are still the ones hashed. */
function applyFound(target: Draft, found: Found): void {
  for (const m of target.materials) {
    const f = found.materials.get(m.id);
    if (!f || m.path !== f.path) continue;
    if (f.md5) m.md5 = f.md5;
    if (f.waveMd5) m.waveMd5 = f.waveMd5;
    else delete (m as Material).waveMd5;
  }
  const c = target.cover;
  if (found.cover && c?.source === "image" && c.path === found.cover.path) {
    if (found.cover.md5) c.md5 = found.cover.md5;
    else delete c.md5;
  }
}

/**
 * Writes the MD5 fields into the draft.json on disk as it is at that moment, read again, never
 * from a copy held since (the editor's store may hold an older document of a closed draft, even
 * one with the same `updatedAt`). The draft open in the editor also gets them in the store, so its
 * next save keeps them; the disk write waits for any save in flight and holds back the next one.
 * A document that cannot be read again is left as it is: the fields are found on the next upload.
 */
async function keepFound(dir: string, found: Found): Promise<void> {
  if (isOpenInEditor(dir)) applyFound(store.draft, found);
  const rewrite = async (): Promise<void> => {
    let onDisk: Draft;
    try {
      onDisk = await readDraftFile(dir);
    } catch {
      return;
    }
    applyFound(onDisk, found);
    await writeDraftFile(dir, onDisk);
  };
  if (store.dir !== dir) return rewrite();
  const write = store.saving.then(rewrite);
  store.saving = write.then(
    () => {},
    () => {},
  );
  await write;
}

export async function runUpload(task: TransferTask, dir: string, spaceId: string, folderId: string | null): Promise<void> {
  setStep(task, "正在保存…");
  let draft: Draft;
  if (isOpenInEditor(dir)) {
    await store.save();
    draft = structuredClone(store.draft);
  } else {
    draft = await readDraftFile(dir);
  }
  task.name = draft.name;
  notifyTasks();

  let link: CloudLink | null = await readCloudLink(dir);
  if (link && !link.workId) link = null;
  // A version this program committed whose link could not be written is still ours: basing the
  // next commit on the older one on disk would ask about our own upload as someone else's.
  const unwritten = unwrittenLinks.get(dir);
  if (link && unwritten && unwritten.spaceId === link.spaceId && unwritten.workId === link.workId && unwritten.version > link.version) {
    link = unwritten;
  }
  const space = link ? link.spaceId : spaceId;
  task.spaceId = space;

  const { files, coverPng, found } = await collectUploadFiles(task, dir, draft);
  const syncedAt = draft.updatedAt;
  // draft.json as this job leaves it when nothing changes it meanwhile (the MD5 fields added):
  // any other content on disk afterwards is an edit the upload did not carry.
  const draftMd5 = draftText(draft).md5;
  const doc = cloudDraft(draft, coverPng);
  const media = [...files.keys()];

  // The link this job found, and the work it registered and has not committed yet.
  const linkBefore = link;
  let made: string | null = null;
  const register = async (name: string, folder: string | null): Promise<CloudLink> => {
    setStep(task, "正在登记作品…");
    let answer: unknown;
    try {
      answer = await cloudApi.createWork(space, name, folder);
    } catch (e) {
      if (!(e instanceof ApiError && e.status === 404 && folder !== null)) throw e;
      answer = await cloudApi.createWork(space, name, null);
    }
    const w = checkedWork(answer);
    const fresh: CloudLink = { spaceId: space, workId: w.id, version: 0, syncedAt: 0, folderId: w.folderId };
    // Writing the link into a folder deleted meanwhile would make the folder again; the work
    // made for it has no draft left to fill it.
    if (!(await draftStillThere(dir))) {
      await cloudApi.purgeWork(space, w.id).catch(() => {});
      throw new Error(DRAFT_GONE);
    }
    made = w.id;
    await writeLink(dir, fresh);
    task.workId = w.id;
    notifyTasks();
    return fresh;
  };

  try {
    return await commitAndKeep();
  } catch (e) {
    if (made) await takeBack(made);
    throw e;
  }

  /**
   * The job ended (failed, cancelled, or the user left) before the work it registered got its
   * first version: the empty work goes from the space, and the link to it from the draft, so the
   * next upload starts afresh rather than asking about a cloud version that never existed.
   */
  async function takeBack(workId: string): Promise<void> {
    try {
      await cloudApi.purgeWork(space, workId);
    } catch {
      return; // it stays, shown as an upload that did not finish, and the link with it
    }
    if (!(await draftStillThere(dir))) return;
    if (linkBefore) await writeLink(dir, linkBefore).catch(() => {});
    else await host.removeInDrafts(joinPath(dir, "cloud.json")).catch(() => {});
  }

  async function commitAndKeep(): Promise<void> {
    if (!link) link = await register(draft.name, folderId);
    task.workId = link.workId;
    notifyTasks();

    let sent = false;
    let missingRetried = false;
    let reregistered = false;
    let baseVersion = link.version;
    for (;;) {
      try {
        if (!sent) {
          await uploadMissing(task, space, link.workId, files);
          sent = true;
        }
        setStep(task, "正在提交…");
        const c = checkedCommit(await cloudApi.commitVersion(space, link.workId, baseVersion, doc, media));
        link = { spaceId: space, workId: c.id, version: c.version, syncedAt, folderId: c.folderId, draftMd5 };
        made = null;
        break;
      } catch (e) {
        if (!(e instanceof ApiError)) throw e;
        const d = e.details ?? {};
        if (e.status === 413 && typeof d.quota === "number") {
          try {
            quotaHandler?.(space, e.message, d);
          } catch (err) {
            console.error("quota handler failed", err);
          }
          throw e;
        }
        if (e.status === 409 && typeof d.version === "number" && Number.isInteger(d.version) && d.version >= 0) {
          const choice = await uploadQuestions.conflict(d as unknown as ConflictDetails);
          if (choice === "cancel") throw new CancelledError();
          if (choice === "overwrite") {
            baseVersion = d.version;
            continue;
          }
          link = await register(`${draft.name} 副本`, link.folderId);
          baseVersion = 0;
          sent = false;
          continue;
        }
        if (!missingRetried && ((e.status === 409 && d.missing) || (e.status === 500 && d.open))) {
          missingRetried = true;
          sent = false;
          continue;
        }
        if (e.status === 404 && !reregistered) {
          if (link.version !== 0 && !(await uploadQuestions.reupload(draft.name))) throw new CancelledError();
          reregistered = true;
          link = await register(draft.name, link.folderId);
          baseVersion = 0;
          sent = false;
          continue;
        }
        throw e;
      }
    }

    // The cloud has the version; a draft deleted meanwhile is not made again to hold its link.
    if (!(await draftStillThere(dir))) return;
    // The service has taken this version whatever happens below: the link is written even when
    // draft.json cannot take the MD5 fields, and a failure of either is told as what it is.
    let localFailure: unknown = null;
    try {
      await keepFound(dir, found);
    } catch (e) {
      localFailure = e;
    }
    try {
      await writeLink(dir, link);
      unwrittenLinks.delete(dir);
    } catch (e) {
      unwrittenLinks.set(dir, link);
      localFailure ??= e;
    }
    // Uploaded all the same: said beside the task's 已上传, not as a failure.
    if (localFailure !== null) task.note = `云端现在是第 ${link.version} 版；只是本机的记录没写进去：${reasonText(localFailure, "write")}`;
  }
}

/**
 * Links of commits the service took but cloud.json could not hold (a full disk), by draft folder,
 * until a later write succeeds. Lost when the program ends.
 */
const unwrittenLinks = new Map<string, CloudLink>();
