// Draft upload and download through the real host's transfers, against the stand-in that
// VUZOZ_API points at: what is stored and committed, the download into a new draft, conflicts,
// drops and resumes, a stalled service, and answers that try to name paths.
import { cloudApi, setLogin, setRequestLimits, toLoginRecord, NO_NETWORK } from "../cloud/api";
import { downloadingFolder, enqueueDownload, pendingFolder } from "../cloud/download";
import { cancelTask, taskList, type TransferTask } from "../cloud/queue";
import { enqueueUpload, uploadQuestions } from "../cloud/upload";
import { createDraft, deleteDraftForever, listDrafts, writeDraft } from "../model/library";
import type { Draft, Material } from "../model/types";
import { invoke, invokeBytes, localFileUrl, writeFileBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";

interface Fixture {
  origin: string;
  login: string;
  spaceId: string;
}
interface Logged {
  method: string;
  path: string;
  headers: [string, string][];
}

const fx: Fixture = await (await fetch(localFileUrl(`${fixtureDir}/standin.json`))).json();
const control = async (method: string, path: string, body?: unknown): Promise<unknown> => {
  const r = await fetch(`${fx.origin}/_standin${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status}`);
  return r.json();
};
const requests = async () => (await control("GET", "/requests")) as Logged[];
const clearRequests = () => control("DELETE", "/requests");
const putNames = (log: Logged[]) =>
  log.filter((r) => r.method === "PUT" && r.path.startsWith("/oss/")).map((r) => r.path.split("?")[0]!.split("/").pop()!);
const md5 = (path: string) => invoke<string>("file_md5", { path });
const info = (path: string) => invoke<{ exists: boolean; size: number }>("file_info", { path });
const text = (path: string) => invoke<string>("read_text", { path });

async function ended(task: TransferTask, ms = 60_000): Promise<TransferTask> {
  const ok = await waitUntil(() => task.state !== "waiting" && task.state !== "running", ms);
  if (!ok) throw new Error(`task still ${task.state}: ${task.step}`);
  return task;
}

let dir = "";
let draft: Draft;
let workId = "";
const names: Record<string, string> = {};

async function makeDraft(): Promise<void> {
  const d = await createDraft("云端测试");
  dir = d.dir;
  draft = d.draft;
  const mat = (id: string, kind: Material["kind"], file: string): Material => ({
    id,
    kind,
    name: file,
    path: `${fixtureDir}/${file}`,
    size: 0,
    duration: 1,
  });
  draft.materials = [mat("m-a", "audio", "a.mp3"), mat("m-p", "image", "p.png"), mat("m-s", "srt", "s.srt"), mat("m-v", "video", "v.mp4")];
  draft.cover = { source: "image", path: `${fixtureDir}/p.png` };
  draft.export.lastDir = "/home/someone/Videos";
  await invoke("waveform", { path: `${fixtureDir}/a.mp3`, out: joinPath(dir, "waveform", "m-a.bin") });
  await writeFileBytes(joinPath(dir, "cover.png"), await invokeBytes("read_file", { path: `${fixtureDir}/c.png` }));
  await writeDraft(dir, draft);
  names.a = `${await md5(`${fixtureDir}/a.mp3`)}.mp3`;
  names.p = `${await md5(`${fixtureDir}/p.png`)}.png`;
  names.s = `${await md5(`${fixtureDir}/s.srt`)}.srt`;
  names.wave = `${await md5(joinPath(dir, "waveform", "m-a.bin"))}.wave`;
  names.cover = `${await md5(joinPath(dir, "cover.png"))}.png`;
}

await setLogin(toLoginRecord(JSON.parse(fx.login)));

check("an upload stores every file but the video under its MD5 name and commits version 1", async () => {
  await makeDraft();
  await clearRequests();
  const t = await ended(enqueueUpload(dir, "x", fx.spaceId, null));
  assertEq([t.state, t.error, t.step], ["done", "", "已上传"], "task");
  const want = [names.a, names.p, names.s, names.wave, names.cover].sort();
  assertEq(putNames(await requests()).sort(), want, "stored files");
  const link = JSON.parse(await text(joinPath(dir, "cloud.json")));
  assertEq([link.spaceId, link.version], [fx.spaceId, 1], "link");
  workId = link.workId;
  const dl = await cloudApi.download(fx.spaceId, workId);
  assertEq(dl.media.map((m) => m.name).sort(), want, "committed media");
  const doc = await (await fetch(dl.draft)).json();
  assertEq(doc.materials.map((m: Material) => m.path), ["", "", "", ""], "paths in the document");
  assertEq([doc.cover.path, doc.export.lastDir, doc.coverPng], ["", undefined, names.cover.split(".")[0]], "cover, lastDir");
});

check("a download on another computer makes a new draft with media by MD5 name, waveform and cover", async () => {
  const wave = await md5(joinPath(dir, "waveform", "m-a.bin"));
  await deleteDraftForever({ dir, draft, mtime: 0 });
  const t = await ended(enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" }));
  assertEq([t.state, t.error, t.step], ["done", "", "已下载"], "task");
  assert(t.dir && t.dir !== dir, "a new folder");
  const d = JSON.parse(await text(joinPath(t.dir, "draft.json"))) as Draft;
  const media = (n: string) => joinPath(t.dir, "media", n);
  assertEq(d.materials.map((m) => m.path), [media(names.a!), media(names.p!), media(names.s!), ""], "material paths");
  assertEq(await md5(joinPath(t.dir, "waveform", "m-a.bin")), wave, "waveform");
  assertEq(`${await md5(joinPath(t.dir, "cover.png"))}.png`, names.cover, "cover.png");
  assertEq(JSON.parse(await text(joinPath(t.dir, "cloud.json"))).version, 1, "link version");
  dir = t.dir;
  draft = d;
});

check("a newer version by someone else: overwrite sends nothing, copy makes a second work", async () => {
  await control("POST", `/spaces/${fx.spaceId}/works/${workId}/bump`, {});
  uploadQuestions.conflict = async () => "overwrite";
  await clearRequests();
  let t = await ended(enqueueUpload(dir, "x", fx.spaceId, null));
  assertEq([t.state, t.error], ["done", ""], "overwrite");
  assertEq(putNames(await requests()), [], "no files sent");
  assertEq(JSON.parse(await text(joinPath(dir, "cloud.json"))).version, 3, "version after overwrite");
  await control("POST", `/spaces/${fx.spaceId}/works/${workId}/bump`, {});
  uploadQuestions.conflict = async () => "copy";
  t = await ended(enqueueUpload(dir, "x", fx.spaceId, null));
  assertEq([t.state, t.error], ["done", ""], "copy");
  const space = await cloudApi.space(fx.spaceId);
  assert(space.works.some((w) => w.name === "云端测试 副本"), "the copy is a work of its own");
});

check("a drop mid-download keeps the partial file, writes no documents, and the retry resumes", async () => {
  await deleteDraftForever({ dir, draft, mtime: 0 });
  await control("PUT", "/switches", { dropAfter: 20_000 });
  const t = await ended(enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" }));
  await control("DELETE", "/switches");
  assertEq(t.state, "error", "state");
  assert(/^下载 .+ 失败：网络错误，连接中途断了，没有传完$/.test(t.error), t.error);
  const target = pendingFolder(workId)!;
  assert(target, "the new folder is remembered");
  // Nothing takes the draft's name before it is whole: what arrived waits in a hidden folder.
  assertEq((await info(target)).exists, false, "a folder under the draft's name");
  const building = downloadingFolder(target);
  assertEq((await info(joinPath(building, "draft.json"))).exists, false, "no draft.json");
  assertEq((await info(joinPath(building, "cloud.json"))).exists, false, "no cloud.json");
  const part = joinPath(building, "media", `${names.a}.part`);
  assertEq((await info(part)).size, 20_000, "partial file");
  await clearRequests();
  const retry = await ended(enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" }));
  assertEq([retry.state, retry.error, retry.dir], ["done", "", target], "retry");
  const ranged = (await requests()).filter((r) => r.headers.some(([k, v]) => k.toLowerCase() === "range" && v === "bytes=20000-"));
  assertEq(ranged.length, 1, "one ranged request");
  assertEq(`${await md5(joinPath(target, "media", names.a!))}.mp3`, names.a, "resumed file");
  dir = target;
  draft = JSON.parse(await text(joinPath(dir, "draft.json")));
});

check("an upload retry after a drop does not send the stored files again", async () => {
  // A fresh work in another space: every file must be sent; slowed down so that the connection
  // can be dropped once the first file is stored.
  await invoke("remove_in_drafts", { path: joinPath(dir, "cloud.json") });
  const space = (await cloudApi.createSpace("另一个空间")).id;
  await clearRequests();
  await control("PUT", "/switches", { throttle: 100_000 });
  const t = enqueueUpload(dir, "x", space, null);
  await waitUntil(() => t.base > 0 || t.state !== "running", 30_000);
  await control("PUT", "/switches", { dropAfter: 100 });
  await ended(t);
  await control("DELETE", "/switches");
  assertEq(t.state, "error", "first attempt");
  const first = putNames(await requests());
  const stored = first.slice(0, -1);
  assert(stored.length >= 1, `stored before the drop: ${first}`);
  await clearRequests();
  // The failed first upload took its empty work back (and the link to it): the retry names the
  // space again, where the stored files still are.
  const again = await ended(enqueueUpload(dir, "x", space, null));
  assertEq([again.state, again.error], ["done", ""], "retry");
  const second = putNames(await requests());
  for (const n of stored) assert(!second.includes(n), `${n} was sent again`);
  assert(second.includes(first[first.length - 1]!), "the cut file is sent again");
});

check("cancelling a running download stops the host's transfer and gives up its partial file", async () => {
  for (const d of await listDrafts()) if (d.cloud?.workId === workId) await deleteDraftForever(d);
  await control("PUT", "/switches", { throttle: 20_000 });
  const t = enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" });
  const moving = await waitUntil(() => t.cur > 0 && t.step.startsWith("正在下载 a.mp3"), 20_000);
  cancelTask(t);
  await ended(t);
  await control("DELETE", "/switches");
  assert(moving, `no progress: ${t.step}`);
  assertEq([t.state, t.step], ["cancelled", "已取消"], "task");
  const target = pendingFolder(workId)!;
  // A cancel gives the download up: the bytes received go with it, and the retry starts afresh.
  assertEq((await info(joinPath(downloadingFolder(target), "media", `${names.a}.part`))).exists, false, "partial file left");
  const retry = await ended(enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" }));
  assertEq([retry.state, retry.dir], ["done", target], "retry");
});

check("a stalled service times out and the queue moves on", async () => {
  setRequestLimits({ timeoutMs: 2000 });
  await control("POST", "/faults", { path: "/spaces/*/works/*/download", stall: true });
  const a = enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" });
  const b = enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" });
  await ended(b);
  setRequestLimits({ timeoutMs: 30_000 });
  assertEq([a.state, a.error], ["error", NO_NETWORK], "stalled");
  assertEq(b.state, "done", "next task");
});

check("hostile names are refused with nothing written outside the draft's media folder", async () => {
  const real = await cloudApi.download(fx.spaceId, workId);
  const root = await invoke<string>("drafts_root");
  for (const d of await listDrafts()) if (d.cloud?.workId === workId) await deleteDraftForever(d);
  for (const [rename, label] of [
    [(n: string) => `../../${n}`, "a.mp3"],
    [(n: string) => n.replace(/\.mp3$/, ".sh"), "a.mp3"],
    [(n: string) => `${n.slice(0, 31)}z.mp3`, "a.mp3"],
  ] as const) {
    const media = real.media.map((m) => (m.name === names.a ? { ...m, name: rename(m.name) } : m));
    await control("POST", "/faults", { path: "/spaces/*/works/*/download", status: 200, body: { ...real, media } });
    const t = await ended(enqueueDownload(fx.spaceId, { id: workId, name: "云端测试" }));
    assertEq([t.state, t.error], ["error", `云端缺少文件：${label}`], rename(names.a!));
    const target = pendingFolder(workId)!;
    const building = downloadingFolder(target);
    for (const p of [joinPath(building, "media", names.a!), joinPath(root, "..", names.a!), joinPath(building, "draft.json"), target])
      assertEq((await info(p)).exists, false, p);
  }
  assertEq((await listDrafts()).some((d) => d.cloud?.workId === workId), false, "no draft listed");
  assertEq(taskList.filter((t) => t.state === "running").length, 0, "queue idle");
});

void run();
