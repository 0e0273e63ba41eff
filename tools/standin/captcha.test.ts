// The captcha stub as the sign-in dialog drives it: the hidden button opens the popup under the
// vendor's ids, passing reports the token `/sms` accepts, closing reports a dismissal.
import { beforeAll, describe, expect, it } from "vitest";

import { CAPTCHA_SCRIPT } from "./pages";
import { CAPTCHA_TOKEN } from "./service/ops";

type Init = (opts: Record<string, unknown>) => unknown;

beforeAll(() => {
  new Function(CAPTCHA_SCRIPT)();
});

function start(): { answers: unknown[]; closes: unknown[]; button: HTMLButtonElement } {
  document.body.replaceChildren();
  const host = document.createElement("div");
  host.id = "vm-captcha";
  const button = document.createElement("button");
  button.id = "vm-captcha-btn";
  document.body.append(host, button);
  const answers: unknown[] = [];
  const closes: unknown[] = [];
  (window as unknown as { initAliyunCaptcha: Init }).initAliyunCaptcha({
    SceneId: "abcdefgh",
    mode: "popup",
    element: "#vm-captcha",
    button: "#vm-captcha-btn",
    success: (t: unknown) => answers.push(t),
    fail: () => undefined,
    getInstance: () => undefined,
    onClose: (r: unknown) => closes.push(r),
    slideStyle: { width: 320, height: 44 },
    language: "cn",
  });
  return { answers, closes, button };
}

const showing = () => document.querySelector("#aliyunCaptcha-window-popup.window-show, #aliyunCaptcha-mask.mask-show") !== null;

describe("captcha stub", () => {
  it("opens on the button and passes with the service's token", () => {
    const { answers, closes, button } = start();
    expect(showing()).toBe(false);
    button.click();
    expect(showing()).toBe(true);
    (document.getElementById("aliyunCaptcha-sliding-slider") as HTMLButtonElement).click();
    expect([answers, closes, showing()]).toEqual([[CAPTCHA_TOKEN], [], false]);
  });

  it("reports a dismissal when closed", () => {
    const { answers, closes, button } = start();
    button.click();
    (document.getElementById("aliyunCaptcha-btn-close") as HTMLButtonElement).click();
    expect([answers, closes, showing()]).toEqual([[], ["userDismiss"], false]);
  });
});
