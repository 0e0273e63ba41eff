// @vitest-environment node
// The account calls against the stand-in's service: sign-in, nickname, restore at start-up,
// token renewal and sign-out, and answers of the wrong shape.
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

import { apiRequest, currentLogin, currentUser, onUserChange, resetBase, setLogin, setRequestLimits, toLoginRecord, type User } from "./api";
import { deleteAccount, loginLoadProblem, logout, previewAccountDeletion, restoreLogin, sendSmsCode, setNickname, smsLogin } from "./auth";
import { host } from "./host";
import { failure, standinControl, standinAroundTests, useNodeHost, type NodeHost } from "./testkit";
import type { Standin } from "../../tools/standin/server";

let standin: Standin;
let h: NodeHost;

standinAroundTests((s) => (standin = s));

const control = (method: string, path: string, body?: unknown) => standinControl(standin, method, path, body);

beforeEach(async () => {
  resetBase();
  h = useNodeHost(`${standin.origin}/api/cut`);
  setRequestLimits({ timeoutMs: 30_000 });
  await control("POST", "/reset");
  standin.log = [];
  await setLogin(null);
});

const authFile = () => join(h.data, "auth.json");
const stored = () => JSON.parse(readFileSync(authFile(), "utf8"));
const phone = () => "138" + String(Math.floor(Math.random() * 1e8)).padStart(8, "0");

/**
 * Holds back the service's answer to the request whose address ends in `path` until `release`:
 * the test, not the clock, orders it against what happens meanwhile.
 */
function holdAnswer(path: string) {
  const realFetch = globalThis.fetch;
  let sent!: () => void;
  const requested = new Promise<void>((r) => (sent = r));
  let release!: () => void;
  const released = new Promise<void>((r) => (release = r));
  globalThis.fetch = async (...args: Parameters<typeof fetch>) => {
    const res = await realFetch(...args);
    if (!String(args[0]).endsWith(`/api/cut${path}`)) return res;
    sent();
    await released;
    return res;
  };
  return { requested, release, restore: () => void (globalThis.fetch = realFetch) };
}

async function signedIn(nickname: string | null = "小明") {
  const u = (await control("POST", "/users", { nickname })) as { login: string };
  return u.login;
}

describe("sign-in", { timeout: 30_000 }, () => {
  it("code, login, nickname: the login is held, saved at 0600 and the listeners hear of it", async () => {
    const p = phone();
    const seen: (User | null)[] = [];
    const off = onUserChange((u) => seen.push(u));
    expect(await sendSmsCode(p, "standin-captcha-pass")).toBe(60);
    const { code } = (await control("GET", `/sms?phone=${p}`)) as { code: string };
    const wrong = code === "0000" ? "1111" : "0000";
    const e = await failure(smsLogin(p, wrong));
    expect(e.status).toBe(401);
    expect(e.message).not.toBe("登录已失效，请重新登录");
    const user = await smsLogin(p, code);
    expect([user.phone, user.nickname ?? null]).toEqual([p, null]);
    expect((statSync(authFile()).mode & 0o777).toString(8)).toBe("600");
    await setNickname("小明");
    expect(stored().user.nickname).toBe("小明");
    off();
    expect(seen.map((u) => u?.nickname ?? null)).toEqual([null, "小明"]);
  });

  it("the captcha is needed, and a code for /sms never carries the login", async () => {
    await setLogin(toLoginRecord(JSON.parse(await signedIn())));
    await control("PUT", "/service", { renewTokens: true });
    const before = currentLogin()!.token;
    expect((await failure(sendSmsCode(phone(), "wrong"))).status).toBeGreaterThanOrEqual(400);
    await sendSmsCode(phone(), "standin-captcha-pass");
    await control("PUT", "/service", {});
    const sms = standin.log.filter((r) => r.path.endsWith("/sms"));
    expect(sms.every((r) => !r.headers.some(([k]) => k.toLowerCase() === "authorization"))).toBe(true);
    expect(currentLogin()!.token).toBe(before);
  });
});

describe("the held login", { timeout: 30_000 }, () => {
  it("a renewed token is taken and saved on every answer, failures included, and used next", async () => {
    await setLogin(toLoginRecord(JSON.parse(await signedIn())));
    const first = currentLogin()!.token;
    await control("POST", "/faults", { path: "/spaces", method: "GET", status: 500, body: { error: "坏了" }, renew: true });
    const e = await failure(apiRequest("GET", "/spaces"));
    expect([e.status, e.message]).toEqual([500, "坏了"]);
    const second = currentLogin()!.token;
    expect(second).not.toBe(first);
    expect(stored().token).toBe(second);
    await control("PUT", "/service", { renewTokens: true });
    for (let i = 0; i < 3; i++) await apiRequest("GET", "/spaces");
    await control("PUT", "/service", {});
    expect(stored().token).toBe(currentLogin()!.token);
    expect(await apiRequest("GET", "/me")).toMatchObject({ user: { nickname: "小明" } });
  });

  it.each([
    ["the stored login", async () => signedIn(), "小明"],
    ["no file", async () => null, null],
    ["a record without a token", async () => JSON.stringify({ user: { id: "u" } }), null],
    ["not JSON", async () => "{", null],
  ])("restore from %s", async (_what, make, want) => {
    const text = await make();
    if (text !== null) writeFileSync(authFile(), text);
    const user = await restoreLogin();
    expect(user?.nickname ?? null).toBe(want);
    expect(existsSync(authFile())).toBe(want !== null);
  });

  it("a login file that cannot be read stays where it is; the page starts signed out and says why", async () => {
    const login = await signedIn();
    writeFileSync(authFile(), login);
    // Tests run as root here, where no mode keeps a file from being read: the host's refusal
    // (checked with real permissions in the host's tests) is what the page meets.
    host.authLoad = async () => {
      throw new Error("Permission denied");
    };
    const seen: (User | null)[] = [];
    const off = onUserChange((u) => seen.push(u));
    expect(await restoreLogin()).toBeNull();
    off();
    expect(seen).toEqual([null]);
    expect(readFileSync(authFile(), "utf8")).toBe(login);
    expect(loginLoadProblem()).toContain("Permission denied");
    expect(standin.log).toEqual([]);
  });

  it.each([
    ["a renewed token", { renew: true }],
    ["a 401", { status: 401 }],
  ])("%s answering a request of an earlier login leaves the new login as it is", async (_what, fault) => {
    const a = toLoginRecord(JSON.parse(await signedIn("甲")))!;
    await setLogin(a);
    await control("POST", "/faults", { path: "/spaces", method: "GET", ...fault });
    const { requested, release, restore } = holdAnswer("/spaces");
    try {
      const late = apiRequest("GET", "/spaces").catch((e: unknown) => e);
      await requested;
      const b = toLoginRecord(JSON.parse(await signedIn("乙")))!;
      await setLogin(b);
      const heard: (User | null)[] = [];
      const off = onUserChange((u) => heard.push(u));
      release();
      await late;
      off();
      const sentWith = standin.log.find((r) => r.path.endsWith("/spaces"))!.headers.find(([k]) => k.toLowerCase() === "authorization");
      expect(sentWith?.[1]).toBe(`Bearer ${a.token}`);
      expect(heard).toEqual([]);
      expect([currentLogin()?.token, currentUser()?.nickname]).toEqual([b.token, "乙"]);
      expect(stored().token).toBe(b.token);
      expect(await apiRequest("GET", "/me")).toMatchObject({ user: { nickname: "乙" } });
    } finally {
      restore();
    }
  });

  it.each([["/token"], ["/me"]])("an answer to %s of a restore that another login overtook leaves that login as it is", async (path) => {
    writeFileSync(authFile(), await signedIn("甲"));
    const { requested, release, restore } = holdAnswer(path);
    try {
      const restoring = restoreLogin();
      await requested;
      const b = toLoginRecord(JSON.parse(await signedIn("乙")))!;
      await setLogin(b);
      release();
      expect((await restoring)?.nickname).toBe("乙");
      expect([currentLogin()?.token, currentUser()?.nickname]).toEqual([b.token, "乙"]);
      expect([stored().token, stored().user.nickname]).toEqual([b.token, "乙"]);
    } finally {
      restore();
    }
  });

  it("a restore while the service cannot be reached keeps the stored login", async () => {
    const login = await signedIn();
    resetBase();
    h = useNodeHost("http://127.0.0.1:9/api/cut");
    writeFileSync(authFile(), login);
    const user = await restoreLogin();
    expect(user?.nickname).toBe("小明");
    expect(existsSync(authFile())).toBe(true);
  });

  it("a 401 at restore signs out; 401 on everything leaves the page signed out, not stuck", async () => {
    writeFileSync(authFile(), await signedIn());
    await control("PUT", "/service", { unauthorized: true });
    expect(await restoreLogin()).toBeNull();
    expect(existsSync(authFile())).toBe(false);
    await control("PUT", "/service", {});
  });

  it("answers of the wrong types never replace a good login", async () => {
    writeFileSync(authFile(), await signedIn());
    await control("POST", "/faults", { faults: [{ path: "/token", wrongTypes: true }, { path: "/me", wrongTypes: true }] });
    const user = await restoreLogin();
    expect(user?.nickname).toBe("小明");
    expect(typeof currentLogin()!.token).toBe("string");
    await setLogin(null);
    const p = phone();
    await sendSmsCode(p, "standin-captcha-pass");
    const { code } = (await control("GET", `/sms?phone=${p}`)) as { code: string };
    await control("POST", "/faults", { path: "/sms-login", wrongTypes: true });
    expect((await failure(smsLogin(p, code))).message).toBe("服务器返回的登录信息不对，请稍后再试");
    expect(currentUser()).toBeNull();
  });

  it("logout and account deletion sign out; the preview lists what happens", async () => {
    await setLogin(toLoginRecord(JSON.parse(await signedIn())));
    await logout();
    expect([currentUser(), existsSync(authFile())]).toEqual([null, false]);
    await setLogin(toLoginRecord(JSON.parse(await signedIn("另一个"))));
    const preview = await previewAccountDeletion();
    expect(preview.owned.map((o) => [o.kind, o.action])).toEqual([["private", "trash"]]);
    await deleteAccount();
    expect([currentUser(), existsSync(authFile())]).toEqual([null, false]);
  });
});
