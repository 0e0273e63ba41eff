// @vitest-environment node
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { Standin } from "./server";

let standin: Standin;
let parent: string;
let dir: string;

beforeAll(async () => {
  parent = mkdtempSync(join(tmpdir(), "vm-standin-svc-"));
  dir = join(parent, "data");
  standin = new Standin({ dataDir: dir, secret: "test", persist: true });
  await standin.listen(0);
});
afterAll(async () => {
  await standin.close();
  rmSync(parent, { recursive: true, force: true });
});
beforeEach(async () => {
  await control("POST", "/reset");
});

interface Answer {
  status: number;
  json: any;
  headers: Headers;
}

async function control(method: string, path: string, body?: unknown): Promise<any> {
  const r = await fetch(`${standin.origin}/_standin${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const json = await r.json();
  if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(json)}`);
  return json;
}

async function api(method: string, path: string, token?: string, body?: unknown, init: RequestInit = {}): Promise<Answer> {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const r = await fetch(`${standin.origin}/api/cut${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    ...init,
  });
  const text = await r.text();
  let json: unknown = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = text;
  }
  return { status: r.status, json, headers: r.headers };
}

interface Person {
  token: string;
  id: string;
  privateSpace: string;
}

async function person(nickname: string | null = "甲", plan?: string): Promise<Person> {
  const o = await control("POST", "/users", { nickname, ...(plan ? { plan } : {}) });
  return { token: o.token, id: o.user.id, privateSpace: o.spaces[0] };
}

/** An owner with a shared space and a second member in it. */
async function sharedSpace(): Promise<{ owner: Person; member: Person; space: string }> {
  const owner = await person("所有者");
  const member = await person("成员");
  const space = (await api("POST", "/spaces", owner.token, { name: "公共" })).json.id;
  await control("POST", `/spaces/${space}/members`, { userId: member.id });
  return { owner, member, space };
}

const md5hex = (b: Buffer) => createHash("md5").update(b).digest("hex");

/** Plans and stores the given files in a work, as the editor does. */
async function store(p: Person, space: string, work: string, files: { bytes: Buffer; ext: string }[]): Promise<string[]> {
  const plan = await api("POST", `/spaces/${space}/works/${work}/uploads`, p.token, {
    files: files.map((f) => ({ md5: md5hex(f.bytes), ext: f.ext, size: f.bytes.length })),
  });
  expect(plan.status).toBe(200);
  for (const [i, item] of (plan.json.files as any[]).entries()) {
    if (item.exists) continue;
    const r = await fetch(item.url, { method: "PUT", body: new Uint8Array(files[i]!.bytes), headers: item.headers });
    expect(r.status).toBe(200);
  }
  return plan.json.files.map((f: any) => f.name);
}

async function newWork(p: Person, space: string, name = "作品", folderId: string | null = null): Promise<string> {
  const r = await api("POST", `/spaces/${space}/works`, p.token, { name, folderId });
  expect(r.status).toBe(200);
  return r.json.id;
}

async function committed(p: Person, space: string, name = "作品"): Promise<{ work: string; media: string[]; bytes: Buffer }> {
  const work = await newWork(p, space, name);
  const bytes = Buffer.from(`音频 ${name} ${Math.random()}`);
  const media = await store(p, space, work, [{ bytes, ext: "mp3" }]);
  const c = await api("POST", `/spaces/${space}/works/${work}/versions`, p.token, { baseVersion: 0, draft: { name }, media });
  expect(c.status).toBe(200);
  return { work, media, bytes };
}

describe("sign-in", () => {
  it("sends SMS codes only for a valid number and the captcha's token, then not again at once", async () => {
    const cases: [unknown, number, string | null][] = [
      [{ phone: "1380000000", captcha: "standin-captcha-pass" }, 400, "请输入 11 位手机号"],
      [{ phone: 13800000000, captcha: "standin-captcha-pass" }, 400, "请输入 11 位手机号"],
      [{ phone: "13800000000", captcha: "forged" }, 400, "安全验证没有通过，请重试"],
      [{ phone: "13800000000" }, 400, "安全验证没有通过，请重试"],
      [{ phone: "13800000000", captcha: "standin-captcha-pass" }, 200, null],
      [{ phone: "13800000000", captcha: "standin-captcha-pass" }, 429, null],
    ];
    for (const [body, status, error] of cases) {
      const r = await api("POST", "/sms", undefined, body);
      expect([r.status, error === null ? null : r.json.error]).toEqual([status, error]);
    }
    expect((await control("GET", "/sms?phone=13800000000")).code).toMatch(/^\d{4}$/);
  });

  it("logs in with the code: wrong codes 401, too many 429, a new account has no nickname", async () => {
    await control("PUT", "/service", { smsInterval: 0 });
    await api("POST", "/sms", undefined, { phone: "13900000001", captcha: "standin-captcha-pass" });
    const { code } = await control("GET", "/sms?phone=13900000001");
    const wrong = code === "0000" ? "1111" : "0000";
    const bad = await api("POST", "/sms-login", undefined, { phone: "13900000001", code: wrong });
    expect([bad.status, bad.json.error]).toEqual([401, "验证码不对"]);
    const ok = await api("POST", "/sms-login", undefined, { phone: "13900000001", code });
    expect(ok.status).toBe(200);
    expect(ok.json.user).toMatchObject({ phone: "13900000001", nickname: null, plan: { name: "普通", maxSharedSpaces: 1 } });
    const again = await api("POST", "/sms-login", undefined, { phone: "13900000001", code });
    expect([again.status, again.json.error]).toEqual([400, "验证码过期了，请重新获取"]);

    await api("POST", "/sms", undefined, { phone: "13900000002", captcha: "standin-captcha-pass" });
    const other = (await control("GET", "/sms?phone=13900000002")).code === "0000" ? "1111" : "0000";
    const statuses = [];
    for (let i = 0; i < 5; i++) statuses.push((await api("POST", "/sms-login", undefined, { phone: "13900000002", code: other })).status);
    expect(statuses).toEqual([401, 401, 401, 401, 429]);
  });

  it("renews the token, reads and names the user, who then has a private space", async () => {
    const p = await person(null);
    const renewed = await api("POST", "/token", p.token);
    expect(renewed.json.token).toMatch(/^t_/);
    expect((await api("GET", "/me", renewed.json.token)).json.user.nickname).toBe(null);
    expect((await api("GET", "/spaces", p.token)).json).toEqual({ error: "先给自己起个昵称", details: { needNickname: true } });
    for (const nickname of ["", "   ", "一二三四五六七八九十一二三", 7]) {
      const r = await api("PUT", "/me", p.token, { nickname });
      expect([r.status, r.json.error]).toEqual([400, "昵称要 1～12 个字"]);
    }
    const named = await api("PUT", "/me", p.token, { nickname: " 一二三四五六七八九十一二 " });
    expect(named.json.user.nickname).toBe("一二三四五六七八九十一二");
    const spaces = (await api("GET", "/spaces", p.token)).json.spaces;
    expect(spaces.map((s: any) => [s.name, s.kind, s.role])).toEqual([["我的空间", "private", "owner"]]);
  });

  it("logs out and refuses every authorised call without a valid token", async () => {
    const p = await person();
    expect((await api("POST", "/logout", p.token, {})).status).toBe(200);
    for (const [method, path] of [["GET", "/me"], ["POST", "/token"], ["GET", "/spaces"], ["POST", "/logout"]] as const) {
      expect((await api(method, path, p.token)).status).toBe(401);
      expect((await api(method, path)).status).toBe(401);
    }
  });

  it("previews and carries out an account deletion", async () => {
    const { owner, member, space } = await sharedSpace();
    const lone = (await api("POST", "/spaces", member.token, { name: "独自" })).json.id;
    const preview = await api("GET", "/delete-account", owner.token);
    expect(preview.json).toEqual({
      owned: [
        { kind: "private", name: "我的空间", action: "trash", to: null },
        { kind: "shared", name: "公共", action: "transfer", to: { name: "成员", tail: expect.any(String) } },
      ],
      joined: [],
    });
    expect((await api("GET", "/delete-account", member.token)).json.joined).toEqual(["公共"]);
    expect((await api("POST", "/delete-account", owner.token, {})).status).toBe(200);
    expect((await api("GET", "/me", owner.token)).status).toBe(401);
    const info = await api("GET", `/spaces/${space}/info`, member.token);
    expect([info.json.role, info.json.members]).toEqual(["owner", 1]);
    expect((await api("GET", `/spaces/${lone}`, member.token)).status).toBe(200);
  });
});

describe("spaces", () => {
  it("list with the plan, create within the plan's limit, read, rename", async () => {
    const p = await person();
    const list = await api("GET", "/spaces", p.token);
    expect(list.json.plan).toEqual({ name: "普通", quota: 2 * 1024 ** 3, maxMembers: 5, maxSharedSpaces: 1 });
    for (const name of ["", "一二三四五六七八九十一二三四五六七八九十一", null]) {
      expect((await api("POST", "/spaces", p.token, { name })).json.error).toBe("空间名称要 1～20 个字");
    }
    const made = await api("POST", "/spaces", p.token, { name: "茶苑" });
    expect(made.json).toMatchObject({ name: "茶苑", kind: "shared", role: "owner", members: 1, maxMembers: 5, used: 0, enabled: true, plan: "普通", owner: { name: "甲" } });
    const second = await api("POST", "/spaces", p.token, { name: "再一个" });
    expect([second.status, second.json.error]).toEqual([403, "公共空间数量已满：当前档位最多可拥有 1 个公共空间"]);

    const id = made.json.id;
    expect((await api("PUT", `/spaces/${id}`, p.token, { name: "新名" })).status).toBe(200);
    const page = await api("GET", `/spaces/${id}`, p.token);
    expect(page.json).toMatchObject({ space: { id, name: "新名" }, folders: [], works: [] });
    expect((await api("GET", `/spaces/${id}/info`, p.token)).json.name).toBe("新名");
  });

  it("refuse members what only owners may do, and strangers everything", async () => {
    const { owner, member, space } = await sharedSpace();
    const stranger = await person("路人");
    const ownerOnly: [string, string, unknown?][] = [
      ["PUT", `/spaces/${space}`, { name: "x" }],
      ["DELETE", `/spaces/${space}`],
      ["POST", `/spaces/${space}/transfer`, { userId: owner.id }],
      ["GET", `/spaces/${space}/invite`],
      ["POST", `/spaces/${space}/invite`, { days: 7 }],
      ["PUT", `/spaces/${space}/invite`, { days: 7 }],
      ["DELETE", `/spaces/${space}/invite`],
      ["DELETE", `/spaces/${space}/members/${owner.id}`],
    ];
    for (const [m, path, body] of ownerOnly) expect([m, path, (await api(m, path, member.token, body)).status]).toEqual([m, path, 403]);
    for (const [m, path, body] of [...ownerOnly, ["GET", `/spaces/${space}`], ["GET", `/spaces/${space}/members`]] as [string, string, unknown?][]) {
      expect([m, path, (await api(m, path, stranger.token, body)).status]).toEqual([m, path, 404]);
    }
  });

  it("delete to the trash and restore, private spaces stay", async () => {
    const p = await person();
    expect((await api("DELETE", `/spaces/${p.privateSpace}`, p.token)).json.error).toBe("私人空间不能删除");
    const id = (await api("POST", "/spaces", p.token, { name: "要删" })).json.id;
    expect((await api("DELETE", `/spaces/${id}`, p.token)).status).toBe(200);
    expect((await api("GET", `/spaces/${id}`, p.token)).status).toBe(404);
    const listed = (await api("GET", "/spaces", p.token)).json.spaces.find((s: any) => s.id === id);
    expect(listed.deletedAt).toEqual(expect.any(String));
    const other = (await api("POST", "/spaces", p.token, { name: "占名额" })).json.id;
    expect((await api("POST", `/spaces/${id}/restore`, p.token, {})).status).toBe(403);
    await api("DELETE", `/spaces/${other}`, p.token);
    expect((await api("POST", `/spaces/${id}/restore`, p.token, {})).status).toBe(200);
    expect((await api("POST", `/spaces/${id}/restore`, p.token, {})).status).toBe(409);
  });

  it("members: list, leave, remove, transfer", async () => {
    const { owner, member, space } = await sharedSpace();
    const members = (await api("GET", `/spaces/${space}/members`, member.token)).json.members;
    expect(members.map((m: any) => [m.id, m.name, m.owner])).toEqual([
      [owner.id, "所有者", true],
      [member.id, "成员", false],
    ]);
    expect(members[1].tail).toMatch(/^\d{4}$/);
    expect((await api("DELETE", `/spaces/${space}/members/nobody`, owner.token)).status).toBe(404);
    const third = await person("第三");
    await control("POST", `/spaces/${space}/members`, { userId: third.id });
    expect((await api("DELETE", `/spaces/${space}/members/${third.id}`, member.token)).json.error).toBe("只有空间的所有者可以移除成员");
    expect((await api("DELETE", `/spaces/${space}/members/${third.id}`, owner.token)).status).toBe(200);
    expect((await api("GET", `/spaces/${space}`, third.token)).status).toBe(404);
    expect((await api("POST", `/spaces/${space}/transfer`, owner.token, { userId: "nobody" })).status).toBe(404);
    expect((await api("POST", `/spaces/${space}/transfer`, owner.token, { userId: member.id })).status).toBe(200);
    expect((await api("GET", `/spaces/${space}/info`, member.token)).json.role).toBe("owner");
    expect((await api("DELETE", `/spaces/${space}/members/${owner.id}`, owner.token)).status).toBe(200);
    expect((await api("GET", `/spaces/${space}`, owner.token)).status).toBe(404);
  });

  it("invitations with validity, preview and join; full spaces and stale codes refused", async () => {
    const owner = await person("主人");
    await control("PUT", "/plans/小", { quota: 1000, maxMembers: 2, maxSharedSpaces: 1 });
    await control("PUT", `/users/${owner.id}`, { plan: "小" });
    const space = (await api("POST", "/spaces", owner.token, { name: "小屋" })).json.id;
    expect((await api("GET", `/spaces/${space}/invite`, owner.token)).json).toEqual({ invite: null });
    expect((await api("POST", `/spaces/${space}/invite`, owner.token, { days: 3 })).status).toBe(400);
    const made = (await api("POST", `/spaces/${space}/invite`, owner.token, { days: null })).json.invite;
    expect(made).toMatchObject({ code: expect.stringMatching(/^\d{8}$/), expiresAt: null, uses: 0 });
    expect(made.url).toContain(made.code);
    const week = (await api("PUT", `/spaces/${space}/invite`, owner.token, { days: 7 })).json.invite;
    expect(week.code).toBe(made.code);
    expect(Date.parse(week.expiresAt) - Date.now()).toBeGreaterThan(6.9 * 86_400_000);

    const guest = await person("客人");
    const preview = await api("GET", `/invites/${made.code}`, guest.token);
    expect(preview.json).toMatchObject({ space: { id: space, name: "小屋", owner: { name: "主人" }, members: 1, maxMembers: 2 }, joined: false });
    expect((await api("POST", `/invites/${made.code}/join`, guest.token, {})).json).toEqual({ id: space, name: "小屋" });
    expect((await api("GET", `/invites/${made.code}`, guest.token)).json.joined).toBe(true);
    expect((await api("POST", `/invites/${made.code}/join`, guest.token, {})).status).toBe(200);
    const late = await person("晚到");
    expect((await api("POST", `/invites/${made.code}/join`, late.token, {})).json.error).toBe("这个空间人满了");
    expect((await api("GET", `/spaces/${space}/invite`, owner.token)).json.invite.uses).toBe(1);

    const renewed = (await api("POST", `/spaces/${space}/invite`, owner.token, { days: 1 })).json.invite;
    expect(renewed.code).not.toBe(made.code);
    for (const [code, status] of [[made.code, 404], ["1234", 400], ["abcdefgh", 400], ["00000000", 404]] as const) {
      expect((await api("GET", `/invites/${code}`, late.token)).status).toBe(status);
    }
    expect((await api("DELETE", `/spaces/${space}/invite`, owner.token)).status).toBe(200);
    expect((await api("GET", `/invites/${renewed.code}`, late.token)).status).toBe(404);
  });

  it("a disabled space is read-only, down to its invitations", async () => {
    const { owner, space } = await sharedSpace();
    const { work } = await committed(owner, space);
    await control("PUT", `/spaces/${space}`, { enabled: false });
    expect((await api("GET", `/spaces/${space}`, owner.token)).json.space.enabled).toBe(false);
    expect((await api("GET", `/spaces/${space}/works/${work}/download`, owner.token)).status).toBe(200);
    const writes: [string, string, unknown?][] = [
      ["PUT", `/spaces/${space}`, { name: "x" }],
      ["POST", `/spaces/${space}/invite`, { days: 7 }],
      ["POST", `/spaces/${space}/folders`, { name: "f", parentId: null }],
      ["POST", `/spaces/${space}/works`, { name: "w", folderId: null }],
      ["PUT", `/spaces/${space}/works/${work}`, { name: "y" }],
      ["DELETE", `/spaces/${space}/works/${work}`],
      ["POST", `/spaces/${space}/works/${work}/uploads`, { files: [] }],
      ["POST", `/spaces/${space}/works/${work}/versions`, { baseVersion: 1, draft: {}, media: [] }],
    ];
    for (const [m, path, body] of writes) {
      const r = await api(m, path, owner.token, body);
      expect([m, path, r.status, r.json.error]).toEqual([m, path, 403, "这个空间被站长停用了，只能查看和下载"]);
    }
    expect((await api("DELETE", `/spaces/${space}`, owner.token)).status).toBe(200);
  });
});

describe("folders and works", () => {
  it("folders: create, rename, move, delete only when empty", async () => {
    const p = await person();
    const s = p.privateSpace;
    const a = (await api("POST", `/spaces/${s}/folders`, p.token, { name: "甲", parentId: null })).json.id;
    const b = (await api("POST", `/spaces/${s}/folders`, p.token, { name: "乙", parentId: a })).json.id;
    const cases: [string, string, unknown, number][] = [
      ["POST", `/spaces/${s}/folders`, { name: "甲", parentId: null }, 409],
      ["POST", `/spaces/${s}/folders`, { name: "丙", parentId: "f_none" }, 404],
      ["POST", `/spaces/${s}/folders`, { name: "", parentId: null }, 400],
      ["PUT", `/spaces/${s}/folders/${a}`, { parentId: b }, 400],
      ["PUT", `/spaces/${s}/folders/${a}`, { parentId: a }, 400],
      ["PUT", `/spaces/${s}/folders/${a}`, {}, 400],
      ["PUT", `/spaces/${s}/folders/f_none`, { name: "x" }, 404],
      ["DELETE", `/spaces/${s}/folders/${a}`, undefined, 409],
      ["PUT", `/spaces/${s}/folders/${b}`, { parentId: null }, 200],
      ["PUT", `/spaces/${s}/folders/${b}`, { name: "乙二" }, 200],
      ["DELETE", `/spaces/${s}/folders/${a}`, undefined, 200],
      ["DELETE", `/spaces/${s}/folders/${a}`, undefined, 404],
    ];
    for (const [m, path, body, status] of cases) expect([m, path, body, (await api(m, path, p.token, body)).status]).toEqual([m, path, body, status]);
    expect((await api("GET", `/spaces/${s}`, p.token)).json.folders).toEqual([{ id: b, name: "乙二", parentId: null, updatedAt: expect.any(String) }]);
    await newWork(p, s, "在里面", b);
    expect((await api("DELETE", `/spaces/${s}/folders/${b}`, p.token)).json.error).toBe("文件夹不是空的：只能删除空文件夹");
  });

  it("works: create, get, rename, move, trash, restore, purge", async () => {
    const p = await person();
    const s = p.privateSpace;
    const f = (await api("POST", `/spaces/${s}/folders`, p.token, { name: "夹", parentId: null })).json.id;
    const made = await api("POST", `/spaces/${s}/works`, p.token, { name: "片子", folderId: f });
    expect(made.json).toMatchObject({ id: expect.any(String), folderId: f, version: 0 });
    expect((await api("POST", `/spaces/${s}/works`, p.token, { name: "片子", folderId: "f_gone" })).status).toBe(404);
    const w = made.json.id;
    expect((await api("PUT", `/spaces/${s}/works/${w}`, p.token, { name: "新片" })).status).toBe(200);
    expect((await api("PUT", `/spaces/${s}/works/${w}`, p.token, { folderId: null })).status).toBe(200);
    expect((await api("PUT", `/spaces/${s}/works/${w}`, p.token, { folderId: "f_gone" })).status).toBe(404);
    const got = (await api("GET", `/spaces/${s}/works/${w}`, p.token)).json.work;
    expect(got).toMatchObject({ id: w, name: "新片", folderId: null, version: 0, size: 0, deletedAt: null, updatedBy: { name: "甲" } });

    expect((await api("DELETE", `/spaces/${s}/works/${w}`, p.token)).status).toBe(200);
    expect((await api("GET", `/spaces/${s}/works/${w}`, p.token)).json.work.deletedAt).toEqual(expect.any(String));
    for (const [m, path] of [["PUT", `/spaces/${s}/works/${w}`], ["DELETE", `/spaces/${s}/works/${w}`], ["POST", `/spaces/${s}/works/${w}/uploads`], ["POST", `/spaces/${s}/works/${w}/versions`]] as const) {
      expect([m, (await api(m, path, p.token, { name: "x", files: [], baseVersion: 0, draft: {}, media: [] })).status]).toEqual([m, 404]);
    }
    expect((await api("POST", `/spaces/${s}/works/${w}/restore`, p.token, {})).status).toBe(200);
    expect((await api("POST", `/spaces/${s}/works/${w}/restore`, p.token, {})).status).toBe(404);
    expect((await api("DELETE", `/spaces/${s}/works/${w}?purge=2`, p.token)).status).toBe(400);
    expect((await api("DELETE", `/spaces/${s}/works/${w}?purge=1`, p.token)).status).toBe(200);
    expect((await api("GET", `/spaces/${s}/works/${w}`, p.token)).status).toBe(404);
  });

  it("a restored work whose folder is gone returns to the top level", async () => {
    const p = await person();
    const s = p.privateSpace;
    const f = (await api("POST", `/spaces/${s}/folders`, p.token, { name: "夹", parentId: null })).json.id;
    const w = await newWork(p, s, "x", f);
    await api("DELETE", `/spaces/${s}/works/${w}`, p.token);
    expect((await api("DELETE", `/spaces/${s}/folders/${f}`, p.token)).status).toBe(200);
    await api("POST", `/spaces/${s}/works/${w}/restore`, p.token, {});
    expect((await api("GET", `/spaces/${s}/works/${w}`, p.token)).json.work.folderId).toBe(null);
  });

  it("the trash keeps works and spaces 30 days by their deletion time", async () => {
    const p = await person();
    const s = p.privateSpace;
    const keep = await newWork(p, s, "留");
    const gone = await newWork(p, s, "走");
    for (const w of [keep, gone]) await api("DELETE", `/spaces/${s}/works/${w}`, p.token);
    await control("PUT", `/spaces/${s}/works/${keep}`, { daysAgo: 29.9 });
    await control("PUT", `/spaces/${s}/works/${gone}`, { daysAgo: 30.1 });
    expect((await api("GET", `/spaces/${s}`, p.token)).json.works.map((w: any) => w.id)).toEqual([keep]);
    const shared = (await api("POST", "/spaces", p.token, { name: "旧" })).json.id;
    await api("DELETE", `/spaces/${shared}`, p.token);
    await control("PUT", `/spaces/${shared}`, { daysAgo: 31 });
    expect((await api("GET", "/spaces", p.token)).json.spaces.map((x: any) => x.id)).toEqual([s]);
  });
});

describe("uploads, versions and downloads", () => {
  it("plans pre-signed PUTs bound to Content-MD5 and forbid-overwrite, and knows stored files", async () => {
    const p = await person();
    const s = p.privateSpace;
    const w = await newWork(p, s);
    const bytes = Buffer.from("声音");
    const files = [{ md5: md5hex(bytes), ext: "wav", size: bytes.length }];
    const plan = (await api("POST", `/spaces/${s}/works/${w}/uploads`, p.token, { files })).json.files;
    expect(plan).toEqual([
      { name: `${md5hex(bytes)}.wav`, exists: false, url: expect.stringContaining("/oss/"), headers: { "Content-MD5": createHash("md5").update(bytes).digest("base64"), "x-oss-forbid-overwrite": "true" } },
    ]);
    const bare = await fetch(plan[0].url, { method: "PUT", body: new Uint8Array(bytes) });
    expect(bare.status).toBe(403);
    const other = await fetch(plan[0].url, { method: "PUT", body: new Uint8Array(Buffer.from("别的")), headers: plan[0].headers });
    expect([other.status, /<Code>(\w+)</.exec(await other.text())?.[1]]).toEqual([400, "BadDigest"]);
    expect((await fetch(plan[0].url, { method: "PUT", body: new Uint8Array(bytes), headers: plan[0].headers })).status).toBe(200);
    expect((await fetch(plan[0].url, { method: "PUT", body: new Uint8Array(bytes), headers: plan[0].headers })).status).toBe(409);
    expect((await api("POST", `/spaces/${s}/works/${w}/uploads`, p.token, { files })).json.files[0].exists).toBe(true);
    await control("PUT", "/service", { urlTtl: -1 });
    const stale = (await api("POST", `/spaces/${s}/works/${w}/uploads`, p.token, { files: [{ md5: md5hex(Buffer.from("x")), ext: "srt", size: 1 }] })).json.files[0];
    expect((await fetch(stale.url, { method: "PUT", body: "x", headers: stale.headers })).status).toBe(403);
    await control("PUT", "/service", {});

    const refused: [unknown, string][] = [
      [{ files: [{ md5: "X".repeat(32), ext: "wav", size: 1 }] }, "参数不对：md5"],
      [{ files: [{ md5: md5hex(bytes), ext: "exe", size: 1 }] }, "云空间不收 .exe 文件"],
      [{ files: [{ md5: md5hex(bytes), ext: "wav", size: -1 }] }, "参数不对：size"],
      [{ files: [{ md5: md5hex(bytes), ext: "wav", size: "1" }] }, "参数不对：size"],
      [{ files: {} }, "参数不对：files"],
      [{ files: ["x"] }, "参数不对：files"],
    ];
    for (const [body, error] of refused) expect((await api("POST", `/spaces/${s}/works/${w}/uploads`, p.token, body)).json.error).toBe(error);
  });

  it("commits versions; conflicts, missing media, quota and gone works answer with their details", async () => {
    const { owner, member, space } = await sharedSpace();
    const { work, media, bytes } = await committed(owner, space);
    const v = (base: number, extra: object = {}) => api("POST", `/spaces/${space}/works/${work}/versions`, owner.token, { baseVersion: base, draft: { n: 1 }, media, ...extra });

    const second = await v(1);
    expect(second.json).toEqual({ id: work, version: 2, folderId: null });
    const listed = (await api("GET", `/spaces/${space}/works/${work}`, owner.token)).json.work;
    expect(listed.size).toBe(bytes.length + JSON.stringify({ n: 1 }).length);
    expect((await api("GET", `/spaces/${space}/info`, owner.token)).json.used).toBe(listed.size);

    await api("POST", `/spaces/${space}/works/${work}/versions`, member.token, { baseVersion: 2, draft: {}, media });
    const conflict = await v(2);
    expect([conflict.status, conflict.json.details]).toEqual([409, { version: 3, updatedBy: { name: "成员", tail: expect.any(String) }, updatedAt: expect.any(String) }]);
    await control("POST", `/spaces/${space}/works/${work}/bump`, {});
    expect((await v(3)).json.details).toMatchObject({ version: 4, updatedBy: { name: "别人" } });

    const ghost = `${"0".repeat(32)}.png`;
    const missing = await v(4, { media: [...media, ghost] });
    expect([missing.status, missing.json.details]).toEqual([409, { missing: [ghost] }]);
    await control("DELETE", `/objects/spaces/${space}/media/${media[0]}`);
    expect((await v(4)).json.details).toEqual({ missing: media });
    await store(owner, space, work, [{ bytes, ext: "mp3" }]);

    await control("PUT", `/spaces/${space}`, { quota: 10 });
    const usedNow = (await api("GET", `/spaces/${space}/info`, owner.token)).json.used;
    const big = { big: "x".repeat(100) };
    const full = await v(4, { draft: big });
    const need = bytes.length + JSON.stringify(big).length - usedNow;
    expect([full.status, full.json.error, full.json.details]).toEqual([413, "空间不够了", { quota: 10, used: usedNow, need }]);
    await control("PUT", `/spaces/${space}`, { quota: null });

    for (const [extra, error] of [
      [{ baseVersion: -1 }, "参数不对：baseVersion"],
      [{ baseVersion: "4" }, "参数不对：baseVersion"],
      [{ draft: [] }, "参数不对：draft"],
      [{ draft: null }, "参数不对：draft"],
      [{ media: "a" }, "参数不对：media"],
      [{ media: ["../../etc/passwd"] }, "参数不对：media"],
    ] as const) {
      expect((await v(4, extra)).json.error).toBe(error);
    }
    await api("DELETE", `/spaces/${space}/works/${work}`, owner.token);
    expect((await v(4)).status).toBe(404);
    expect((await api("POST", `/spaces/${space}/works/w_none/versions`, owner.token, { baseVersion: 0, draft: {}, media: [] })).status).toBe(404);
  });

  it("a commit's 500 {open} comes from a fault; the next commit goes through", async () => {
    const p = await person();
    const { work, media } = await committed(p, p.privateSpace);
    await control("POST", "/faults", { method: "POST", path: "/spaces/*/works/*/versions", status: 500, body: { error: "存储出错", details: { open: true } } });
    const body = { baseVersion: 1, draft: {}, media };
    const failed = await api("POST", `/spaces/${p.privateSpace}/works/${work}/versions`, p.token, body);
    expect([failed.status, failed.json]).toEqual([500, { error: "存储出错", details: { open: true } }]);
    expect((await api("POST", `/spaces/${p.privateSpace}/works/${work}/versions`, p.token, body)).json.version).toBe(2);
  });

  it("downloads the document and media addresses of the newest version", async () => {
    const p = await person();
    const s = p.privateSpace;
    expect((await api("GET", `/spaces/${s}/works/${await newWork(p, s, "空")}/download`, p.token)).status).toBe(404);
    const { work, media, bytes } = await committed(p, s, "下载");
    const d = (await api("GET", `/spaces/${s}/works/${work}/download`, p.token)).json;
    expect(d).toMatchObject({ work: { name: "下载", folderId: null }, version: 1, media: [{ name: media[0], size: bytes.length }] });
    expect(await (await fetch(d.draft)).json()).toEqual({ name: "下载" });
    expect(Buffer.from(await (await fetch(d.media[0].url)).arrayBuffer())).toEqual(bytes);
    const part = await fetch(d.media[0].url, { headers: { Range: "bytes=2-" } });
    expect(part.status).toBe(206);
  });
});

describe("cross-origin answers", () => {
  const origin = "http://localhost:1420";
  it("carry CORS headers on successes, errors, unknown paths and preflights", async () => {
    const p = await person();
    const cases: [string, string, Record<string, string>][] = [
      ["GET", "/api/cut/me", { Authorization: `Bearer ${p.token}` }],
      ["GET", "/api/cut/me", {}],
      ["GET", "/api/cut/nowhere", {}],
      ["PATCH", "/api/cut/me", {}],
      ["POST", "/api/cut/spaces", { Authorization: `Bearer ${p.token}`, "Content-Type": "application/json" }],
      ["GET", "/oss/none?Expires=1&Signature=x", {}],
      ["GET", "/cut-privacy/", {}],
    ];
    for (const [method, path, headers] of cases) {
      const r = await fetch(`${standin.origin}${path}`, { method, headers: { Origin: origin, ...headers }, body: method === "POST" ? "{" : undefined });
      expect([method, path, r.headers.get("access-control-allow-origin"), r.headers.get("access-control-expose-headers")]).toEqual([method, path, origin, "X-Member-Token"]);
    }
    const pre = await fetch(`${standin.origin}/api/cut/spaces/s_x/works/w_y`, {
      method: "OPTIONS",
      headers: { Origin: origin, "Access-Control-Request-Method": "PUT", "Access-Control-Request-Headers": "authorization,content-type" },
    });
    expect(pre.status).toBe(204);
    expect(pre.headers.get("access-control-allow-origin")).toBe(origin);
    expect(pre.headers.get("access-control-allow-methods")).toBe("GET, POST, PUT, DELETE");
    expect(pre.headers.get("access-control-allow-headers")).toBe("Authorization, Content-Type");
  });

  it("name only the allowed origins when a list is given", async () => {
    const own = mkdtempSync(join(tmpdir(), "vm-standin-cors-"));
    const s = new Standin({ dataDir: own, corsOrigins: [origin] });
    await s.listen(0);
    try {
      const good = await fetch(`${s.origin}/api/cut/me`, { headers: { Origin: origin } });
      const bad = await fetch(`${s.origin}/api/cut/me`, { headers: { Origin: "http://evil.test" } });
      expect([good.headers.get("access-control-allow-origin"), bad.headers.get("access-control-allow-origin")]).toEqual([origin, null]);
    } finally {
      await s.close();
      rmSync(own, { recursive: true, force: true });
    }
  });
});

describe("switches and one-shot faults", () => {
  it("renew the token on every answer, failures included, and refuse everything with 401", async () => {
    const p = await person();
    await control("PUT", "/service", { renewTokens: true });
    for (const path of ["/me", "/spaces/s_none"]) {
      const r = await api("GET", path, p.token);
      const fresh = r.headers.get("x-member-token");
      expect(fresh).toMatch(/^t_/);
      expect((await api("GET", "/me", fresh!)).status).toBe(200);
    }
    expect((await api("POST", "/sms", p.token, {})).headers.get("x-member-token")).toBe(null);
    await control("PUT", "/service", { unauthorized: true });
    expect((await api("GET", "/me", p.token)).status).toBe(401);
    expect((await api("GET", "/spaces", p.token)).status).toBe(401);
    await control("PUT", "/service", {});
    expect((await api("GET", "/me", p.token)).headers.get("x-member-token")).toBe(null);
  });

  it("hit the matching route once, in the requested way", async () => {
    const p = await person();
    const add = (f: object) => control("POST", "/faults", { path: "/me", ...f });
    await add({ status: 503, raw: "<html>busy</html>" });
    const raw = await api("GET", "/me", p.token);
    expect([raw.status, raw.json]).toEqual([503, "<html>busy</html>"]);
    expect((await api("GET", "/me", p.token)).status).toBe(200);

    await add({ status: 500, renew: true, body: { error: "坏了" } });
    const renewed = await api("GET", "/me", p.token);
    expect([renewed.status, renewed.json.error, renewed.headers.get("x-member-token")?.startsWith("t_")]).toEqual([500, "坏了", true]);

    await add({ wrongTypes: true });
    const wrong = (await api("GET", "/me", p.token)).json.user;
    expect([typeof wrong.id, typeof wrong.plan.quota, wrong.nickname]).toEqual(["number", "string", 12345]);

    await add({ method: "PUT", delay: 150 });
    expect((await api("GET", "/me", p.token)).status).toBe(200);
    expect((await control("GET", "/faults")).faults).toHaveLength(1);
    const t0 = Date.now();
    await api("PUT", "/me", p.token, { nickname: "乙" });
    expect(Date.now() - t0).toBeGreaterThanOrEqual(140);

    await add({ drop: true });
    await expect(api("GET", "/me", p.token)).rejects.toThrow();

    await add({ stall: true });
    await expect(api("GET", "/me", p.token, undefined, { signal: AbortSignal.timeout(300) })).rejects.toThrow();

    await add({ endless: true });
    const r = await fetch(`${standin.origin}/api/cut/me`, { headers: { Authorization: `Bearer ${p.token}` } });
    let n = 0;
    const reader = r.body!.getReader();
    while (n < 1_000_000) n += (await reader.read()).value!.length;
    await reader.cancel();
    expect(n).toBeGreaterThanOrEqual(1_000_000);
    expect((await api("GET", "/me", p.token)).status).toBe(200);
  });
});

describe("bad input", () => {
  it("gets clear answers, never crashes the stand-in and never writes outside its data folder", async () => {
    const p = await person();
    const s = p.privateSpace;
    const cases: [string, string, string | undefined, number][] = [
      ["POST", "/spaces", "{not json", 400],
      ["POST", "/spaces", "[1,2]", 400],
      ["POST", "/spaces", '"text"', 400],
      ["POST", "/spaces", '{"name":{"a":1}}', 400],
      ["PUT", "/me", '{"nickname":["a"]}', 400],
      ["GET", `/spaces/..%2F..%2Fetc`, undefined, 404],
      ["GET", `/spaces/${s}/works/..%2F..%2F..%2Fservice.json/download`, undefined, 404],
      ["GET", `/spaces/%E0%A4%A`, undefined, 400],
      ["GET", `/spaces/${s}/..`, undefined, 404],
      ["GET", "/spaces/__proto__", undefined, 404],
      ["GET", "/spaces/constructor/works/toString", undefined, 404],
      ["POST", `/spaces/${s}/folders`, '{"name":"x","parentId":"../.."}', 404],
      ["POST", `/spaces/${s}/works`, '{"name":"x","folderId":7}', 400],
      ["POST", "/invites/..%2F12345678/join", "{}", 400],
      ["DELETE", `/spaces/${s}/members/%2F`, undefined, 404],
    ];
    for (const [method, path, body, status] of cases) {
      const r = await api(method, path, p.token, body);
      expect([method, path, r.status, typeof r.json.error]).toEqual([method, path, status, "string"]);
    }
    const huge = await api("POST", `/spaces/${s}/works`, p.token, "x".repeat(17 * 1024 * 1024));
    expect([huge.status, huge.json.error]).toEqual([413, "请求太大了"]);
    expect((await fetch(`${standin.origin}/_standin/health`)).status).toBe(200);
    expect(readdirSync(parent)).toEqual(["data"]);
    expect(readdirSync(dir).sort()).toEqual(["objects", "service.json", "tmp"]);
  });

  it("keeps the records in the data folder across runs", async () => {
    const p = await person("留下");
    const again = new Standin({ dataDir: dir, secret: "test", persist: true });
    await again.listen(0);
    try {
      const r = await fetch(`${again.origin}/api/cut/me`, { headers: { Authorization: `Bearer ${p.token}` } });
      expect((await r.json()).user.nickname).toBe("留下");
    } finally {
      await again.close();
    }
  });
});

describe("pages at the origin", () => {
  it("serve the privacy policy, its hostile variant and the captcha stub", async () => {
    const normal = await (await fetch(`${standin.origin}/cut-privacy/`)).text();
    expect(normal).toMatch(/<main>[\s\S]*<h2>[\s\S]*<a href=[\s\S]*<\/main>/);
    await control("PUT", "/privacy", { variant: "hostile" });
    const hostile = await (await fetch(`${standin.origin}/cut-privacy/`)).text();
    for (const bit of ["<script>", "onerror=", "<iframe", "<svg onload", "javascript:"]) expect(hostile).toContain(bit);
    expect(await (await fetch(`${standin.origin}/cut-privacy/hostile/`)).text()).toBe(hostile);
    await control("PUT", "/privacy", { variant: "nomain" });
    expect(await (await fetch(`${standin.origin}/cut-privacy/`)).text()).not.toContain("<main");
    const script = await fetch(`${standin.origin}/captcha/AliyunCaptcha.js`);
    expect(script.headers.get("content-type")).toContain("javascript");
    expect(await script.text()).toContain("initAliyunCaptcha");
  });
});

it("a whole cloud cycle with curl alone", async () => {
  const { stdout } = await promisify(execFile)("bash", [join(__dirname, "cloud-cycle.sh")], {
    env: { ...process.env, STANDIN_ORIGIN: standin.origin },
  });
  expect(stdout).toContain("cloud cycle: ok");
}, 30_000);

it("answers a request it cannot parse without going down", async () => {
  const reply = await new Promise<string>((resolve, reject) => {
    const sock = connect(Number(new URL(standin.origin).port), "127.0.0.1");
    let got = "";
    sock.on("data", (d) => (got += d.toString()));
    sock.on("close", () => resolve(got));
    sock.on("error", reject);
    sock.end("GARBAGE \x01\r\n\r\n");
  });
  expect(reply).toMatch(/^HTTP\/1\.1 400/);
  expect((await fetch(`${standin.origin}/_standin/health`)).status).toBe(200);
});
