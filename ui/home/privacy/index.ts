// Privacy consent (tablets), the policy viewer and the ICP filing lookup link.
import "../home.css";
import { invoke } from "../../shell/bridge";
import { showAlert } from "../../shell/confirm";
import { Latest } from "../../shell/current";
import { element } from "../../shell/modal";
import { isTablet, joinPath } from "../../shell/platformLayer";
import { policyFragment } from "./sanitize";

export const icpLookupUrl = "https://beian.miit.gov.cn/";
/** How long the policy download may take before the offline text shows. */
const policyDeadlineMs = 15_000;

function para(text: string, cls?: string): HTMLParagraphElement {
  const p = document.createElement("p");
  if (cls) p.className = cls;
  p.textContent = text;
  return p;
}

/** The origin of the service base address, or null when it is not an absolute address. */
export function serviceOrigin(base: string): string | null {
  try {
    const u = new URL(base);
    if (u.protocol !== "http:" && u.protocol !== "https:") return null;
    return u.origin;
  } catch {
    return null;
  }
}

/** The address named in the offline text: the origin without its scheme, then the path. */
export function policyAddressText(origin: string): string {
  return origin.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "") + "/cut-privacy/";
}

function withDeadline<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("timed out")), ms);
    p.then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(t);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

/** Openings of the policy: only the newest fills the dialog. */
const policyOpening = new Latest();

/** Opens the policy dialog and fills it from the service; the offline text on any failure. */
export async function showPolicy(): Promise<void> {
  const ticket = policyOpening.start();
  const dlg = element<HTMLDialogElement>("dlg-policy");
  const body = element("policy-body");
  body.replaceChildren(para("正在打开…", "muted"));
  if (!dlg.open) dlg.showModal();
  let address = "/cut-privacy/";
  let content: DocumentFragment;
  try {
    const base = await invoke<string>("api_base");
    const origin = serviceOrigin(base);
    address = origin ? policyAddressText(origin) : policyAddressText(String(base).replace(/[/?#].*$/s, ""));
    if (!origin) throw new Error("not an absolute address");
    const html = await withDeadline(invoke<string>("http_get_text", { url: origin + "/cut-privacy/" }), policyDeadlineMs);
    content = policyFragment(html);
  } catch {
    content = document.createDocumentFragment();
    content.append(para("需要联网才能查看隐私政策。"), para(`也可以用浏览器打开 ${address}`, "muted"));
  }
  // A later opening owns the dialog now.
  if (!ticket.current()) return;
  body.replaceChildren(content);
}

/**
 * Asks for consent on tablets until it is given; "不同意" ends the program. Resolves when consent
 * exists. `tablet` is the device's own flag unless a caller decides otherwise.
 */
export async function privacyConsent(tablet: boolean = isTablet): Promise<void> {
  if (!tablet) return;
  const dataDir = await invoke<string>("app_data_dir");
  const path = joinPath(dataDir, "privacy.json");
  const info = await invoke<{ exists: boolean }>("file_info", { path });
  if (info.exists) return;

  const dlg = element<HTMLDialogElement>("dlg-privacy");
  const agree = element("privacy-agree");
  const decline = element("privacy-decline");
  await new Promise<void>((resolve) => {
    let done = false;
    let busy = false;
    const keepOpen = (e: Event) => e.preventDefault();
    const reopen = () => {
      if (!done && !dlg.open) dlg.showModal();
    };
    const onAgree = async () => {
      if (busy || done) return;
      busy = true;
      try {
        await invoke("make_dir", { path: dataDir });
        await invoke("write_text", { path, content: JSON.stringify({ agreedAt: new Date().toISOString() }) });
      } catch {
        // Nothing written: the dialog stays for another try.
        return;
      } finally {
        busy = false;
      }
      done = true;
      dlg.removeEventListener("cancel", keepOpen);
      dlg.removeEventListener("close", reopen);
      agree.removeEventListener("click", agreeClick);
      decline.removeEventListener("click", declineClick);
      dlg.close();
      resolve();
    };
    const agreeClick = () => void onAgree();
    const declineClick = () => void invoke("exit_app", { code: 0 });
    dlg.addEventListener("cancel", keepOpen);
    // Whatever closes it other than "同意" (a second Escape the engine lets through), it opens again.
    dlg.addEventListener("close", reopen);
    agree.addEventListener("click", agreeClick);
    decline.addEventListener("click", declineClick);
    dlg.showModal();
  });
}

/** One-time wiring of the policy links and the ICP lookup. */
export function initPrivacy(): void {
  element("privacy-link").addEventListener("click", (e) => {
    e.preventDefault();
    void showPolicy();
  });
  element("btn-privacy").addEventListener("click", () => void showPolicy());
  element("policy-close").addEventListener("click", () => element<HTMLDialogElement>("dlg-policy").close());
  element("icp-query").addEventListener("click", (e) => {
    e.preventDefault();
    invoke("open_icp_query").catch(() =>
      showAlert("备案查询", `未能打开系统浏览器，请在浏览器中访问 ${icpLookupUrl} 查询。`),
    );
  });
}
