// @vitest-environment node
// The request function against the stand-in's canned answers: error texts, sign-out on 401,
// deadlines and runaway bodies, headers as sent.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

import {
  apiRequest,
  cloudApi,
  currentUser,
  displayName,
  onUserChange,
  resetBase,
  setLogin,
  setRequestLimits,
  toLoginRecord,
  type User,
} from "./api";
import { normalisePhone } from "./auth";
import { failure, standinAroundTests, useNodeHost, type NodeHost } from "./testkit";
import type { Standin } from "../../tools/standin/server";

let standin: Standin;
let h: NodeHost;

standinAroundTests((s) => (standin = s));
beforeEach(async () => {
  resetBase();
  h = useNodeHost(`${standin.origin}/_standin`);
  setRequestLimits({ timeoutMs: 30_000, maxBody: 32 * 1024 * 1024 });
  standin.switches = {};
  standin.log = [];
  await setLogin(null);
});

const user: User = { id: "u1", phone: "13800001234", nickname: "小明" };
const reply = (status: number, body = "", extra = "") =>
  `/reply?status=${status}&type=application/json&body=${encodeURIComponent(body)}${extra}`;

describe("error mapping", { timeout: 30_000 }, () => {
  it.each([
    [500, '{"error":"坏了","details":{"x":1}}', 500, "坏了", { x: 1 }],
    [500, "", 500, "服务器出错（HTTP 500）", undefined],
    [502, "<html>bad gateway</html>", 502, "服务器出错（HTTP 502）", undefined],
    [404, '{"error":""}', 404, "", undefined],
    [404, '{"error":null}', 404, "服务器出错（HTTP 404）", undefined],
    [429, "", 429, "操作太频繁，请稍后再试", undefined],
    [429, '{"error":"慢点","details":{"y":2}}', 429, "慢点", undefined],
    [409, '{"error":"冲突","details":{"__proto__":{"polluted":1},"version":3}}', 409, "冲突", { version: 3 }],
  ])("status %i with %s", async (status, body, wantStatus, message, details) => {
    const e = await failure(apiRequest("GET", reply(status, body)));
    expect([e.status, e.message]).toEqual([wantStatus, message]);
    expect(e.details).toEqual(details);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("answers 2xx bodies parsed and empty ones as null; a 2xx that is not JSON is no answer", async () => {
    expect(await apiRequest("GET", reply(200, '{"a":[1]}'))).toEqual({ a: [1] });
    expect(await apiRequest("GET", reply(200))).toBeNull();
    const e = await failure(apiRequest("GET", reply(201, "<html>网关</html>")));
    expect([e.status, e.message]).toEqual([201, "服务器返回的数据不对，请稍后再试"]);
  });

  it("a 401 on an authorised call signs out and deletes auth.json, whatever the body says", async () => {
    await setLogin({ token: "tok", user });
    expect(existsSync(join(h.data, "auth.json"))).toBe(true);
    const seen: (User | null)[] = [];
    const off = onUserChange((u) => seen.push(u));
    const e = await failure(apiRequest("GET", reply(401, '{"error":"别的话"}')));
    off();
    expect([e.status, e.message, e.details]).toEqual([401, "登录已失效，请重新登录", undefined]);
    expect(currentUser()).toBeNull();
    expect(seen).toEqual([null]);
    expect(existsSync(join(h.data, "auth.json"))).toBe(false);
  });

  it("a 401 without a login keeps the service's text", async () => {
    const e = await failure(apiRequest("POST", reply(401, '{"error":"验证码不对"}'), {}));
    expect(e.message).toBe("验证码不对");
  });

  it("a 403 asking for a nickname clears the held one", async () => {
    await setLogin({ token: "tok", user });
    const seen: (User | null)[] = [];
    const off = onUserChange((u) => seen.push(u));
    const e = await failure(apiRequest("GET", reply(403, '{"error":"先起昵称","details":{"needNickname":true}}')));
    off();
    expect(e.status).toBe(403);
    expect(currentUser()?.nickname).toBeNull();
    expect(seen.length).toBe(1);
  });
});

describe("every call ends", { timeout: 30_000 }, () => {
  it("a silent service times out as no network", async () => {
    setRequestLimits({ timeoutMs: 400 });
    const e = await failure(apiRequest("GET", reply(200, '{"a":1}', "&standin-stall-after=0")));
    expect([e.status, e.message]).toEqual([0, "连不上服务器，请检查网络"]);
  });

  it("a body that stalls half way times out too", async () => {
    setRequestLimits({ timeoutMs: 400 });
    const e = await failure(apiRequest("GET", reply(200, '{"a":"0123456789"}', "&standin-stall-after=5")));
    expect(e.status).toBe(0);
  });

  it("an endless body is cut off", async () => {
    setRequestLimits({ maxBody: 100_000 });
    const e = await failure(apiRequest("GET", reply(200, "x".repeat(1000), "&repeat=1000")));
    expect([e.status, e.message]).toEqual([0, "服务器回答的内容太大"]);
  });

  it("no server at all is no network", async () => {
    resetBase();
    useNodeHost("http://127.0.0.1:9/api");
    const e = await failure(apiRequest("GET", "/spaces"));
    expect([e.status, e.message]).toEqual([0, "连不上服务器，请检查网络"]);
  });
});

describe("what is sent", { timeout: 30_000 }, () => {
  const headersOf = (i: number) => new Map(standin.log[i]!.headers.map(([k, v]) => [k.toLowerCase(), v]));

  it("bearer only with a login, content type only with a body, ids percent-encoded", async () => {
    // Paths outside the stand-in's own control paths are logged as they came.
    resetBase();
    useNodeHost(`${standin.origin}/api`);
    await failure(apiRequest("GET", "/a"));
    await setLogin({ token: "tok", user });
    await failure(apiRequest("POST", "/b", { a: 1 }));
    await failure(cloudApi.space("a b?c#d"));
    expect(headersOf(0).has("authorization")).toBe(false);
    expect(headersOf(0).has("content-type")).toBe(false);
    expect(headersOf(1).get("authorization")).toBe("Bearer tok");
    expect(headersOf(1).get("content-type")).toBe("application/json");
    expect(headersOf(2).has("content-type")).toBe(false);
    expect(standin.log.map((r) => r.path)).toEqual(["/api/a", "/api/b", "/api/spaces/a%20b%3Fc%23d"]);
  });

  it.each(["", ".", "..", "../x", "a/b", "a\\b", "a\u0000b", "a\nb", "__proto__"])(
    "the id %j is refused before any request, in every place an id stands",
    async (bad) => {
      resetBase();
      useNodeHost(`${standin.origin}/api`);
      await setLogin({ token: "tok", user });
      const calls = [
        () => cloudApi.space(bad),
        () => cloudApi.deleteSpace(bad),
        () => cloudApi.deleteWork("s1", bad),
        () => cloudApi.purgeWork("s1", bad),
        () => cloudApi.updateFolder("s1", bad, { name: "x" }),
        () => cloudApi.removeMember("s1", bad),
        () => cloudApi.download(bad, "w1"),
        () => cloudApi.joinInvite(bad),
      ];
      for (const call of calls) {
        const e = await failure(call());
        expect([e.status, e.message]).toEqual([0, "编号不对，没有发出请求"]);
      }
      expect(standin.log).toEqual([]);
      // Dots inside an id are no path step: sent, encoded as they are.
      await failure(cloudApi.deleteWork("s.1", "w..2"));
      expect(standin.log.map((r) => `${r.method} ${r.path}`)).toEqual(["DELETE /api/spaces/s.1/works/w..2"]);
    },
  );
});

describe("records", { timeout: 30_000 }, () => {
  it.each([
    [{ name: null, tail: "1234" }, "已注销的用户"],
    [{ name: "小明", tail: "1234" }, "小明 · 1234"],
    [{ name: "小明" }, "小明"],
    [null, ""],
  ])("displayName(%j) is %s", (u, want) => {
    expect(displayName(u)).toBe(want);
  });

  it.each([
    [{ token: "t", user: { id: "u" } }, true],
    [{ token: "t", user: {} }, false],
    [{ token: "t", user: { id: 12345 } }, false],
    [{ token: "", user: { id: "u" } }, false],
    [{ token: "t" }, false],
    [{ token: "a\r\nb", user: { id: "u" } }, false],
    [{ token: 5, user: { id: "u" } }, false],
    [{ token: "t", user: [] }, false],
    ["text", false],
  ])("login record %j usable: %s", (rec, ok) => {
    expect(toLoginRecord(rec) !== null).toBe(ok);
  });

  it("a login record drops keys that reach prototypes", () => {
    const rec = toLoginRecord(JSON.parse('{"token":"t","user":{"id":"u","nickname":5,"__proto__":{"x":1}},"__proto__":{"y":1}}'))!;
    expect(Object.getPrototypeOf(rec)).toBe(Object.prototype);
    expect(Object.keys(rec)).toEqual(["token", "user"]);
    expect(rec.user.nickname).toBeNull();
  });

  it.each([
    ["+86 138-0000-1234", "13800001234"],
    ["8613800001234", "13800001234"],
    ["138 0000 1234", "13800001234"],
    ["1380000123", null],
    ["23800001234", null],
    ["+8613800001234x", null],
  ])("normalisePhone(%s) is %s", (text, want) => {
    expect(normalisePhone(text)).toBe(want);
  });
});
