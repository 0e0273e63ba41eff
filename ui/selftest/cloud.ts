// The cloud cycle: with the signed-in user, a folder and a draft of this run are made, uploaded
// three times (first, unchanged, after an edit), a stale commit is refused, the work is
// downloaded into a new draft and compared, renamed and downloaded again in place, uploaded the
// home page's way, moved, and finally everything the run made is removed, locally and in the
// cloud. Every transfer and service call has a deadline, so a stalled service fails a step.
import { ApiError, cloudApi, currentUser } from "../cloud/api";
import { restoreLogin } from "../cloud/auth";
import { cancelTask, type TransferTask } from "../cloud/queue";
import { collectUploadFiles, enqueueUpload } from "../cloud/upload";
import { enqueueDownload } from "../cloud/download";
import { host } from "../cloud/host";
import { readCloudLink } from "../cloud/sync";
import { closeEditor, openEditor } from "../editor/editor";
import { importFiles } from "../editor/materials";
import { setCueText } from "../edits/cues";
import { importMaterials } from "../edits/importer";
import { reloadHome } from "../home/home";
import {
  createDraft,
  deleteDraftForever,
  listDrafts,
  needsSync,
  writeCloudLink,
  writeDraft,
  type LocalDraft,
} from "../model/library";
import { store } from "../model/store";
import type { Draft } from "../model/types";
import { ensureSubtitleFont } from "../playback/fonts";
import { invoke } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { timeline } from "../timeline/timeline";
import { isObject, type SelftestConfig } from "./config";
import { driveSuite, hostCallMs, reportText, timeStamp, type RunContext, type SelftestHost, type SuiteDef } from "./run";
import { sleep, withDeadline } from "./steps";

/** A transfer that has not ended by then is cancelled and fails its step. */
export const transferMs = 150_000;
/** One service call. */
export const callMs = 30_000;
const stepMs = transferMs + 30_000;

const call = <T>(p: Promise<T>, what: string): Promise<T> => withDeadline(p, callMs, what);

/** Starts a transfer and waits for its end; a transfer past its deadline is cancelled. */
export function awaitTransfer(
  start: (onEnd: (t: TransferTask) => void) => TransferTask,
  ms = transferMs,
  cancel: (t: TransferTask) => void = cancelTask,
): Promise<TransferTask> {
  return new Promise((resolve, reject) => {
    let ended = false;
    let task: TransferTask | undefined;
    const timer = setTimeout(() => {
      if (ended) return;
      ended = true;
      if (task) cancel(task);
      reject(new Error(`传输 ${Math.round(ms / 1000)} 秒还没结束，已取消（${task?.step ?? ""}）`));
    }, ms);
    task = start((t) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      resolve(t);
    });
  });
}

/** UTC start time as 14 digits: year to seconds. */
export function runStamp(iso: string): string {
  return iso.slice(0, 19).replace(/[-:T]/g, "");
}

/** The progress file's text: one line per started step, a newline, then the errors. */
export function progressText(lines: readonly string[], errors: readonly string[]): string {
  return lines.join("\n") + "\n" + errors.join("\n");
}

const json = (v: unknown): string => {
  try {
    return JSON.stringify(v) ?? "undefined";
  } catch {
    return String(v);
  }
};

async function listed(dir: string): Promise<LocalDraft | undefined> {
  const all = await withDeadline(listDrafts(), callMs, "listDrafts");
  return all.find((d) => d.dir === dir);
}

const stateText = (t: TransferTask): string => `${t.state} ${t.error ?? ""}`;

interface CloudRun {
  lines: string[];
  spaceId: string;
  folderId: string;
  workId: string;
  toDelete: LocalDraft[];
}

const runs = new WeakMap<RunContext, CloudRun>();

async function cycle(ctx: RunContext, r: CloudRun): Promise<void> {
  const { steps, report, cfg } = ctx;
  const stamp = runStamp(String(report.startedAt));
  const wanted = isObject(cfg.cloud) && typeof cfg.cloud.space === "string" ? cfg.cloud.space : undefined;

  await steps.step("font", async () => {
    if (!(await ensureSubtitleFont())) throw new Error("内置字体没加载上");
  });

  let nickname = "";
  const login = await steps.step("login", async () => {
    const user = currentUser() ?? (await call(restoreLogin(), "restoreLogin"));
    if (!user) throw new Error("没有登录：先在 App 里用手机号登录一次");
    if (!user.nickname) throw new Error("还没起昵称：先在 App 里起个昵称");
    nickname = user.nickname;
    const { spaces } = await call(cloudApi.spaces(), "spaces");
    const space = spaces.find(
      (s) => !s.deletedAt && (wanted !== undefined ? s.name === wanted || s.id === wanted : s.kind === "private"),
    );
    if (!space) throw new Error(`找不到空间：${wanted ?? "我的空间"}`);
    r.spaceId = space.id;
    report.spaceName = space.name;
    return true;
  });
  if (!login) return;
  report.member = nickname;

  const folder = await steps.step("mkdir", async () => {
    // The service answers nothing to a new folder: its id is the one the space lists afterwards
    // that was not there before, with this name at the root.
    const name = `自检 ${stamp}`;
    const atRoot = async () => {
      const listed: unknown = (await call(cloudApi.space(r.spaceId), "space"))?.folders;
      const folders: unknown[] = Array.isArray(listed) ? listed : [];
      return folders.flatMap((f) => (isObject(f) && f.name === name && f.parentId === null && typeof f.id === "string" ? [f.id] : []));
    };
    const before = new Set(await atRoot());
    await call(cloudApi.createFolder(r.spaceId, name, null), "createFolder");
    const made = (await atRoot()).filter((id) => !before.has(id));
    if (made.length !== 1) throw new Error(`新建的文件夹在空间里找到 ${made.length} 个：${name}`);
    return made[0]!;
  });
  if (!folder) return;
  r.folderId = folder;

  const made = await steps.step("createDraft", () => withDeadline(createDraft(`自检 云空间 ${stamp}`), callMs, "createDraft"));
  if (!made) return;
  r.toDelete.push(made);
  const upDir = made.dir;

  await steps.step("open", () => withDeadline(openEditor(made, () => void reloadHome()), callMs, "openEditor"));
  await steps.step("import", async () => {
    await importFiles([cfg.image!, cfg.audio!, cfg.srt!]);
    if (cfg.video) await importMaterials([cfg.video]);
    const audioMaterial = () => store.draft.materials.find((m) => m.id === store.draft.audio[0]?.materialId)?.id;
    for (let i = 0; i < 300; i++) {
      const id = audioMaterial();
      if (id && timeline.hasWave(id)) break;
      timeline.reloadWaves();
      await sleep(100);
    }
    // The automatic cover's picture is written after the import, on a busy machine well after
    // the waves: the first upload must take it along, or the third finds it new.
    for (let i = 0; i < 300 && store.draft.cover; i++) {
      if ((await host.fileInfo(joinPath(store.dir, "cover.png")).catch(() => ({ exists: false }))).exists) break;
      await sleep(100);
    }
    await sleep(500);
    await store.save();
  });
  steps.check(
    store.draft.materials.some((m) => m.kind === "srt"),
    "导入 SRT 后原件记成素材",
  );
  steps.check(Boolean(store.draft.cover), "有封面");

  const up1 = await steps.step(
    "upload1",
    () => awaitTransfer((onEnd) => enqueueUpload(upDir, store.draft.name, r.spaceId, r.folderId, onEnd)),
    stepMs,
  );
  if (up1) steps.check(up1.state === "done", `第一次上传：${stateText(up1)}`);
  const link1 = await readCloudLink(upDir);
  r.workId = link1?.workId ?? "";
  report.upload1 = { bytes: up1?.total, link: link1 };

  if (r.workId) {
    await steps.step("getWork1", async () => {
      const { work } = await call(cloudApi.getWork(r.spaceId, r.workId), "getWork");
      steps.check(work.version === 1 && work.folderId === r.folderId, `上传后是第 1 版、在自检文件夹里（${json(work)}）`);
    });
    const mats = store.draft.materials;
    const audio = mats.find((m) => m.kind === "audio");
    steps.check(Boolean(audio?.md5), "上传后素材记了 md5");
    steps.check(Boolean(audio?.waveMd5), "上传后音频记了波形 md5");
    if (cfg.video) steps.check(Boolean(mats.find((m) => m.kind === "video")?.md5), "录像不上传但记了 md5");
  }

  // The files an upload would send, by content: a failed "nothing to send" check names the ones
  // that changed.
  const sendable = async (): Promise<Map<string, string>> => {
    const task = { cancelled: false, step: "" } as TransferTask;
    const { files } = await collectUploadFiles(task, upDir, structuredClone(store.draft));
    return new Map([...files].map(([key, f]) => [key, `${f.label} ${f.size} B`]));
  };
  const changedSince = async (before: Map<string, string>): Promise<string> => {
    const now = await sendable().catch(() => new Map<string, string>());
    return [...now].filter(([key]) => !before.has(key)).map(([, what]) => what).join("、");
  };
  const beforeUp2 = await sendable().catch(() => new Map<string, string>());
  const up2 = await steps.step(
    "upload2",
    () => awaitTransfer((onEnd) => enqueueUpload(upDir, store.draft.name, r.spaceId, null, onEnd)),
    stepMs,
  );
  if (up2 && !(up2.state === "done" && up2.total === 0))
    steps.check(false, `不改再传应该一个素材都不传（传了 ${up2.total} 字节，${stateText(up2)}；变了的：${await changedSince(beforeUp2)}）`);

  const cue5 = store.draft.cues[5];
  if (cue5) setCueText(cue5.id, cue5.text + "（云自检）");
  await store.save();
  const edited = await listed(upDir);
  steps.check(Boolean(edited && needsSync(edited)), "改完显示「有未上传的修改」");
  const up3 = await steps.step(
    "upload3",
    () => awaitTransfer((onEnd) => enqueueUpload(upDir, store.draft.name, r.spaceId, null, onEnd)),
    stepMs,
  );
  if (up3 && !(up3.state === "done" && up3.total === 0))
    steps.check(false, `改字后再传：素材一个都不传（传了 ${up3.total} 字节，${stateText(up3)}；变了的：${await changedSince(beforeUp2)}）`);
  const after3 = await listed(upDir);
  steps.check(
    after3?.cloud?.version === 3 && !needsSync(after3),
    `传完是第 3 版、没有未上传的修改（${json(after3?.cloud)}）`,
  );

  await steps.step("conflict", async () => {
    let accepted = false;
    try {
      await call(cloudApi.commitVersion(r.spaceId, r.workId, 1, { name: "x" }, []), "commitVersion");
      accepted = true;
    } catch (e) {
      const d = e instanceof ApiError && isObject(e.details) ? e.details : null;
      steps.check(
        e instanceof ApiError && e.status === 409 && d?.version === 3 && Boolean(d?.updatedBy),
        `冲突返回 409 和第 3 版（${e instanceof ApiError ? json(e.details) : String(e)}）`,
      );
    }
    if (accepted) steps.errors.push("基于旧版本提交没有被拒");
  });

  await withDeadline(closeEditor(), callMs, "closeEditor");
  await sleep(500);
  await writeCloudLink(upDir, null);
  const { work } = await call(cloudApi.getWork(r.spaceId, r.workId), "getWork");

  const down1 = await steps.step(
    "download1",
    () => awaitTransfer((onEnd) => enqueueDownload(r.spaceId, work, onEnd)),
    stepMs,
  );
  const downDir = down1?.state === "done" ? down1.dir : "";
  if (down1) {
    steps.check(down1.state === "done" && Boolean(down1.dir) && down1.dir !== upDir, `下载到新草稿（${stateText(down1)}）`);
    report.download1 = { bytes: down1.total };
  }
  if (!downDir || downDir === upDir) return;
  const downloaded = await listed(downDir);
  r.toDelete.push(downloaded ?? { dir: downDir, draft: { name: "" } as Draft, mtime: 0 });

  await steps.step("compare", async () => {
    const D = await listed(downDir);
    const U = await listed(upDir);
    if (!D || !U) throw new Error(`草稿列表里找不到${D ? "上传的" : "下载的"}草稿`);
    const d = D.draft;
    const u = U.draft;
    steps.check(d.name === work.name, "下载后名字用云端的");
    steps.check(json(d.cues) === json(u.cues), "字幕和上传的一模一样");
    steps.check(
      json([d.texts, d.visual, d.audio]) === json([u.texts, u.visual, u.audio]),
      "时间线一模一样",
    );
    steps.check(json(d.subtitleStyle) === json(u.subtitleStyle), "字幕样式一样");
    steps.check(
      D.cloud?.version === 3 && D.cloud?.workId === r.workId && !needsSync(D),
      `下载后关联第 3 版、没有未上传的修改（${json(D.cloud)}）`,
    );
    const media = joinPath(downDir, "media");
    for (const m of d.materials) {
      const um = u.materials.find((x) => x.id === m.id);
      if (m.kind === "video") {
        steps.check(m.path === "" && Boolean(m.md5) && m.md5 === um?.md5, "录像不下载，路径留空、md5 还在（C29）");
        continue;
      }
      steps.check(m.path.startsWith(media), `素材放在草稿的 media/ 下：${m.path}`);
      const [a, b] = await Promise.all([
        call(invoke<string>("file_md5", { path: m.path }), "file_md5").catch(() => "?"),
        um ? call(invoke<string>("file_md5", { path: um.path }), "file_md5").catch(() => "!") : "!",
      ]);
      steps.check(a === b && m.name === um?.name, `素材内容一样：${m.name}`);
      if (m.kind === "audio") {
        const wave = (dir: string) =>
          call(
            invoke<{ exists: boolean; size: number }>("file_info", { path: joinPath(dir, "waveform", `${m.id}.bin`) }),
            "file_info",
          );
        const [wd, wu] = await Promise.all([wave(downDir), wave(upDir)]);
        steps.check(wd.exists && wu.exists && wd.size > 0 && wd.size === wu.size, "波形跟着下来了");
      }
    }
    const cover = await call(
      invoke<{ exists: boolean }>("file_info", { path: joinPath(downDir, "cover.png") }),
      "file_info",
    );
    steps.check(cover.exists, "封面跟着下来了");
    steps.check(d.cover?.source === "image" && Boolean(d.cover.path?.startsWith(media)), "封面图片换成本机路径");
  });

  const renamed = `自检 改名 ${stamp}`;
  await steps.step("renameWork", () => call(cloudApi.updateWork(r.spaceId, r.workId, { name: renamed }), "updateWork"));
  const down2 = await steps.step(
    "download2",
    () => awaitTransfer((onEnd) => enqueueDownload(r.spaceId, { ...work, name: "?" }, onEnd)),
    stepMs,
  );
  if (down2)
    steps.check(
      down2.state === "done" && down2.dir === downDir && down2.total === 0,
      `再下载就地更新、不重下素材（${down2.state} ${down2.total} ${down2.error ?? ""}）`,
    );
  const D2 = await listed(downDir);
  steps.check(D2?.draft.name === renamed, "再下载后名字跟着云端改");

  if (D2) {
    const changed: Draft = structuredClone(D2.draft);
    if (changed.cues[0]) changed.cues[0].text += "（首页上传）";
    changed.updatedAt = Date.now();
    await withDeadline(writeDraft(downDir, changed), callMs, "writeDraft");
  }
  const up4 = await steps.step(
    "upload4",
    () => awaitTransfer((onEnd) => enqueueUpload(downDir, D2?.draft.name ?? renamed, r.spaceId, null, onEnd)),
    stepMs,
  );
  if (up4) {
    const D4 = await listed(downDir);
    steps.check(
      up4.state === "done" && D4?.cloud?.version === 4 && !needsSync(D4),
      `首页上传成第 4 版（${stateText(up4)} ${json(D4?.cloud)}）`,
    );
  }

  await steps.step("move", async () => {
    await call(cloudApi.updateWork(r.spaceId, r.workId, { folderId: null }), "updateWork");
    const space = await call(cloudApi.space(r.spaceId), "space");
    steps.check(space.works.find((w) => w.id === r.workId)?.folderId === null, "移到根目录");
    await call(cloudApi.updateWork(r.spaceId, r.workId, { folderId: r.folderId }), "updateWork");
    steps.check(
      space.folders.some((f) => f.id === r.folderId),
      "文件夹在列表里",
    );
  });

  const { work: last } = await call(cloudApi.getWork(r.spaceId, r.workId), "getWork");
  report.workSize = last.size;
  const info = await call(cloudApi.spaceInfo(r.spaceId), "spaceInfo");
  report.space = { name: info.name, used: info.used, quota: info.quota };
}

/** Removes what the run made, whatever state it ended in. */
async function cleanUp(ctx: RunContext, r: CloudRun): Promise<void> {
  const { steps } = ctx;
  if (r.workId) {
    await steps.step("deleteWork", () => call(cloudApi.deleteWork(r.spaceId, r.workId), "deleteWork"));
    await steps.step("purgeWork", () => call(cloudApi.purgeWork(r.spaceId, r.workId), "purgeWork"));
  }
  if (r.folderId) await steps.step("deleteFolder", () => call(cloudApi.deleteFolder(r.spaceId, r.folderId), "deleteFolder"));
  // An open draft is closed first, so no autosave brings its folder back.
  if (r.toDelete.some((d) => d.dir === store.dir)) await withDeadline(closeEditor(), callMs, "closeEditor").catch(() => false);
  for (const d of r.toDelete) await steps.step("deleteLocal", () => withDeadline(deleteDraftForever(d), callMs, "deleteDraftForever"));
}

const pad = (n: number) => String(n).padStart(2, "0");
const clock = (d: Date) => `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;

export const cloudSuite: SuiteDef = {
  name: "cloud",
  reads: ["image", "audio", "srt", "video"],
  relativeOutDir: false,
  validate(cfg: SelftestConfig) {
    const out: string[] = [];
    for (const key of ["image", "audio", "srt"] as const) if (typeof cfg[key] !== "string") out.push(`云空间自检需要 ${key}`);
    return out;
  },
  deadlineMs: () => 20 * 60_000,

  async body(ctx) {
    ctx.report.startedAt = timeStamp();
    const r: CloudRun = { lines: [], spaceId: "", folderId: "", workId: "", toDelete: [] };
    runs.set(ctx, r);
    try {
      await cycle(ctx, r);
    } catch (e) {
      // Recorded: an error between the steps must not end in a report without errors.
      ctx.steps.outside(e);
    } finally {
      await cleanUp(ctx, r);
    }
  },

  async stepStarted(ctx, name) {
    const r = runs.get(ctx);
    if (!r || ctx.over) return;
    r.lines.push(`${clock(new Date())} ${name}`);
    await withDeadline(
      ctx.host.writeText(ctx.path("progress-cloud.txt"), progressText(r.lines, ctx.steps.errors)),
      hostCallMs,
      "写 progress-cloud.txt",
    );
  },

  stepTimed(ctx, name, ms) {
    ctx.report[`ms_${name}`] = ms;
  },

  async writeReport(ctx) {
    const report = ctx.report;
    report.startedAt ??= timeStamp();
    report.errors = ctx.steps.errors;
    report.finishedAt = timeStamp();
    await withDeadline(
      ctx.host.writeText(ctx.path("report-cloud.json"), reportText(report, 2)),
      hostCallMs,
      "写 report-cloud.json",
    );
  },

  exitCode: (ctx) => (ctx.steps.failed ? 1 : 0),
};

export function runCloudSelftest(cfg: SelftestConfig, host?: SelftestHost): Promise<number> {
  return driveSuite(cloudSuite, cfg, host);
}
