// The web-service stand-in seen from a page of the real program, whose origin (the dev
// server's) differs from the service's: authorised calls pass their preflight, error answers
// and a renewed X-Member-Token are readable, the captcha stub runs in the engine and its token
// gets an SMS code, and the host fetches the privacy page.
import { invoke, localFileUrl } from "../shell/bridge";
import { assert, assertEq, check, fixtureDir, run, withTimeout } from "./harness";

interface Fixture {
  origin: string;
  /** A stand-in that allows another origin than the page's. */
  closed: string;
  token: string;
  userId: string;
}

const fixture: Fixture = await (await fetch(localFileUrl(`${fixtureDir}/standin.json`))).json();
const api = `${fixture.origin}/api/cut`;
const auth = { Authorization: `Bearer ${fixture.token}` };
const control = (method: string, path: string, body?: unknown) =>
  withTimeout(fetch(`${fixture.origin}/_standin${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) }), 10000, path);

check("an authorised call passes its preflight and answers", async () => {
  await control("DELETE", "/requests");
  const r = await withTimeout(fetch(`${api}/me`, { headers: auth }), 10000, "GET /me");
  assertEq(r.status, 200, "status");
  assertEq((await r.json()).user.id, fixture.userId, "user");
  const put = await withTimeout(
    fetch(`${api}/me`, { method: "PUT", headers: { ...auth, "Content-Type": "application/json" }, body: JSON.stringify({ nickname: "页面二" }) }),
    10000,
    "PUT /me",
  );
  assertEq(put.status, 200, "PUT status");
  assertEq((await put.json()).user.nickname, "页面二", "nickname");
  const seen: { method: string; path: string; headers: [string, string][] }[] = await (await control("GET", "/requests")).json();
  const preflights = seen.filter((q) => q.method === "OPTIONS" && q.path === "/api/cut/me");
  assert(preflights.length > 0, `no preflight among ${JSON.stringify(seen.map((q) => q.method + " " + q.path))}`);
  const asked = preflights.flatMap((q) => q.headers.filter(([n]) => n.toLowerCase() === "access-control-request-headers").map(([, v]) => v.toLowerCase()));
  assert(asked.some((v) => v.includes("authorization")), `preflight asked for ${JSON.stringify(asked)}`);
  const origins = preflights.flatMap((q) => q.headers.filter(([n]) => n.toLowerCase() === "origin").map(([, v]) => v));
  assertEq(origins[0], location.origin, "preflight origin");
});

check("an error answer is readable with its status and body", async () => {
  const r = await withTimeout(fetch(`${api}/spaces/s_none`, { headers: auth }), 10000, "GET space");
  assertEq(r.status, 404, "status");
  assertEq(await r.json(), { error: "空间不存在或已经删除" }, "body");
  const anon = await withTimeout(fetch(`${api}/me`), 10000, "GET /me without token");
  assertEq(anon.status, 401, "status without token");
});

check("a renewed X-Member-Token is readable, on a failing answer too", async () => {
  await control("POST", "/faults", { path: "/me", status: 500, body: { error: "坏了" }, renew: true });
  const r = await withTimeout(fetch(`${api}/me`, { headers: auth }), 10000, "GET /me");
  assertEq(r.status, 500, "status");
  assertEq((await r.json()).error, "坏了", "error");
  const fresh = r.headers.get("X-Member-Token");
  assert(fresh !== null && fresh !== fixture.token, `token header: ${fresh}`);
  const again = await withTimeout(fetch(`${api}/me`, { headers: { Authorization: `Bearer ${fresh}` } }), 10000, "GET /me renewed");
  assertEq(again.status, 200, "status with the renewed token");
});

check("answers without this origin's CORS headers reach the page as no network", async () => {
  let failure = "";
  try {
    await withTimeout(fetch(`${fixture.closed}/api/cut/me`), 10000, "closed stand-in");
  } catch (e) {
    failure = e instanceof TypeError ? "TypeError" : String(e);
  }
  assertEq(failure, "TypeError", "fetch outcome");
});

check("the captcha stub's token gets an SMS code", async () => {
  await new Promise<void>((resolve, reject) => {
    const s = document.createElement("script");
    s.src = `${fixture.origin}/captcha/AliyunCaptcha.js?auto=1`;
    s.onload = () => resolve();
    s.onerror = () => reject(new Error("captcha script did not load"));
    document.head.append(s);
  });
  const button = document.createElement("button");
  button.id = "vm-captcha-btn";
  button.hidden = true;
  document.body.append(button);
  const token = await withTimeout(
    new Promise<string>((resolve) => {
      const init = (window as unknown as { initAliyunCaptcha: (o: object) => void }).initAliyunCaptcha;
      init({ mode: "popup", button: "#vm-captcha-btn", success: resolve, onClose: () => undefined });
      button.click();
    }),
    10000,
    "captcha",
  );
  const r = await fetch(`${api}/sms`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ phone: "13700000000", captcha: token }) });
  assertEq([r.status, await r.json()], [200, { interval: 60 }], "sms");
});

check("the host fetches the privacy page from the service's origin", async () => {
  const html = await invoke<string>("http_get_text", { url: `${fixture.origin}/cut-privacy/` });
  const main = new DOMParser().parseFromString(html, "text/html").querySelector("main");
  assert(main?.textContent?.includes("隐私政策"), "no policy in main");
});

void run();
