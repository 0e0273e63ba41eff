// The captcha before an SMS code: the vendor's script, loaded once when needed, and its popup
// driven through a hidden button.
import { host } from "./host";

declare global {
  interface Window {
    initAliyunCaptcha?: (options: Record<string, unknown>) => void;
    AliyunCaptchaConfig?: { region: string; prefix: string };
  }
}

const SCRIPT = "https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js";
const PREFIX = "vm1cut";
const SCENE_ID = "vmcut001";
export const CAPTCHA_FAILED = "安全验证加载不出来，请检查网络后再试";
// The script may never answer; a load that takes longer counts as failed.
const LOAD_DEADLINE_MS = 20_000;

/**
 * The vendor's address is fixed; only the development variant (the page served by the
 * development server) may take another one, so tests can use the stand-in's stub: `?captcha=`
 * on the page's address, else the stub beside the service the page talks to.
 */
async function scriptAddress(): Promise<string> {
  if (!import.meta.env.DEV) return SCRIPT;
  const given = new URLSearchParams(location.search).get("captcha");
  if (given) return given;
  try {
    return new URL("/captcha/AliyunCaptcha.js", await host.apiBase()).href;
  } catch {
    return SCRIPT;
  }
}

let loading: Promise<void> | null = null;

export function loadCaptchaScript(): Promise<void> {
  if (typeof window.initAliyunCaptcha === "function") return Promise.resolve();
  loading ??= (async () => {
    window.AliyunCaptchaConfig = { region: "cn", prefix: PREFIX };
    const src = await scriptAddress();
    await new Promise<void>((resolve, reject) => {
      const el = document.createElement("script");
      el.src = src;
      const timer = setTimeout(() => fail(), LOAD_DEADLINE_MS);
      const fail = () => {
        clearTimeout(timer);
        el.remove();
        reject(new Error(CAPTCHA_FAILED));
      };
      el.onload = () => {
        clearTimeout(timer);
        if (typeof window.initAliyunCaptcha === "function") resolve();
        else reject(new Error(CAPTCHA_FAILED));
      };
      el.onerror = fail;
      document.head.appendChild(el);
    });
  })().finally(() => {
    loading = null; // a failed load is tried again next time; a good one is found by its function
  });
  return loading;
}

function popupShowing(): boolean {
  return document.querySelector("#aliyunCaptcha-window-popup.window-show, #aliyunCaptcha-mask.mask-show") !== null;
}

/** The captcha token, or null when the user closed the popup. */
export async function runCaptcha(): Promise<string | null> {
  await loadCaptchaScript();
  let box = document.getElementById("vm-captcha");
  if (!box) {
    box = document.createElement("div");
    box.id = "vm-captcha";
    document.body.appendChild(box);
  }
  let btn = document.getElementById("vm-captcha-btn") as HTMLButtonElement | null;
  if (!btn) {
    btn = document.createElement("button");
    btn.id = "vm-captcha-btn";
    btn.type = "button";
    btn.hidden = true;
    btn.tabIndex = -1;
    document.body.appendChild(btn);
  }
  box.replaceChildren();
  const button = btn;
  return new Promise<string | null>((resolve, reject) => {
    let answered = false;
    let timer = 0;
    const answer = (fn: () => void) => {
      if (answered) return;
      answered = true;
      clearTimeout(timer);
      fn();
    };
    try {
      window.initAliyunCaptcha!({
        SceneId: SCENE_ID,
        mode: "popup",
        element: "#vm-captcha",
        button: "#vm-captcha-btn",
        success: (token: unknown) => answer(() => resolve(String(token))),
        fail: () => {},
        getInstance: () => {},
        onClose: (reason: unknown) => {
          if (reason === "userDismiss") answer(() => resolve(null));
        },
        slideStyle: { width: 320, height: 44 },
        language: "cn",
      });
    } catch {
      answer(() => reject(new Error(CAPTCHA_FAILED)));
      return;
    }
    let clicks = 0;
    const check = () => {
      if (answered || popupShowing()) return;
      if (clicks >= 5) return answer(() => reject(new Error(CAPTCHA_FAILED)));
      clicks++;
      button.click();
      timer = window.setTimeout(check, 2500);
    };
    timer = window.setTimeout(check, 1000);
  });
}
