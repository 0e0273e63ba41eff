// @vitest-environment node
// Upload and download jobs end to end against the stand-in, on real files: what is sent, what is
// committed, conflicts, faults, and answers that try to name paths.
import { createHash, randomBytes } from "node:crypto";
import { appendFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

import { newDraft } from "../model/draft";
import { needsSync } from "../model/library";
import type { Draft, Material } from "../model/types";
import { cloudApi, resetBase, setLogin, setRequestLimits, toLoginRecord, NO_NETWORK } from "./api";
import { downloadQuestions, enqueueDownload } from "./download";
import { host } from "./host";
import { cancelTask, setTransferLimits, taskList, type TransferTask } from "./queue";
import { filesUnder, standinControl, standinAroundTests, useNodeHost, type NodeHost } from "./testkit";
import { enqueueUpload, uploadQuestions, type ConflictChoice } from "./upload";
import type { Standin } from "../../tools/standin/server";

let standin: Standin;
let h: NodeHost;
let spaceId: string;

standinAroundTests((s) => (standin = s));

const control = (method: string, path: string, body?: unknown) => standinControl(standin, method, path, body);

beforeEach(async () => {
  resetBase();
  h = useNodeHost(`${standin.origin}/api/cut`);
  setRequestLimits({ timeoutMs: 30_000 });
  setTransferLimits({ stallMs: 60_000 });
  taskList.length = 0;
  standin.switches = {};
  await control("DELETE", "/faults");
  const u = (await control("POST", "/users", {})) as { login: string; spaces: string[] };
  await setLogin(toLoginRecord(JSON.parse(u.login)));
  spaceId = u.spaces[0]!;
  uploadQuestions.conflict = async () => "cancel";
  uploadQuestions.reupload = async () => false;
  downloadQuestions.overwrite = async () => false;
});

const md5 = (b: Buffer | string) => createHash("md5").update(b).digest("hex");

function ended(task: TransferTask, ms = 30_000): Promise<TransferTask> {
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    const poll = () => {
      if (task.state !== "waiting" && task.state !== "running") return resolve(task);
      if (Date.now() - t0 > ms) return reject(new Error(`task still ${task.state}: ${task.step}`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

interface Fixture {
  dir: string;
  draft: Draft;
  bytes: Record<string, Buffer>;
}

/** A local draft with audio (and its waveform), picture, subtitles, video and both covers. */
function makeDraft(name = "第一部"): Fixture {
  const src = join(h.data, "src");
  mkdirSync(src, { recursive: true });
  const bytes: Record<string, Buffer> = {
    audio: randomBytes(200_000),
    image: randomBytes(5_000),
    srt: Buffer.from("1\n00:00:01,000 --> 00:00:02,000\n你好\n"),
    video: randomBytes(50_000),
    wave: randomBytes(700),
    coverPng: randomBytes(3_000),
  };
  const draft = newDraft(name);
  const dir = join(h.root, draft.id);
  mkdirSync(join(dir, "waveform"), { recursive: true });
  const mat = (id: string, kind: Material["kind"], file: string): Material => {
    writeFileSync(join(src, file), bytes[kind]!);
    return { id, kind, name: file, path: join(src, file), size: bytes[kind]!.length, duration: 1 };
  };
  draft.materials = [mat("m-audio", "audio", "歌.MP3"), mat("m-image", "image", "图.png"), mat("m-srt", "srt", "字幕.srt"), mat("m-video", "video", "片.mp4")];
  writeFileSync(join(dir, "waveform", "m-audio.bin"), bytes.wave!);
  draft.cover = { source: "image", path: join(src, "图.png") };
  draft.export.lastDir = "/home/me/Videos";
  writeFileSync(join(dir, "cover.png"), bytes.coverPng!);
  writeFileSync(join(dir, "draft.json"), JSON.stringify(draft));
  return { dir, draft, bytes };
}

const readJson = (path: string) => JSON.parse(readFileSync(path, "utf8"));
/** Whether the draft of a folder is listed as changed since its last sync. */
const listedChanged = async (dir: string) => needsSync((await h.listDrafts()).find((d) => d.dir === dir)!);
const puts = () => standin.log.filter((r) => r.method === "PUT" && r.path.startsWith("/oss/")).map((r) => r.path.split("?")[0]!.split("/").pop());

async function upload(dir: string, name = "n", space = spaceId): Promise<TransferTask> {
  return ended(enqueueUpload(dir, name, space, null));
}

describe("upload", { timeout: 30_000 }, () => {
  it("stores every file but the video under its MD5 name and commits a document without local paths", async () => {
    const f = makeDraft();
    standin.log = [];
    const t = await upload(f.dir);
    expect([t.state, t.error, t.step]).toEqual(["done", "", "已上传"]);
    const names = {
      audio: `${md5(f.bytes.audio!)}.mp3`,
      image: `${md5(f.bytes.image!)}.png`,
      srt: `${md5(f.bytes.srt!)}.srt`,
      wave: `${md5(f.bytes.wave!)}.wave`,
      coverPng: `${md5(f.bytes.coverPng!)}.png`,
    };
    // The image is also the cover picture: stored once.
    expect(puts().sort()).toEqual(Object.values(names).sort());
    const link = readJson(join(f.dir, "cloud.json"));
    expect(Object.keys(link)).toEqual(["spaceId", "workId", "version", "syncedAt", "folderId", "draftMd5"]);
    expect(link).toMatchObject({ spaceId, version: 1, folderId: null });
    const local = readJson(join(f.dir, "draft.json")) as Draft;
    expect(link.syncedAt).toBe(local.updatedAt);
    // The link knows draft.json as the upload left it (with its MD5 fields).
    expect(link.draftMd5).toBe(md5(readFileSync(join(f.dir, "draft.json"))));
    expect(await listedChanged(f.dir)).toBe(false);
    expect(local.materials.map((m) => [m.md5, m.waveMd5])).toEqual([
      [md5(f.bytes.audio!), md5(f.bytes.wave!)],
      [md5(f.bytes.image!), undefined],
      [md5(f.bytes.srt!), undefined],
      [md5(f.bytes.video!), undefined],
    ]);
    expect(local.export.lastDir).toBe("/home/me/Videos");

    const dl = await cloudApi.download(spaceId, link.workId);
    expect(dl.media.map((m) => m.name).sort()).toEqual(Object.values(names).sort());
    const doc = await (await fetch(dl.draft)).json();
    expect(doc.materials.map((m: Material) => m.path)).toEqual(["", "", "", ""]);
    expect(doc.cover).toEqual({ source: "image", path: "", md5: md5(f.bytes.image!) });
    expect(doc.export.lastDir).toBeUndefined();
    expect(Object.keys(doc).pop()).toBe("coverPng");
    expect(doc.coverPng).toBe(md5(f.bytes.coverPng!));

    // Again without changes: nothing is sent, the next version is committed.
    standin.log = [];
    const again = await upload(f.dir);
    expect(again.state).toBe("done");
    expect(puts()).toEqual([]);
    expect(readJson(join(f.dir, "cloud.json")).version).toBe(2);
  });

  it.each([
    ["overwrite", 2, false],
    ["copy", 1, true],
  ] as const)("a newer cloud version answered %s", async (choice: ConflictChoice, version, newWork) => {
    const f = makeDraft();
    await upload(f.dir);
    const first = readJson(join(f.dir, "cloud.json"));
    await control("POST", `/spaces/${spaceId}/works/${first.workId}/bump`, {});
    const asked: unknown[] = [];
    uploadQuestions.conflict = async (d) => {
      asked.push(d);
      return choice;
    };
    standin.log = [];
    const t = await upload(f.dir);
    expect([t.state, t.error]).toEqual(["done", ""]);
    expect(asked).toMatchObject([{ version: 2, updatedBy: { name: "别人" } }]);
    const link = readJson(join(f.dir, "cloud.json"));
    expect(link.version).toBe(newWork ? 1 : 3);
    expect(link.workId !== first.workId).toBe(newWork);
    if (!newWork) expect(puts()).toEqual([]);
    const { space } = await cloudApi.space(spaceId).then((s) => ({ space: s }));
    expect(space.works.map((w) => w.name).sort()).toEqual(newWork ? ["第一部", "第一部 副本"] : ["第一部"]);
    void version;
  });

  it("a conflict answered cancel ends cancelled with the link unchanged", async () => {
    const f = makeDraft();
    await upload(f.dir);
    const before = readFileSync(join(f.dir, "cloud.json"), "utf8");
    await control("POST", `/spaces/${spaceId}/works/${readJson(join(f.dir, "cloud.json")).workId}/bump`, {});
    const t = await upload(f.dir);
    expect([t.state, t.step]).toEqual(["cancelled", "已取消"]);
    expect(readFileSync(join(f.dir, "cloud.json"), "utf8")).toBe(before);
  });

  it("refuses before planning: a missing file, a type the cloud does not take", async () => {
    const f = makeDraft();
    f.draft.materials[1]!.path = join(h.data, "src", "gone.png");
    writeFileSync(join(f.dir, "draft.json"), JSON.stringify(f.draft));
    let t = await upload(f.dir);
    expect(t.error).toBe("素材文件找不到：图.png（在素材区点「关联」选本机文件后再上传）");
    f.draft.materials[1]!.path = join(h.data, "src", "x.gif");
    writeFileSync(f.draft.materials[1]!.path, "gif");
    writeFileSync(join(f.dir, "draft.json"), JSON.stringify(f.draft));
    t = await upload(f.dir);
    expect(t.error).toBe("云空间不收 .gif 文件：图.png");
  });

  it.each([
    ["a plan naming a file not sent", { path: "/spaces/*/works/*/uploads", body: { files: [{ name: `${"0".repeat(32)}.mp3`, exists: false, url: "http://127.0.0.1:9/x" }] } }, "服务器要的文件不在这次上传里：00000000000000000000000000000000.mp3"],
    ["a commit answer of wrong types", { path: "/spaces/*/works/*/versions", wrongTypes: true }, "服务器返回的数据不对，请稍后再试"],
    ["a plan of wrong types", { path: "/spaces/*/works/*/uploads", wrongTypes: true }, "服务器返回的数据不对，请稍后再试"],
    ["a plan answered as text", { path: "/spaces/*/works/*/uploads", raw: "<html>" }, "服务器返回的数据不对，请稍后再试"],
    ["a work registration without an id", { path: "/spaces/*/works", method: "POST", body: { id: "__proto__" } }, "服务器返回的数据不对，请稍后再试"],
  ])("%s fails the job with the link kept sound", async (_what, fault, message) => {
    const f = makeDraft();
    await control("POST", "/faults", { status: 200, ...fault });
    const t = await upload(f.dir);
    expect([t.state, t.error]).toEqual(["error", message]);
    const text = existsSync(join(f.dir, "cloud.json")) ? readJson(join(f.dir, "cloud.json")) : null;
    if (text) expect(text.version).toBe(0);
    expect(readJson(join(f.dir, "draft.json")).updatedAt).toBe(f.draft.updatedAt);
  });

  it("a refused address in the first plan: the second plan finds the stored file, only the rest is sent", async () => {
    const f = makeDraft();
    // Register the work first, so a real plan for these files can be had and spoiled.
    const work = await cloudApi.createWork(spaceId, "第一部", null);
    writeFileSync(join(f.dir, "cloud.json"), JSON.stringify({ spaceId, workId: work.id, version: 0, syncedAt: 0, folderId: null }));
    const b = f.bytes;
    const files = [
      { md5: md5(b.audio!), ext: "mp3", size: b.audio!.length },
      { md5: md5(b.wave!), ext: "wave", size: b.wave!.length },
      { md5: md5(b.image!), ext: "png", size: b.image!.length },
      { md5: md5(b.srt!), ext: "srt", size: b.srt!.length },
      { md5: md5(b.coverPng!), ext: "png", size: b.coverPng!.length },
    ];
    const plan = await cloudApi.planUploads(spaceId, work.id, files);
    plan.files[1]!.url = plan.files[1]!.url.replace(/Signature=[^&]*/, "Signature=spoilt");
    await control("POST", "/faults", { path: "/spaces/*/works/*/uploads", status: 200, body: plan });
    standin.log = [];
    const t = await upload(f.dir);
    expect([t.state, t.error]).toEqual(["done", ""]);
    const sent = standin.log.filter((r) => r.method === "PUT" && r.path.startsWith("/oss/")).map((r) => r.path.split("?")[0]!.split("/").pop());
    const names = files.map((x) => `${x.md5}.${x.ext}`);
    // First attempt: the audio, then the refused waveform; second: everything but the audio.
    expect(sent).toEqual([names[0], names[1], names[1], names[2], names[3], names[4]]);
  });

  it("addresses refused by object storage are planned twice, then the clock is suspected", async () => {
    await control("PUT", "/service", { urlTtl: -10 });
    standin.log = [];
    const t = await upload(makeDraft().dir);
    await control("PUT", "/service", {});
    expect([t.state, t.error]).toEqual(["error", "上传链接一直被拒绝，请检查电脑的日期时间是否准确"]);
    expect(standin.log.filter((r) => r.method === "POST" && r.path.endsWith("/uploads")).length).toBe(2);
  });

  it("a work deleted before its first commit is registered again once, without a question", async () => {
    const f = makeDraft();
    await control("POST", "/faults", { path: "/spaces/*/works/*/versions", status: 404, body: { error: "没有这个作品" } });
    const t = await upload(f.dir);
    expect([t.state, t.error]).toEqual(["done", ""]);
    expect(standin.log.filter((r) => r.method === "POST" && /\/works$/.test(r.path)).length).toBeGreaterThanOrEqual(2);
    await control("POST", "/faults", { path: "/spaces/*/works/*/versions", status: 404, times: 5, body: { error: "没有这个作品" } });
    uploadQuestions.reupload = async () => true;
    const again = await upload(f.dir);
    expect([again.state, again.error]).toEqual(["error", "没有这个作品"]);
  });

  it("a commit refused for lack of room calls the quota handler and fails with the service's text", async () => {
    const { setQuotaHandler } = await import("./upload");
    const calls: unknown[] = [];
    setQuotaHandler((space, message, details) => calls.push([space, message, details]));
    await control("PUT", `/spaces/${spaceId}`, { quota: 1000 });
    const t = await upload(makeDraft().dir);
    await control("PUT", `/spaces/${spaceId}`, { quota: null });
    expect([t.state, t.error]).toEqual(["error", "空间不够了"]);
    expect(calls).toMatchObject([[spaceId, "空间不够了", { quota: 1000 }]]);
  });

  it("a service failing on stored media is retried once, then its text ends the job", async () => {
    const f = makeDraft();
    await control("POST", "/faults", { path: "/spaces/*/works/*/versions", status: 500, body: { error: "存储出错", details: { open: true } } });
    expect((await upload(f.dir)).state).toBe("done");
    await control("POST", "/faults", { path: "/spaces/*/works/*/versions", times: 2, status: 500, body: { error: "存储出错", details: { open: true } } });
    const t = await upload(f.dir);
    expect([t.state, t.error]).toEqual(["error", "存储出错"]);
  });

  it.each([
    ["draft.json", /\/draft\.json$/],
    ["draft.json and cloud.json", /\/(draft|cloud)\.json$/],
  ])("a version the service took while %s could not be written is told as uploaded, and the next upload asks nothing", async (_what, full) => {
    const f = makeDraft();
    await upload(f.dir);
    const asked: unknown[] = [];
    uploadQuestions.conflict = async (d) => {
      asked.push(d);
      return "copy";
    };
    const write = host.writeTextAtomic;
    host.writeTextAtomic = async (path, content) => {
      // The host's text: the path and the system's.
      if (full.test(path)) throw new Error(`${path}: No space left on device (os error 28)`);
      return write(path, content);
    };
    let t: TransferTask;
    try {
      t = await upload(f.dir);
    } finally {
      host.writeTextAtomic = write;
    }
    expect([t.state, t.step, t.note]).toEqual(["done", "已上传", "云端现在是第 2 版；只是本机的记录没写进去：磁盘空间不足（「draft.json」）"]);
    // The same draft again, the disk free: no question about a newer cloud version, no copy.
    t = await upload(f.dir);
    expect([t.state, t.error, asked]).toEqual(["done", "", []]);
    const link = readJson(join(f.dir, "cloud.json"));
    expect(link.version).toBe(3);
    expect((await cloudApi.space(spaceId)).works.map((w) => w.name)).toEqual(["第一部"]);
    expect(await listedChanged(f.dir)).toBe(false);
  });

  // The host's texts for a file of this computer, as it answers them; root may read anything here,
  // so the host's answer stands in for the refusal (host/tests shows it made by a real folder).
  const refused = (path: string) => `${path}: Permission denied (os error 13)`;
  it.each<[string, (audio: string, was: NodeHost) => Partial<NodeHost>, string]>([
    [
      "a material in a folder the user may not look into",
      (audio, was) => ({ fileInfo: async (p) => (p === audio ? Promise.reject(new Error(refused(p))) : was.fileInfo(p)) }),
      "「歌.MP3」读不了：没有读取的权限",
    ],
    ["a material the user may not read", (audio) => ({ fileMd5: async (p) => (p === audio ? Promise.reject(new Error(refused(p))) : md5(readFileSync(p))) }), "「歌.MP3」读不了：没有读取的权限"],
    [
      "a file changed while it was sent",
      (audio) => ({ putFile: async (_id, _url, _h, p) => Promise.reject(new Error(p === audio ? `${p}：文件在上传时被改动了，没有传完，请重新上传` : "网络错误：Empty reply from server")) }),
      "歌.MP3 在上传过程中被改动了，请重新上传",
    ],
    ["an empty reply of the storage", () => ({ putFile: async () => Promise.reject(new Error("网络错误：Empty reply from server")) }), "上传 歌.MP3 失败：网络错误，服务器没有回答"],
  ])("%s is said in the user's words, with the file's name and no path", async (_what, faults, said) => {
    const f = makeDraft();
    const audio = f.draft.materials[0]!.path;
    const kept = { ...h };
    Object.assign(host, faults(audio, kept));
    let t: TransferTask;
    try {
      t = await upload(f.dir);
    } finally {
      Object.assign(host, kept);
    }
    expect([t.state, t.error]).toEqual(["error", said]);
  });

  it("media missing from storage are sent again once", async () => {
    const f = makeDraft();
    await upload(f.dir);
    const link = readJson(join(f.dir, "cloud.json"));
    const key = `spaces/${spaceId}/media/${md5(f.bytes.audio!)}.mp3`;
    await fetch(`${standin.origin}/_standin/objects/${key}`, { method: "DELETE" });
    // The plan still says it exists; the commit finds it missing.
    await control("POST", "/faults", { path: "/spaces/*/works/*/uploads", status: 200, body: { files: [] } });
    const t = await upload(f.dir);
    expect([t.state, t.error]).toEqual(["done", ""]);
    expect(readJson(join(f.dir, "cloud.json")).version).toBe(link.version + 1);
  });
});

describe("download", { timeout: 30_000 }, () => {
  async function uploaded(): Promise<{ f: Fixture; workId: string }> {
    const f = makeDraft();
    const t = await upload(f.dir);
    expect(t.state).toBe("done");
    return { f, workId: readJson(join(f.dir, "cloud.json")).workId };
  }

  /** A fresh data folder on "another computer", signed in as the same user. */
  async function otherComputer(): Promise<void> {
    const login = readFileSync(join(h.data, "auth.json"), "utf8");
    resetBase();
    h = useNodeHost(`${standin.origin}/api/cut`);
    await setLogin(toLoginRecord(JSON.parse(login)));
  }

  it("makes a new draft with media by MD5 name, waveform and cover in place", async () => {
    const { f, workId } = await uploaded();
    await otherComputer();
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([t.state, t.error, t.step]).toEqual(["done", "", "已下载"]);
    const dir = t.dir;
    const d = readJson(join(dir, "draft.json")) as Draft;
    expect(d.id).toBe(dir.split("/").pop());
    const media = (k: string, ext: string) => join(dir, "media", `${md5(f.bytes[k]!)}.${ext}`);
    expect(d.materials.map((m) => m.path)).toEqual([media("audio", "mp3"), media("image", "png"), media("srt", "srt"), ""]);
    expect(readFileSync(join(dir, "waveform", "m-audio.bin"))).toEqual(f.bytes.wave);
    expect(readFileSync(join(dir, "cover.png"))).toEqual(f.bytes.coverPng);
    expect(d.cover).toMatchObject({ source: "image", path: media("image", "png") });
    expect("coverPng" in d).toBe(false);
    expect(d.export.lastDir).toBeUndefined();
    const link = readJson(join(dir, "cloud.json"));
    expect(link).toEqual({ spaceId, workId, version: 1, syncedAt: d.updatedAt, folderId: null, draftMd5: md5(readFileSync(join(dir, "draft.json"))) });
    expect(await listedChanged(dir)).toBe(false);
    expect(filesUnder(h.root).filter((p) => !p.startsWith(dir.split("/").pop()!))).toEqual([]);

    // Again: every file is there, only the document is fetched.
    standin.log = [];
    const again = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([again.state, again.dir]).toEqual(["done", dir]);
    expect(standin.log.filter((r) => r.path.startsWith("/oss/") && r.method === "GET").length).toBe(1);
  });

  it("into the linked draft: the local export folder stays, the media are re-pointed", async () => {
    const { f, workId } = await uploaded();
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([t.state, t.dir]).toEqual(["done", f.dir]);
    const d = readJson(join(f.dir, "draft.json")) as Draft;
    expect(d.export.lastDir).toBe("/home/me/Videos");
    expect(d.materials[0]!.path).toBe(join(f.dir, "media", `${md5(f.bytes.audio!)}.mp3`));
    // The video is relinked to the local draft's own file.
    expect(d.materials[3]!.path).toBe(f.draft.materials[3]!.path);
  });

  it("the draft opened in the editor while the download's last look at its folder is answered: nothing is written under it", async () => {
    const { f, workId } = await uploaded();
    await control("POST", `/spaces/${spaceId}/works/${workId}/bump`, {});
    const before = () => [readFileSync(join(f.dir, "draft.json"), "utf8"), readFileSync(join(f.dir, "cloud.json"), "utf8")];
    const was = before();
    const { setEditorProbe } = await import("./sync");
    const { fileInfo, copyInDrafts } = host;
    let copied = false;
    host.copyInDrafts = async (src, dst) => {
      await copyInDrafts(src, dst);
      copied = true;
    };
    host.fileInfo = async (path) => {
      const answer = await fileInfo(path);
      // The last look before the write (after the waveform and cover are in place): the user
      // opens the draft while it is answered.
      if (copied && path === join(f.dir, "trash.json")) setEditorProbe((dir) => dir === f.dir);
      return answer;
    };
    try {
      const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
      expect([t.state, t.error]).toEqual(["error", "这个作品正在编辑，先回首页再下载"]);
    } finally {
      Object.assign(host, { fileInfo, copyInDrafts });
      setEditorProbe(() => false);
    }
    expect(before()).toEqual(was);
  });

  it("edits never uploaded, found just before writing, are asked about; no keeps both files byte for byte", async () => {
    const { f, workId } = await uploaded();
    const edited = { ...readJson(join(f.dir, "draft.json")), name: "本地校对过", updatedAt: Date.now() + 1000 };
    writeFileSync(join(f.dir, "draft.json"), JSON.stringify(edited));
    const before = () => [readFileSync(join(f.dir, "draft.json")), readFileSync(join(f.dir, "cloud.json"))];
    const was = before();
    const asked: [number, string][] = [];
    const answering = (yes: boolean) => async (version: number, name: string) => (asked.push([version, name]), yes);
    try {
      // Chosen while the copy had no unsent edits (or before these): asked, and no keeps them.
      downloadQuestions.overwrite = answering(false);
      let t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
      expect([t.state, asked]).toEqual(["cancelled", [[1, "本地校对过"]]]);
      expect(before()).toEqual(was);
      // Edits the user already agreed to replace are not asked about again.
      asked.length = 0;
      const agreed = md5(JSON.stringify(edited));
      t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }, undefined, agreed));
      expect([t.state, asked]).toEqual(["done", []]);
      expect((readJson(join(f.dir, "draft.json")) as Draft).name).toBe("第一部");
      // Edits other than the ones agreed to are asked about, made at whatever time; yes replaces them.
      writeFileSync(join(f.dir, "draft.json"), JSON.stringify({ ...edited, name: "又改过", updatedAt: edited.updatedAt }));
      downloadQuestions.overwrite = answering(true);
      t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }, undefined, agreed));
      expect([t.state, asked]).toEqual(["done", [[1, "又改过"]]]);
      expect((readJson(join(f.dir, "draft.json")) as Draft).name).toBe("第一部");
    } finally {
      downloadQuestions.overwrite = async () => false;
    }
  });

  it("a downloaded draft edited under a clock set back counts as changed, and a download asks first", async () => {
    const { workId } = await uploaded();
    await otherComputer();
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect(t.state).toBe("done");
    const link = readJson(join(t.dir, "cloud.json"));
    // A save two hours before the moment the download recorded, as after the clock went back.
    const d = readJson(join(t.dir, "draft.json")) as Draft;
    writeFileSync(join(t.dir, "draft.json"), JSON.stringify({ ...d, name: "本地校对过", updatedAt: link.syncedAt - 7_200_000 }));
    expect(await listedChanged(t.dir)).toBe(true);
    const before = readFileSync(join(t.dir, "draft.json"));
    const asked: string[] = [];
    downloadQuestions.overwrite = async (_v, name) => (asked.push(name), false);
    const again = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([again.state, asked]).toEqual(["cancelled", ["本地校对过"]]);
    expect(readFileSync(join(t.dir, "draft.json"))).toEqual(before);
  });

  it.each([
    ["the save it synced", 0, false],
    ["a later save", 1000, true],
    ["a save under a clock set back", -7_200_000, true],
  ])("a link without the draft's MD5 (older versions): %s counts as changed: %s", async (_what, shift, changed) => {
    const { f } = await uploaded();
    const link = readJson(join(f.dir, "cloud.json"));
    delete link.draftMd5;
    writeFileSync(join(f.dir, "cloud.json"), JSON.stringify(link));
    const d = readJson(join(f.dir, "draft.json")) as Draft;
    writeFileSync(join(f.dir, "draft.json"), JSON.stringify({ ...d, name: shift ? "改过" : d.name, updatedAt: link.syncedAt + shift }));
    expect(await listedChanged(f.dir)).toBe(changed);
  });

  it("an expired download address is said in Chinese, without the storage's page", async () => {
    const { workId } = await uploaded();
    await otherComputer();
    await control("PUT", "/service", { urlTtl: -1 });
    let t: TransferTask;
    try {
      t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    } finally {
      await control("PUT", "/service", {});
    }
    expect([t.state, t.error]).toEqual(["error", "下载 工程文件 失败：下载链接被拒绝了（可能已经过期，或者电脑的日期时间不准），请重新下载（OSS 403 AccessDenied）"]);
  });

  it("a drop mid-file keeps the partial file and the documents untouched; the retry resumes", async () => {
    const { f, workId } = await uploaded();
    await otherComputer();
    standin.switches = { dropAfter: 50_000 };
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect(t.state).toBe("error");
    expect(t.error).toMatch(/^下载 \S+ 失败：网络错误，连接中途断了，没有传完$/);
    const folder = filesUnder(h.root);
    // The host answers once the partial file is closed: it holds what arrived before the drop.
    const part = folder.find((p) => p.endsWith(".part"));
    expect(part).toBeDefined();
    expect(statSync(join(h.root, part!)).size).toBeGreaterThan(0);
    expect(folder.some((p) => p.endsWith("draft.json") || p.endsWith("cloud.json"))).toBe(false);
    // Nothing half made has a draft's name: the folder being made is hidden.
    expect(folder.every((p) => p.startsWith("."))).toBe(true);
    expect(await h.listDrafts()).toEqual([]);
    standin.switches = {};
    standin.log = [];
    const retry = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([retry.state, retry.error]).toEqual(["done", ""]);
    const ranged = standin.log.filter((r) => r.headers.some(([k, v]) => k.toLowerCase() === "range" && /^bytes=\d+-$/.test(v)));
    expect(ranged.length).toBe(1);
    // The same folder is used: one draft folder in all.
    expect(new Set(filesUnder(h.root).map((p) => p.split("/")[0])).size).toBe(1);
    expect(md5(readFileSync(join(retry.dir, "media", `${md5(f.bytes.audio!)}.mp3`)))).toBe(md5(f.bytes.audio!));
  });

  it("a new draft takes its name only with draft.json and cloud.json both written", async () => {
    const { workId } = await uploaded();
    await otherComputer();
    const write = host.writeTextAtomic;
    host.writeTextAtomic = async (path, content) => {
      if (path.endsWith("cloud.json")) throw new Error("No space left on device (os error 28)");
      return write(path, content);
    };
    let t: TransferTask;
    try {
      t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    } finally {
      host.writeTextAtomic = write;
    }
    expect([t.state, t.error]).toEqual(["error", "磁盘空间不足"]);
    expect(await h.listDrafts()).toEqual([]);
    // A full disk keeps nothing of the attempt: the room is the user's at once.
    expect(filesUnder(h.root)).toEqual([]);
    // The retry makes one draft, linked to the work.
    const retry = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([retry.state, retry.error]).toEqual(["done", ""]);
    const listed = await h.listDrafts();
    expect(listed.map((d) => [d.dir, d.cloud?.workId])).toEqual([[retry.dir, workId]]);
    expect(filesUnder(h.root).filter((p) => p.startsWith("."))).toEqual([]);
  });

  it("a file that grows past its listed size is stopped and removed; the retry with the right size works", async () => {
    const { f, workId } = await uploaded();
    const real = await cloudApi.download(spaceId, workId);
    const audio = `${md5(f.bytes.audio!)}.mp3`;
    const listed = 1000;
    const media = real.media.map((m) => (m.name === audio ? { ...m, size: listed } : m));
    await otherComputer();
    await control("POST", "/faults", { path: "/spaces/*/works/*/download", status: 200, body: { ...real, media } });
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([t.state, t.error]).toEqual(["error", "歌.MP3 比云端登记的大小还大，已停止下载"]);
    expect(filesUnder(h.root).filter((p) => p.includes(audio))).toEqual([]);
    const retry = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([retry.state, retry.error]).toEqual(["done", ""]);
    expect(md5(readFileSync(join(retry.dir, "media", audio)))).toBe(md5(f.bytes.audio!));
  });

  it.each([
    ["into a new draft", false],
    ["into the linked draft", true],
  ])("a disk too full for a file, %s: said as such, and the room is given back at once", async (_, linked) => {
    const { f, workId } = await uploaded();
    if (!linked) await otherComputer();
    const before = linked ? readFileSync(join(f.dir, "draft.json")) : null;
    const audio = `${md5(f.bytes.audio!)}.mp3`;
    const real = host.getFile;
    // As the host answers when the disk fills under a file: part of it written, the system's text.
    host.getFile = async (id, url, out, max) => {
      if (!out.endsWith(audio)) return real(id, url, out, max);
      mkdirSync(dirname(out), { recursive: true });
      writeFileSync(out + ".part", randomBytes(50_000));
      throw new Error("No space left on device (os error 28)");
    };
    let t: TransferTask;
    try {
      t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    } finally {
      host.getFile = real;
    }
    expect([t.state, t.error]).toEqual(["error", "磁盘空间不足"]);
    expect(filesUnder(h.root).filter((p) => p.endsWith(".part"))).toEqual([]);
    if (linked) expect(readFileSync(join(f.dir, "draft.json"))).toEqual(before);
    // A new draft's hidden folder goes whole.
    else expect(filesUnder(h.root)).toEqual([]);
  });

  it("a cancel during a stall: the partial file is removed only after the host's transfer has ended", async () => {
    const { f, workId } = await uploaded();
    await otherComputer();
    setTransferLimits({ stallMs: 200, settleMs: 100 });
    const audio = `${md5(f.bytes.audio!)}.mp3`;
    const [realGet, realRemove] = [host.getFile, host.removeInDrafts];
    let hostWriting = false;
    let t: TransferTask | undefined;
    const early: string[] = [];
    host.removeInDrafts = async (path) => {
      if (hostWriting && path.endsWith(".part")) early.push(path);
      return realRemove(path);
    };
    // A host that goes on writing for a while after the cancel (its next read comes late), and
    // answers only then.
    host.getFile = async (id, url, out, max) => {
      if (!out.endsWith(audio)) return realGet(id, url, out, max);
      hostWriting = true;
      mkdirSync(dirname(out), { recursive: true });
      writeFileSync(out + ".part", "the first bytes");
      try {
        const t0 = Date.now();
        // Until the page has given up on it (and said the task ended, or removed the file), or
        // long past the page's own stall and settle times.
        while (!(t && t.state !== "running") && early.length === 0 && Date.now() - t0 < 2000) await new Promise((r) => setTimeout(r, 10));
        appendFileSync(out + ".part", " and some more");
      } finally {
        hostWriting = false;
      }
      throw new Error("已取消");
    };
    try {
      t = enqueueDownload(spaceId, { id: workId, name: "第一部" });
      const t0 = Date.now();
      while (!filesUnder(h.root).some((p) => p.endsWith(".part"))) {
        if (Date.now() - t0 > 20_000) throw new Error("no partial file");
        await new Promise((r) => setTimeout(r, 10));
      }
      cancelTask(t);
      await ended(t);
    } finally {
      host.getFile = realGet;
      host.removeInDrafts = realRemove;
      setTransferLimits({ stallMs: 60_000, settleMs: 15_000 });
    }
    expect(t.state).toBe("cancelled");
    expect(early).toEqual([]);
    expect(filesUnder(h.root).filter((p) => p.endsWith(".part"))).toEqual([]);
  });

  it("a cancelled download takes its partial file with it", async () => {
    const { workId } = await uploaded();
    await otherComputer();
    standin.switches = { throttle: 100_000 };
    const t = enqueueDownload(spaceId, { id: workId, name: "第一部" });
    const t0 = Date.now();
    while (!(t.cur > 0 && filesUnder(h.root).some((p) => p.endsWith(".part")))) {
      if (Date.now() - t0 > 20_000) throw new Error("no byte arrived");
      await new Promise((r) => setTimeout(r, 10));
    }
    expect(t.state).toBe("running");
    cancelTask(t);
    await ended(t);
    standin.switches = {};
    expect(t.state).toBe("cancelled");
    expect(filesUnder(h.root).filter((p) => p.endsWith(".part"))).toEqual([]);
  });

  it.each([
    ["../x", "image"],
    ["..", "srt"],
    [".", "audio"],
    ["a\u0000b", "image"],
    ["../../../../outside", "video"],
  ])("a material id %j (%s) is refused before any file is written", async (badId, kind) => {
    const { workId } = await uploaded();
    const real = await cloudApi.download(spaceId, workId);
    const doc = (await (await fetch(real.draft)).json()) as Draft;
    const m = doc.materials.find((x) => x.kind === kind)!;
    m.id = badId;
    delete m.waveMd5;
    await fetch(`${standin.origin}/_standin/objects/odd/doc.json`, { method: "PUT", body: JSON.stringify(doc) });
    const url = standin.signer.presign(standin.origin, "GET", "odd/doc.json", 3600, {});
    await otherComputer();
    await control("POST", "/faults", { path: "/spaces/*/works/*/download", status: 200, body: { ...real, draft: url } });
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([t.state, t.error]).toEqual(["error", "工程文件打不开，请让上传的人重新上传"]);
    expect(filesUnder(h.data).filter((p) => !p.startsWith("auth.json"))).toEqual([]);
  });

  it.each([
    ["a name climbing out of the folder", (n: string) => `../../${n}`],
    ["an odd extension", (n: string) => n.replace(/\.mp3$/, ".sh")],
    ["a name with a folder", (n: string) => `x/${n}`],
  ])("%s is refused and nothing is written", async (_what, rename) => {
    const { f, workId } = await uploaded();
    const real = await cloudApi.download(spaceId, workId);
    const audio = `${md5(f.bytes.audio!)}.mp3`;
    const media = real.media.map((m) => (m.name === audio ? { ...m, name: rename(m.name) } : m));
    await otherComputer();
    await control("POST", "/faults", { path: "/spaces/*/works/*/download", status: 200, body: { ...real, media } });
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([t.state, t.error]).toEqual(["error", "云端缺少文件：歌.MP3"]);
    expect(filesUnder(h.data).filter((p) => !p.startsWith("auth.json"))).toEqual([]);
  });

  it("an audio material whose id steps out of the folder sends no file of that name", async () => {
    const f = makeDraft();
    const outside = randomBytes(900);
    writeFileSync(join(h.root, "x.bin"), outside);
    f.draft.materials[0]!.id = "../../x";
    writeFileSync(join(f.dir, "draft.json"), JSON.stringify(f.draft));
    standin.log = [];
    await upload(f.dir);
    expect(puts()).not.toContain(`${md5(outside)}.wave`);
  });

  it("MD5 fields that are not MD5s are refused before anything is fetched", async () => {
    const f = makeDraft();
    f.draft.materials[0]!.md5 = "../../../etc/passwd";
    const t = await upload(f.dir);
    expect(t.state).toBe("done");
    const { workId } = readJson(join(f.dir, "cloud.json"));
    // Commit a hostile document by hand.
    const doc = { ...newDraft("x"), materials: [{ id: "a", kind: "audio", name: "歌", path: "", size: 1, duration: 1, md5: "../../x" }] };
    await cloudApi.commitVersion(spaceId, workId, 1, doc, []);
    await otherComputer();
    standin.log = [];
    const d = await ended(enqueueDownload(spaceId, { id: workId, name: "x" }));
    expect([d.state, d.error]).toEqual(["error", "云端缺少文件：歌"]);
    expect(filesUnder(h.data).filter((p) => p !== "auth.json")).toEqual([]);
  });

  it("the work's draft open in the editor, or a broken document, leaves the local draft as it was", async () => {
    const { f, workId } = await uploaded();
    const { setEditorProbe } = await import("./sync");
    const before = () => [readFileSync(join(f.dir, "draft.json"), "utf8"), readFileSync(join(f.dir, "cloud.json"), "utf8"), readFileSync(join(f.dir, "cover.png"))];
    const was = before();
    setEditorProbe((dir) => dir === f.dir);
    try {
      const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
      expect([t.state, t.error]).toEqual(["error", "这个作品正在编辑，先回首页再下载"]);
    } finally {
      setEditorProbe(() => false);
    }
    const doc = { ...newDraft("坏"), cues: "not a list", coverPng: md5(f.bytes.image!) };
    await cloudApi.commitVersion(spaceId, workId, 1, doc, [`${md5(f.bytes.image!)}.png`]);
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect([t.state, t.error]).toEqual(["error", "工程文件打不开，请让上传的人重新上传"]);
    expect(before()).toEqual(was);
  });

  it.each([
    ["wrong types", { wrongTypes: true }],
    ["no fields", { body: {} }],
    ["an endless body", { endless: true }],
  ])("a download answer with %s fails clearly and writes nothing", async (_what, fault) => {
    const { workId } = await uploaded();
    await otherComputer();
    setRequestLimits({ timeoutMs: 3000 });
    await control("POST", "/faults", { path: "/spaces/*/works/*/download", status: 200, ...fault });
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    expect(t.state).toBe("error");
    expect(["服务器返回的数据不对，请稍后再试", "服务器回答的内容太大", NO_NETWORK]).toContain(t.error);
    expect(filesUnder(h.root)).toEqual([]);
  });

  it("a stalled service times out and the queue moves on", async () => {
    const { workId } = await uploaded();
    await otherComputer();
    setRequestLimits({ timeoutMs: 2000 });
    await control("POST", "/faults", { path: "/spaces/*/works/*/download", stall: true });
    const a = enqueueDownload(spaceId, { id: workId, name: "第一部" });
    const b = enqueueDownload(spaceId, { id: workId, name: "第一部" });
    // The short time is for the stalled call alone: once the service holds it, b's calls get the
    // usual time, which a busy machine may need.
    for (let i = 0; i < 500 && ((await control("GET", "/faults")) as { faults: unknown[] }).faults.length > 0; i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    expect(a.state).toBe("running");
    setRequestLimits({ timeoutMs: 30_000 });
    await ended(b);
    expect([a.state, a.error]).toEqual(["error", NO_NETWORK]);
    expect(b.state).toBe("done");
  });

  it("a huge document is stopped with a clear text and nothing kept", async () => {
    const { workId } = await uploaded();
    const real = await cloudApi.download(spaceId, workId);
    const big = randomBytes(3_000_000);
    await fetch(`${standin.origin}/_standin/objects/big/doc.json`, { method: "PUT", body: new Uint8Array(big) });
    const url = standin.signer.presign(standin.origin, "GET", "big/doc.json", 3600, {});
    await otherComputer();
    const { setDocLimit } = await import("./download");
    setDocLimit(1_000_000);
    await control("POST", "/faults", { path: "/spaces/*/works/*/download", status: 200, body: { ...real, draft: url } });
    const t = await ended(enqueueDownload(spaceId, { id: workId, name: "第一部" }));
    setDocLimit(64 * 1024 * 1024);
    expect([t.state, t.error]).toEqual(["error", "工程文件太大，不像是草稿，已停止下载"]);
    expect(filesUnder(h.root)).toEqual([]);
    void statSync;
  });
});

describe("MD5 fields after the upload", { timeout: 30_000 }, () => {
  it("land in the draft.json on disk as it is then, also after the editor closed; the store's older copy never does", async () => {
    const { store } = await import("../model/store");
    const { setEditorProbe } = await import("./sync");
    const f = makeDraft();
    // The editor showed this draft and closed: the store still holds its document, and the file
    // changed since under the same time.
    store.load({ dir: f.dir, draft: structuredClone(f.draft) });
    setEditorProbe(() => false);
    try {
      const onDisk = { ...f.draft, name: "磁盘上的" };
      writeFileSync(join(f.dir, "draft.json"), JSON.stringify(onDisk));
      const t = await upload(f.dir);
      expect([t.state, t.error]).toEqual(["done", ""]);
      const disk = readJson(join(f.dir, "draft.json")) as Draft;
      expect(disk.name).toBe("磁盘上的");
      expect(disk.updatedAt).toBe(f.draft.updatedAt);
      expect(disk.materials.map((m) => m.md5)).toEqual([md5(f.bytes.audio!), md5(f.bytes.image!), md5(f.bytes.srt!), md5(f.bytes.video!)]);
      expect(disk.materials[0]!.waveMd5).toBe(md5(f.bytes.wave!));
      expect(disk.cover).toMatchObject({ source: "image", md5: md5(f.bytes.image!) });
      expect(store.draft.materials[0]!.md5).toBeUndefined();
      expect(await listedChanged(f.dir)).toBe(false);
    } finally {
      store.load({ dir: "", draft: newDraft("") });
    }
  });
});

describe("the draft open in the editor", { timeout: 30_000 }, () => {
  it("gets its MD5 fields in the store, without an undo step, and keeps edits made meanwhile", async () => {
    const { store } = await import("../model/store");
    const { setEditorProbe } = await import("./sync");
    const { writeTextAtomic } = h;
    (store as unknown as { write: (p: string, c: string) => Promise<unknown> }).write = (p, c) => writeTextAtomic(p, c);
    const f = makeDraft();
    store.load({ dir: f.dir, draft: structuredClone(f.draft) });
    setEditorProbe((dir) => dir === store.dir);
    try {
      let t = await upload(f.dir);
      expect([t.state, t.error]).toEqual(["done", ""]);
      expect(store.draft.materials[0]!.md5).toBe(md5(f.bytes.audio!));
      expect(store.undoStack.length).toBe(0);
      let disk = readJson(join(f.dir, "draft.json")) as Draft;
      expect(disk.materials[0]!.md5).toBe(md5(f.bytes.audio!));
      expect(readJson(join(f.dir, "cloud.json")).syncedAt).toBe(disk.updatedAt);
      expect(await listedChanged(f.dir)).toBe(false);

      // An edit lands while the upload runs: the newer content wins on disk.
      await control("POST", "/faults", { path: "/spaces/*/works/*/versions", delay: 300 });
      const job = enqueueUpload(f.dir, "n", spaceId, null);
      await new Promise((r) => setTimeout(r, 100));
      store.commit("structure", (d) => void (d.name = "改过的名字"));
      t = await ended(job);
      expect(t.state).toBe("done");
      await store.save();
      disk = readJson(join(f.dir, "draft.json")) as Draft;
      expect(disk.name).toBe("改过的名字");
      expect(disk.materials[0]!.md5).toBe(md5(f.bytes.audio!));
      expect(disk.updatedAt).toBeGreaterThan(readJson(join(f.dir, "cloud.json")).syncedAt);
      expect(await listedChanged(f.dir)).toBe(true);
    } finally {
      setEditorProbe(() => false);
      store.load({ dir: "", draft: newDraft("") });
    }
  });
});
