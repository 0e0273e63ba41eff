// @vitest-environment node
// The user acting while a transfer runs, against the stand-in slowed down, on real files: a draft
// deleted or trashed meanwhile, signing out, quitting. What the task says is what is on disk and
// in the space.
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

import { newDraft } from "../model/draft";
import type { Material } from "../model/types";
import { resetBase, setLogin, setRequestLimits, toLoginRecord } from "./api";
import { logout } from "./auth";
import { downloadQuestions, enqueueDownload } from "./download";
import { kindsText, leavingNote, quitQuestion, setTransferLimits, stopTasks, taskList, tasksOfDraft, transferQuit, type TransferTask } from "./queue";
import { filesUnder, holdAnswers, standinControl, standinAroundTests, useNodeHost, type NodeHost } from "./testkit";
import { host } from "./host";
import { enqueueUpload, uploadQuestions } from "./upload";
import type { Standin } from "../../tools/standin/server";

let standin: Standin;
let h: NodeHost;
let spaceId: string;

standinAroundTests((s) => (standin = s));

beforeEach(async () => {
  resetBase();
  h = useNodeHost(`${standin.origin}/api/cut`);
  setRequestLimits({ timeoutMs: 30_000 });
  setTransferLimits({ stallMs: 60_000 });
  taskList.length = 0;
  standin.switches = {};
  await standinControl(standin, "DELETE", "/faults");
  const u = (await standinControl(standin, "POST", "/users", {})) as { login: string; spaces: string[] };
  await setLogin(toLoginRecord(JSON.parse(u.login)));
  spaceId = u.spaces[0]!;
  uploadQuestions.conflict = async () => "cancel";
  uploadQuestions.reupload = async () => false;
  downloadQuestions.overwrite = async () => true;
});

async function until(what: string, ok: () => boolean, ms = 20_000): Promise<void> {
  const t0 = Date.now();
  while (!ok()) {
    if (Date.now() - t0 > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

const ended = (t: TransferTask) => until(`the end of ${t.kind} ${t.step}`, () => t.state !== "waiting" && t.state !== "running", 30_000);

/** A local draft with `count` audio files of `size` bytes (the first with a waveform when asked). */
function makeDraft(size = 300_000, count = 1, wave = false): { dir: string } {
  const src = join(h.data, "src");
  mkdirSync(src, { recursive: true });
  const draft = newDraft("草稿");
  const dir = join(h.root, draft.id);
  mkdirSync(dir, { recursive: true });
  draft.materials = Array.from({ length: count }, (_, k): Material => {
    const file = join(src, `${draft.id}-${k}.mp3`);
    writeFileSync(file, randomBytes(size));
    return { id: `m-audio${k || ""}`, kind: "audio", name: `歌${k}.mp3`, path: file, size, duration: 1 };
  });
  if (wave) {
    mkdirSync(join(dir, "waveform"), { recursive: true });
    writeFileSync(join(dir, "waveform", "m-audio.bin"), randomBytes(500));
  }
  writeFileSync(join(dir, "draft.json"), JSON.stringify(draft));
  return { dir };
}

/** Starts slowing the stand-in and waits until the task's file is in flight. */
async function inFlight(t: TransferTask): Promise<void> {
  await until("a file in flight", () => t.state === "running" && !!t.fileId && t.cur > 0);
}

const worksOfSpace = () => standin.service.state.spaces.get(spaceId)!.works;
const linkOf = (dir: string) => JSON.parse(readFileSync(join(dir, "cloud.json"), "utf8"));

describe("a draft deleted while its upload runs", { timeout: 60_000 }, () => {
  it.each([
    ["the upload goes on to its commit", false],
    ["the upload is stopped first, as the home page does", true],
  ])("is never made again: %s", async (_what, stopFirst) => {
    const { dir } = makeDraft();
    standin.switches = { throttle: 100_000 };
    const t = enqueueUpload(dir, "草稿", spaceId, null);
    await inFlight(t);
    if (stopFirst) expect(await stopTasks(tasksOfDraft(dir))).toBe(true);
    rmSync(dir, { recursive: true });
    standin.switches = {};
    await ended(t);
    expect(t.state).toBe(stopFirst ? "cancelled" : "done");
    expect(existsSync(dir)).toBe(false);
  });
});

describe("a draft deleted while the work of its upload is being registered", { timeout: 60_000 }, () => {
  it("is not made again to hold the link; the work made for it goes", async () => {
    const { dir } = makeDraft(1000);
    const hold = holdAnswers((m, p) => m === "POST" && /^\/spaces\/[^/]+\/works$/.test(p), 1);
    try {
      const t = enqueueUpload(dir, "草稿", spaceId, null);
      await until("the work's registration on its way", () => hold.held() === 1);
      rmSync(dir, { recursive: true });
      hold.release();
      await ended(t);
      expect([t.state, t.error]).toEqual(["error", "本地草稿已经删除了"]);
    } finally {
      hold.stop();
    }
    expect(existsSync(dir)).toBe(false);
    expect(worksOfSpace()).toEqual([]);
  });
});

describe("a local copy moved to the trash between the steps of a download into it", { timeout: 60_000 }, () => {
  // Two audio files and a waveform: the download fetches three files, then copies the waveform
  // into place, then writes draft.json. The copy is checked before each of these steps.
  it.each([
    ["between two files: the second is not fetched", "file", 1],
    ["after the last file: nothing is copied into it", "file", 3],
    ["after the copies: draft.json is not written", "copy", 1],
  ] as const)("%s", async (_what, step, after) => {
    const { dir } = makeDraft(1000, 2, true);
    const up = enqueueUpload(dir, "草稿", spaceId, null);
    await ended(up);
    expect(up.state).toBe("done");
    const workId = linkOf(dir).workId as string;
    rmSync(join(dir, "waveform"), { recursive: true });
    const before = readFileSync(join(dir, "draft.json"), "utf8");
    const trash = () => writeFileSync(join(dir, "trash.json"), JSON.stringify({ deletedAt: Date.now(), folderId: null }));
    const get = host.getFile;
    const copy = host.copyInDrafts;
    let fetched = 0;
    let copied = 0;
    host.getFile = async (id, url, out, max) => {
      const r = await get(id, url, out, max);
      if (out.includes("/media/") && ++fetched === after && step === "file") trash();
      return r;
    };
    host.copyInDrafts = async (src, dst) => {
      await copy(src, dst);
      if (++copied === after && step === "copy") trash();
    };
    try {
      const t = enqueueDownload(spaceId, { id: workId, name: "草稿" });
      await ended(t);
      expect([t.state, t.error]).toEqual(["error", "本地草稿已经删除了，没有下载进去"]);
    } finally {
      host.getFile = get;
      host.copyInDrafts = copy;
    }
    expect(fetched).toBe(step === "file" ? after : 3);
    expect(existsSync(join(dir, "waveform", "m-audio.bin"))).toBe(step === "copy");
    expect(readFileSync(join(dir, "draft.json"), "utf8")).toBe(before);
  });
});

describe("a local copy deleted while a download into it runs", { timeout: 60_000 }, () => {
  /** An uploaded draft whose media folder is empty, so a download fetches its file again. */
  async function linkedCopy(): Promise<{ dir: string; workId: string; before: string }> {
    const { dir } = makeDraft();
    const up = enqueueUpload(dir, "草稿", spaceId, null);
    await ended(up);
    expect(up.state).toBe("done");
    return { dir, workId: linkOf(dir).workId, before: readFileSync(join(dir, "draft.json"), "utf8") };
  }

  it.each([
    ["moved to the trash", "trash"],
    ["deleted for good", "gone"],
  ])("%s: the task never says 已下载 and nothing lands in the folder", async (_what, how) => {
    const { dir, workId, before } = await linkedCopy();
    const linkBefore = readFileSync(join(dir, "cloud.json"), "utf8");
    standin.switches = { throttle: 100_000 };
    const t = enqueueDownload(spaceId, { id: workId, name: "草稿" });
    await inFlight(t);
    if (how === "trash") writeFileSync(join(dir, "trash.json"), JSON.stringify({ deletedAt: Date.now(), folderId: null }));
    else rmSync(dir, { recursive: true });
    standin.switches = {};
    await ended(t);
    expect([t.state, t.error]).toEqual(["error", "本地草稿已经删除了，没有下载进去"]);
    if (how === "trash") {
      expect(readFileSync(join(dir, "draft.json"), "utf8")).toBe(before);
      expect(readFileSync(join(dir, "cloud.json"), "utf8")).toBe(linkBefore);
    } else expect(existsSync(dir)).toBe(false);
  });

  it("stopped first, as the home page does: cancelled, its partial file gone with it", async () => {
    const { dir, workId } = await linkedCopy();
    standin.switches = { throttle: 100_000 };
    const t = enqueueDownload(spaceId, { id: workId, name: "草稿" });
    await inFlight(t);
    expect(t.target).toBe(dir);
    expect(kindsText(tasksOfDraft(dir, workId))).toBe("下载");
    expect(await stopTasks(tasksOfDraft(dir, workId))).toBe(true);
    expect(t.state).toBe("cancelled");
    expect(filesUnder(dir).filter((p) => p.endsWith(".part"))).toEqual([]);
    rmSync(dir, { recursive: true });
    await new Promise((r) => setTimeout(r, 300));
    expect(existsSync(dir)).toBe(false);
  });
});

describe("leaving while transfers run", { timeout: 60_000 }, () => {
  it.each([
    ["signing out", () => logout()],
    ["quitting", () => transferQuit.stop()],
  ])("%s stops the upload and the one waiting, and takes back the empty work it made", async (what, leave) => {
    const { dir } = makeDraft();
    const { dir: next } = makeDraft(1000);
    standin.switches = { throttle: 100_000 };
    const t = enqueueUpload(dir, "草稿", spaceId, null);
    const waiting = enqueueUpload(next, "下一个", spaceId, null);
    await inFlight(t);
    const workId = linkOf(dir).workId as string;
    expect(worksOfSpace().map((w) => [w.id, w.version])).toEqual([[workId, 0]]);
    await leave();
    // Whatever the service does next, the jobs have ended by now.
    expect([t.state, waiting.state]).toEqual(["cancelled", "cancelled"]);
    standin.switches = {};
    expect(worksOfSpace()).toEqual([]);
    expect(existsSync(join(dir, "cloud.json"))).toBe(false);
    expect(existsSync(join(next, "cloud.json"))).toBe(false);
    expect(existsSync(join(dir, "draft.json"))).toBe(true);
    if (what === "quitting") expect(transferQuit.busy()).toBe(false);
  });

  it("an upload of a work with versions keeps the work and its link when stopped", async () => {
    const { dir } = makeDraft();
    const first = enqueueUpload(dir, "草稿", spaceId, null);
    await ended(first);
    const link = readFileSync(join(dir, "cloud.json"), "utf8");
    const draft = JSON.parse(readFileSync(join(dir, "draft.json"), "utf8"));
    writeFileSync(draft.materials[0].path, randomBytes(300_000));
    draft.updatedAt += 1000;
    writeFileSync(join(dir, "draft.json"), JSON.stringify(draft));
    standin.switches = { throttle: 100_000 };
    const t = enqueueUpload(dir, "草稿", spaceId, null);
    await inFlight(t);
    await logout();
    standin.switches = {};
    expect(t.state).toBe("cancelled");
    expect(worksOfSpace().map((w) => w.version)).toEqual([1]);
    expect(readFileSync(join(dir, "cloud.json"), "utf8")).toBe(link);
  });

  it.each([
    [["up"], "正在上传，退出会取消这次上传。确定退出吗？", "还有 1 个上传没完成，退出登录会取消。\n"],
    [["down"], "正在下载，退出会取消这次下载。确定退出吗？", "还有 1 个下载没完成，退出登录会取消。\n"],
    [["up", "up", "down"], "正在上传和下载，退出会取消这些传输。确定退出吗？", "还有 2 个上传、1 个下载没完成，退出登录会取消。\n"],
    [[], null, ""],
  ] as const)("the questions for %j", (kinds, quit, signOut) => {
    const tasks = kinds.map((kind) => ({ kind }) as TransferTask);
    if (quit) expect(quitQuestion(tasks)).toBe(quit);
    expect(leavingNote(tasks, "退出登录")).toBe(signOut);
  });
});
