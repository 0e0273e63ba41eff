// @vitest-environment node
// Strict mode: every operation answers the members the client's contract names and nothing more
// (no body where the client expects nothing), and the switches that make the service harder to
// live with: partial /info answers, expiring tokens, odd ids.
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { Standin } from "./server";
import { contractAnswer } from "./service/contract";
import type { Operation } from "./service/service";

let strict: Standin;
let lenient: Standin;
let parent: string;

beforeAll(async () => {
  parent = mkdtempSync(join(tmpdir(), "vm-standin-strict-"));
  strict = new Standin({ dataDir: join(parent, "strict"), secret: "test", strict: true });
  lenient = new Standin({ dataDir: join(parent, "lenient"), secret: "test" });
  await strict.listen(0);
  await lenient.listen(0);
});
afterAll(async () => {
  await strict.close();
  await lenient.close();
  rmSync(parent, { recursive: true, force: true });
});
beforeEach(async () => {
  for (const s of [strict, lenient]) await control(s, "POST", "/reset");
});

async function control(s: Standin, method: string, path: string, body?: unknown): Promise<any> {
  const r = await fetch(`${s.origin}/_standin${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const json = await r.json();
  if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(json)}`);
  return json;
}

interface Seen {
  method: string;
  path: string;
  status: number;
  text: string;
}

/** A client of one stand-in that keeps every answer it got. */
function client(s: Standin) {
  const seen: Seen[] = [];
  const call = async (method: string, path: string, token: string, body?: unknown): Promise<any> => {
    const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const r = await fetch(`${s.origin}/api/cut${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await r.text();
    seen.push({ method, path, status: r.status, text });
    if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${text}`);
    return text === "" ? undefined : JSON.parse(text);
  };
  return { seen, call };
}

const md5 = (b: Buffer) => createHash("md5").update(b).digest("hex");
const e = encodeURIComponent;

/** Every one of the service's operations once, as two users would use them. */
async function wholeCycle(s: Standin) {
  const { seen, call } = client(s);
  const phone = "13900000001";
  await call("POST", "/sms", "", { phone, captcha: "standin-captcha-pass" });
  const { code } = await control(s, "GET", `/sms?phone=${phone}`);
  const a = (await call("POST", "/sms-login", "", { phone, code })).token as string;
  const a2 = (await call("POST", "/token", a)).token as string;
  await call("GET", "/me", a);
  await call("PUT", "/me", a, { nickname: "甲" });
  const b = (await control(s, "POST", "/users", { nickname: "乙" })) as { token: string; user: { id: string } };
  await call("GET", "/spaces", a);
  const space = (await call("POST", "/spaces", a, { name: "公共" })).id as string;
  const sp = `/spaces/${e(space)}`;
  await call("GET", sp, a);
  await call("GET", `${sp}/info`, a);
  await call("PUT", sp, a, { name: "公共二" });
  await call("GET", `${sp}/invite`, a);
  const invite = (await call("POST", `${sp}/invite`, a, { days: 7 })).invite.code as string;
  await call("PUT", `${sp}/invite`, a, { days: 30 });
  await call("GET", `/invites/${invite}`, b.token);
  await call("POST", `/invites/${invite}/join`, b.token, {});
  await call("GET", `${sp}/members`, a);
  await call("DELETE", `${sp}/members/${e(b.user.id)}`, a);
  await call("POST", `/invites/${invite}/join`, b.token, {});
  await call("POST", `${sp}/transfer`, a, { userId: b.user.id });
  const aId = (await call("GET", "/me", a)).user.id as string;
  await call("POST", `${sp}/transfer`, b.token, { userId: aId });
  await call("DELETE", `${sp}/invite`, a);
  await call("POST", `${sp}/folders`, a, { name: "文件夹", parentId: null });
  const folder = (await call("GET", sp, a)).folders[0].id as string;
  await call("PUT", `${sp}/folders/${e(folder)}`, a, { name: "改名" });
  const work = (await call("POST", `${sp}/works`, a, { name: "作品", folderId: folder })).id as string;
  const wp = `${sp}/works/${e(work)}`;
  await call("GET", wp, a);
  await call("PUT", wp, a, { folderId: null });
  const bytes = Buffer.from("声音");
  const plan = await call("POST", `${wp}/uploads`, a, { files: [{ md5: md5(bytes), ext: "mp3", size: bytes.length }] });
  const item = plan.files[0];
  expect((await fetch(item.url, { method: "PUT", body: new Uint8Array(bytes), headers: item.headers })).status).toBe(200);
  await call("POST", `${wp}/versions`, a, { baseVersion: 0, draft: { name: "作品" }, media: [item.name] });
  await call("GET", `${wp}/download`, a);
  await call("DELETE", wp, a);
  await call("POST", `${wp}/restore`, a, {});
  await call("DELETE", `${wp}?purge=1`, a);
  await call("DELETE", `${sp}/folders/${e(folder)}`, a);
  await call("DELETE", sp, a);
  await call("POST", `${sp}/restore`, a, {});
  await call("GET", "/delete-account", a);
  await call("POST", "/logout", a, {});
  await call("POST", "/delete-account", a2, {});
  return seen;
}

/** The operation of the table that a request reached. */
function operationOf(s: Standin, method: string, path: string): Operation {
  const rel = path.split("?")[0]!;
  const op = (s.service.operationTable as (Operation & { re: RegExp })[]).find((o) => o.method === method && o.re.test(rel));
  if (!op) throw new Error(`no operation for ${method} ${path}`);
  return op;
}

describe("strict mode", () => {
  it("answers every operation with the contract's members only, and nothing where the client expects nothing", async () => {
    const seen = await wholeCycle(strict);
    const reached = new Set<string>();
    for (const s of seen) {
      const op = operationOf(strict, s.method, s.path);
      reached.add(`${op.method} ${op.path}`);
      const json = s.text === "" ? undefined : JSON.parse(s.text);
      // Cutting an answer down to the contract changes nothing: it held no member more.
      expect([s.method, s.path, json]).toEqual([s.method, s.path, contractAnswer(op, json)]);
    }
    expect(reached.size).toBe(strict.service.operationTable.length);
    const answer = (method: string, pattern: RegExp) => seen.find((s) => s.method === method && pattern.test(s.path))!.text;
    expect(JSON.parse(answer("POST", /^\/spaces$/))).toEqual({ id: expect.any(String) });
    expect(answer("POST", /\/folders$/)).toBe("");
    expect(Object.keys(JSON.parse(answer("POST", /\/works$/)))).toEqual(["id", "folderId"]);
    expect(answer("PUT", /\/works\/[^/]+$/)).toBe("");
    expect(answer("POST", /^\/logout$/)).toBe("");
  });

  it("the lenient stand-in still answers whole records and {ok} (for the checks that read them)", async () => {
    const seen = await wholeCycle(lenient);
    const answer = (method: string, pattern: RegExp) => JSON.parse(seen.find((s) => s.method === method && pattern.test(s.path))!.text);
    expect(answer("POST", /\/folders$/)).toMatchObject({ id: expect.any(String), name: "文件夹", parentId: null });
    expect(answer("POST", /^\/spaces$/)).toMatchObject({ name: "公共", kind: "shared", role: "owner" });
    expect(answer("POST", /^\/logout$/)).toEqual({ ok: true });
  });
});

describe("switches", () => {
  for (const [mode, s] of [["strict", () => strict], ["lenient", () => lenient]] as const) {
    it(`/info answers only the members asked for (${mode})`, async () => {
      const p = await control(s(), "POST", "/users", { nickname: "甲" });
      const { call } = client(s());
      const space = p.spaces[0] as string;
      expect(Object.keys(await call("GET", `/spaces/${e(space)}/info`, p.token)).sort()).toEqual(
        ["deletedAt", "enabled", "id", "kind", "maxMembers", "members", "name", "owner", "plan", "quota", "role", "used"],
      );
      await control(s(), "PUT", "/service", { infoFields: ["members", "maxMembers"] });
      expect(await call("GET", `/spaces/${e(space)}/info`, p.token)).toEqual({ members: 1, maxMembers: 1 });
      await control(s(), "PUT", "/service", { infoFields: [] });
      expect(await call("GET", `/spaces/${e(space)}/info`, p.token)).toEqual({});
    });
  }

  it("tokens expire once older than their lifetime, all at once with 0, none without the switch", async () => {
    const p = await control(strict, "POST", "/users", { nickname: "甲" });
    const { call } = client(strict);
    const fresh = (await call("POST", "/token", p.token)).token as string;
    const status = async (token: string) => (await fetch(`${strict.origin}/api/cut/me`, { headers: { Authorization: `Bearer ${token}` } })).status;
    await control(strict, "PUT", "/service", { tokenTtl: 600 });
    expect([await status(p.token), await status(fresh)]).toEqual([200, 200]);
    await control(strict, "PUT", "/service", { tokenTtl: 0 });
    expect([await status(p.token), await status(fresh)]).toEqual([401, 401]);
    await control(strict, "PUT", "/service", {});
    expect([await status(p.token), await status(fresh)]).toEqual([200, 200]);
    // One token ended on request; the user's others live on.
    expect(await control(strict, "POST", "/tokens/expire", { token: p.token })).toEqual({ expired: 1 });
    expect([await status(p.token), await status(fresh)]).toEqual([401, 200]);
    // A short lifetime runs out while the token is held.
    await control(strict, "PUT", "/service", { tokenTtl: 0.2 });
    const t0 = Date.now();
    while ((await status(fresh)) === 200 && Date.now() - t0 < 10_000) await new Promise((done) => setTimeout(done, 50));
    expect(await status(fresh)).toBe(401);
    await control(strict, "PUT", "/service", {});
  });

  it("odd ids hold dots and characters a path must encode, and work once encoded; exact ids on request", async () => {
    await control(strict, "PUT", "/service", { oddIds: true });
    const p = await control(strict, "POST", "/users", { nickname: "甲" });
    const { call } = client(strict);
    const ids: string[] = [p.user.id, p.spaces[0]];
    const sp = `/spaces/${e(p.spaces[0])}`;
    for (let i = 0; i < 3; i++) await call("POST", `${sp}/folders`, p.token, { name: `f${i}`, parentId: null });
    for (const f of (await call("GET", sp, p.token)).folders) {
      ids.push(f.id);
      await call("PUT", `${sp}/folders/${e(f.id)}`, p.token, { name: `${f.name}改` });
      const w = (await call("POST", `${sp}/works`, p.token, { name: "作品", folderId: f.id })) as { id: string; folderId: string };
      expect(w.folderId).toBe(f.id);
      ids.push(w.id);
      expect((await call("GET", `${sp}/works/${e(w.id)}`, p.token)).work.folderId).toBe(f.id);
    }
    expect(ids.every((id) => id.includes("."))).toBe(true);
    expect(ids.some((id) => /[/?#% ]/.test(id))).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);

    await control(strict, "PUT", "/service", { nextIds: [".", ".."] });
    const q = await control(strict, "POST", "/users", { nickname: "乙" });
    expect([q.user.id, q.spaces[0]]).toEqual([".", ".."]);
    const after = await control(strict, "POST", "/users", { nickname: "丙" });
    expect(after.user.id).toMatch(/^u_[0-9a-f]+$/);
  });
});
