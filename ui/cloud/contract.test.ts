// @vitest-environment node
// The client against a strict stand-in made harder still: ids with dots and characters a path must
// encode, tokens that expire under it. The client relies on the contract's members alone.
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

import { newDraft } from "../model/draft";
import type { Draft } from "../model/types";
import { cloudApi, currentLogin, currentUser, resetBase, setLogin, toLoginRecord, SIGNED_OUT } from "./api";
import { restoreLogin } from "./auth";
import { enqueueDownload } from "./download";
import { taskList, type TransferTask } from "./queue";
import { failure, newFolder, standinAroundTests, standinControl, useNodeHost, type NodeHost } from "./testkit";
import { enqueueUpload } from "./upload";
import type { Standin } from "../../tools/standin/server";

let standin: Standin;
let h: NodeHost;

standinAroundTests((s) => (standin = s));

const control = (method: string, path: string, body?: unknown) => standinControl(standin, method, path, body);

beforeEach(async () => {
  resetBase();
  h = useNodeHost(`${standin.origin}/api/cut`);
  taskList.length = 0;
  await control("PUT", "/service", {});
});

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

const readJson = (path: string) => JSON.parse(readFileSync(path, "utf8"));

describe("odd ids", { timeout: 30_000 }, () => {
  it("space, folder and work ids with dots, spaces and query marks carry a whole cycle", async () => {
    await control("PUT", "/service", { oddIds: true });
    const u = (await control("POST", "/users", {})) as { login: string; spaces: string[] };
    await setLogin(toLoginRecord(JSON.parse(u.login)));
    const spaceId = (await cloudApi.spaces()).spaces[0]!.id;
    expect(spaceId).toBe(u.spaces[0]);
    const folderId = await newFolder(spaceId, "第一季", null);
    const sub = await newFolder(spaceId, "花絮", folderId);
    const ids = [spaceId, folderId, sub];

    const src = join(h.data, "src");
    mkdirSync(src, { recursive: true });
    const audio = randomBytes(20_000);
    writeFileSync(join(src, "歌.mp3"), audio);
    const draft: Draft = newDraft("怪编号");
    draft.materials = [{ id: "m-audio", kind: "audio", name: "歌.mp3", path: join(src, "歌.mp3"), size: audio.length, duration: 1 }];
    const dir = join(h.root, draft.id);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "draft.json"), JSON.stringify(draft));

    const up = await ended(enqueueUpload(dir, "怪编号", spaceId, sub));
    expect([up.state, up.error]).toEqual(["done", ""]);
    const link = readJson(join(dir, "cloud.json"));
    expect(link).toMatchObject({ spaceId, folderId: sub, version: 1 });
    ids.push(link.workId);
    expect((await cloudApi.getWork(spaceId, link.workId)).work).toMatchObject({ version: 1, folderId: sub });
    // Every id met holds a dot; some hold characters that only survive percent-encoded.
    expect(ids.every((id) => id.includes("."))).toBe(true);
    expect(ids.some((id) => /[ ?#%]/.test(id))).toBe(true);

    await cloudApi.updateWork(spaceId, link.workId, { name: "改名" });
    const down = await ended(enqueueDownload(spaceId, { id: link.workId, name: "?" }));
    expect([down.state, down.error, down.dir]).toEqual(["done", "", dir]);
    expect(readJson(join(dir, "draft.json")).name).toBe("改名");
    expect(readFileSync(join(dir, "media", readJson(join(dir, "draft.json")).materials[0].path.split("/").pop()))).toEqual(audio);

    await cloudApi.updateFolder(spaceId, sub, { parentId: null });
    await cloudApi.deleteWork(spaceId, link.workId);
    await cloudApi.purgeWork(spaceId, link.workId);
    await cloudApi.deleteFolder(spaceId, sub);
    await cloudApi.deleteFolder(spaceId, folderId);
    const left = await cloudApi.space(spaceId);
    expect([left.folders, left.works]).toEqual([[], []]);
  });
});

describe("expired tokens", { timeout: 30_000 }, () => {
  it("a renewed token keeps the page signed in after the old one expired; its own expiry signs out", async () => {
    const u = (await control("POST", "/users", {})) as { login: string; token: string };
    await setLogin(toLoginRecord(JSON.parse(u.login)));
    await control("PUT", "/service", { renewTokens: true });
    await cloudApi.spaces();
    const renewed = currentLogin()!.token;
    expect(renewed).not.toBe(u.token);
    await control("PUT", "/service", {});
    await control("POST", "/tokens/expire", { token: u.token });
    expect((await cloudApi.spaces()).spaces).toHaveLength(1);
    await control("POST", "/tokens/expire", { token: renewed });
    const e = await failure(cloudApi.spaces());
    expect([e.status, e.message, currentUser()]).toEqual([401, SIGNED_OUT, null]);
    expect(existsSync(join(h.data, "auth.json"))).toBe(false);
  });

  it("a stored login whose token has expired is signed out at start-up", async () => {
    const u = (await control("POST", "/users", {})) as { login: string };
    writeFileSync(join(h.data, "auth.json"), u.login);
    await control("PUT", "/service", { tokenTtl: 0 });
    expect(await restoreLogin()).toBe(null);
    expect(existsSync(join(h.data, "auth.json"))).toBe(false);
  });
});
