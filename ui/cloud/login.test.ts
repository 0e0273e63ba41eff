// The login dialog's own rules against the stand-in's service: the phone check, the resend
// countdown, the automatic submit once per phone and code, the nickname form and the member
// block. The vendor's captcha is replaced by a stand-in that passes when its button is clicked
// (the stand-in's own script is driven by scripts/e2e-cloudlogin.sh).
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { currentUser, onUserChange, resetBase, setLogin } from "./api";
import { initLogin, updateLoginState } from "./login";
import { startStandin, useNodeHost } from "./testkit";
import type { Standin } from "../../tools/standin/server";

let standin: Standin;
let stop: () => Promise<void>;

const control = async (method: string, path: string, body?: unknown) => {
  const r = await fetch(`${standin.origin}/_standin${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  return r.json();
};
const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until(cond: () => boolean, ms = 20_000): Promise<void> {
  const t0 = Date.now();
  while (!cond()) {
    if (Date.now() - t0 > ms) throw new Error("condition not met in time");
    await wait(20);
  }
}
const logins = () => standin.log.filter((r) => r.method === "POST" && r.path.endsWith("/sms-login")).length;
function type(id: string, value: string): void {
  const el = $<HTMLInputElement>(id);
  el.value = value;
  el.dispatchEvent(new Event("input"));
}

beforeAll(async () => {
  ({ standin, stop } = await startStandin());
  document.body.innerHTML =
    '<div id="side-member" hidden></div><div id="login-mask" hidden></div><dialog id="dlg-login"></dialog><dialog id="dlg-account"></dialog>';
  window.initAliyunCaptcha = (opts: Record<string, unknown>) => {
    document.querySelector(String(opts.button))!.addEventListener("click", () => (opts.success as (t: string) => void)("standin-captcha-pass"));
  };
  initLogin();
  onUserChange(() => updateLoginState());
});
afterAll(() => stop());
beforeEach(async () => {
  resetBase();
  useNodeHost(`${standin.origin}/api/cut`);
  await setLogin(null);
  standin.log = [];
});

describe("login dialog", { timeout: 60_000 }, () => {
  it("refuses a bad number, counts down after a code, submits each phone and code once by itself", async () => {
    type("login-phone", "12345");
    $("login-sms").click();
    expect($("login-err").textContent).toBe("请输入 11 位手机号");

    await control("PUT", "/service", { smsInterval: 0.2 });
    const phone = "13712345678";
    type("login-phone", "+86 137-1234-5678");
    $("login-sms").click();
    await until(() => ($("login-hint").textContent ?? "").startsWith("已发到"));
    expect($("login-hint").textContent).toBe("已发到 137****5678，短信开头是【Tiranvo】，5 分钟内有效。");
    expect(localStorage.getItem("vuzoz.login.phone")).toBe(phone);
    await until(() => $("login-sms").textContent === "重新获取");
    expect($<HTMLButtonElement>("login-sms").disabled).toBe(false);

    const { code } = (await control("GET", `/sms?phone=${phone}`)) as { code: string };
    const wrong = code === "0000" ? "1111" : "0000";
    type("login-code", `${wrong.slice(0, 3)}x`);
    expect($<HTMLInputElement>("login-code").value).toBe(wrong.slice(0, 3));
    type("login-code", wrong);
    await until(() => $("login-err").textContent !== "");
    expect(logins()).toBe(1);
    type("login-code", wrong);
    await wait(200);
    expect(logins()).toBe(1);
    $("cloud-login").dispatchEvent(new Event("submit", { cancelable: true }));
    await until(() => logins() === 2);

    type("login-code", code);
    await until(() => currentUser() !== null);
    expect($("login-hint").textContent).toBe("短信开头是【Tiranvo】，验证码 5 分钟内有效。");
    expect([$("cloud-login").hidden, $("cloud-nick").hidden]).toEqual([true, false]);

    type("nick-input", "  ");
    $("cloud-nick").dispatchEvent(new Event("submit", { cancelable: true }));
    expect($("nick-err").textContent).toBe("昵称要 1～12 个字");
    const twelve = "一二三四五六七八九十百千";
    type("nick-input", twelve);
    expect($("nick-count").textContent).toBe("12/12");
    $("cloud-nick").dispatchEvent(new Event("submit", { cancelable: true }));
    await until(() => currentUser()?.nickname === twelve);
    expect($<HTMLDialogElement>("dlg-login").open).toBe(false);
    expect($("btn-account").textContent).toBe("一");
    expect($("btn-account2").querySelector("b")!.textContent).toBe(twelve);
  });

  it("a right code typed while the answer to a wrong one is on its way is sent after that answer", async () => {
    await control("PUT", "/service", { smsInterval: 0.2 });
    const phone = "13700002222";
    type("login-phone", phone);
    $("login-sms").click();
    await until(() => ($("login-hint").textContent ?? "").startsWith("已发到"));
    const { code } = (await control("GET", `/sms?phone=${phone}`)) as { code: string };
    const wrong = code === "0000" ? "1111" : "0000";

    // The wrong code's answer is held back until the right code has been typed.
    const realFetch = globalThis.fetch;
    let sent!: () => void;
    const requested = new Promise<void>((r) => (sent = r));
    let release!: () => void;
    const released = new Promise<void>((r) => (release = r));
    let held = false;
    globalThis.fetch = async (...args: Parameters<typeof fetch>) => {
      const res = await realFetch(...args);
      if (held || !String(args[0]).endsWith("/sms-login")) return res;
      held = true;
      sent();
      await released;
      return res;
    };
    try {
      type("login-code", wrong);
      await requested;
      type("login-code", code);
      expect(logins()).toBe(1);
      release();
      await until(() => currentUser() !== null);
      expect(logins()).toBe(2);
      expect($("login-err").textContent).toBe("");
    } finally {
      globalThis.fetch = realFetch;
      release();
    }
  });

  it("a captcha closed by the user gives the button back with its idle label", async () => {
    const pass = window.initAliyunCaptcha!;
    const dismiss = (opts: Record<string, unknown>) => {
      document.querySelector(String(opts.button))!.addEventListener("click", () => (opts.onClose as (r: string) => void)("userDismiss"));
    };
    try {
      window.initAliyunCaptcha = dismiss;
      type("login-phone", "13700001111");
      $("login-sms").click();
      await until(() => !$<HTMLButtonElement>("login-sms").disabled);
      expect([$("login-sms").textContent, $("login-err").textContent]).toEqual(["获取验证码", ""]);
      window.initAliyunCaptcha = pass;
      await control("PUT", "/service", { smsInterval: 0.2 });
      $("login-sms").click();
      await until(() => $("login-sms").textContent === "重新获取" && !$<HTMLButtonElement>("login-sms").disabled);
      window.initAliyunCaptcha = dismiss;
      $("login-sms").click();
      await until(() => $("login-sms").textContent !== "安全验证…");
      await until(() => !$<HTMLButtonElement>("login-sms").disabled);
      expect($("login-sms").textContent).toBe("重新获取");
    } finally {
      window.initAliyunCaptcha = pass;
    }
  });

  it("the member block sets every name as text", async () => {
    await setLogin({ token: "t", user: { id: "u", phone: "13800000000", nickname: "<img src=x onerror=alert(1)>", plan: { name: "<b>专业</b>", quota: 1, maxMembers: 1 } } });
    expect($("side-member").querySelector("img")).toBeNull();
    expect($("btn-account2").querySelector("b")!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect($("btn-account2").querySelector(".su-plan")!.textContent).toBe("<b>专业</b>");
  });
});
