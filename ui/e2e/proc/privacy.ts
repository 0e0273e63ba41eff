// Driven by scripts/e2e-privacy.sh. ?mode=agree|decline: the consent dialog as on a tablet; the
// page logs "E2E ready" with the button's centre and the script presses Escape and clicks it.
// ?mode=policy: the policy from the hostile page, then, once the server is gone, the offline text.
import { invoke } from "../../shell/bridge";
import { joinPath } from "../../shell/platformLayer";
import { privacyConsent, showPolicy } from "../../home/privacy";
import { loadSkeleton, settle } from "../skeleton";

const mode = new URLSearchParams(location.search).get("mode");

function centre(id: string): string {
  const r = document.getElementById(id)!.getBoundingClientRect();
  return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
}

async function until(cond: () => boolean | Promise<boolean>, ms: number): Promise<boolean> {
  const end = performance.now() + ms;
  while (!(await cond())) {
    if (performance.now() > end) return false;
    await settle(50);
  }
  return true;
}

async function consent(): Promise<string[]> {
  const fails: string[] = [];
  const dlg = document.getElementById("dlg-privacy") as HTMLDialogElement;
  let cancels = 0;
  let closes = 0;
  dlg.addEventListener("cancel", () => cancels++);
  dlg.addEventListener("close", () => closes++);
  let agreed = false;
  const asked = privacyConsent(true).then(() => (agreed = true));
  if (!(await until(() => dlg.open, 5000))) fails.push("dialog not shown");
  console.log(`E2E ready ${mode} ${centre(mode === "agree" ? "privacy-agree" : "privacy-decline")}`);
  if (!(await until(() => agreed, 60_000))) return [...fails, "no consent within 60 s"];
  await asked;
  await until(() => closes > 0, 2000);
  if (cancels < 1) fails.push("no Escape reached the dialog");
  if (closes !== 1) fails.push(`dialog closed ${closes} times`);
  const path = joinPath(await invoke<string>("app_data_dir"), "privacy.json");
  const text = await invoke<string>("read_text", { path });
  if (!/^\{"agreedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$/.test(text)) fails.push(`privacy.json: ${text}`);
  // Given once, consent is not asked again.
  await privacyConsent(true);
  if (dlg.open) fails.push("asked again");
  return fails;
}

async function waitMarker(name: string): Promise<boolean> {
  const marker = joinPath(await invoke<string>("app_data_dir"), name);
  return until(async () => (await invoke<{ exists: boolean }>("file_info", { path: marker })).exists, 30_000);
}

async function offlineText(body: HTMLElement, what: string): Promise<string[]> {
  const base = await invoke<string>("api_base");
  const texts = [...body.querySelectorAll("p")].map((p) => p.textContent);
  const want = ["需要联网才能查看隐私政策。", `也可以用浏览器打开 ${new URL(base).host}/cut-privacy/`];
  return JSON.stringify(texts) === JSON.stringify(want) ? [] : [`${what}: ${JSON.stringify(texts)}`];
}

async function policy(): Promise<string[]> {
  const fails: string[] = [];
  const body = document.getElementById("policy-body")!;
  const loaded = () => body.textContent !== "正在打开…";
  const pwned = () => (window as unknown as { __pwned?: unknown }).__pwned;
  void showPolicy();
  if (!(await until(loaded, 20_000))) return ["policy never loaded"];
  await settle(500);
  for (const tag of ["script", "style", "a", "img", "iframe", "svg", "form", "button", "object", "embed", "video", "math", "details", "noscript", "meta", "base"]) {
    if (body.querySelector(tag)) fails.push(`<${tag}> survived`);
  }
  const withAttrs = [...body.querySelectorAll("*")].filter((e) => e.attributes.length > 0);
  if (withAttrs.length) fails.push(`attributes survived: ${withAttrs.map((e) => e.outerHTML).join(" ")}`);
  const text = body.textContent ?? "";
  for (const kept of ["第一条：我们尊重你的隐私。", "点这里", "第三条：结束。"]) if (!text.includes(kept)) fails.push(`lost "${kept}"`);
  if (!body.querySelector("b")) fails.push("emphasis lost");
  if (text.includes("第二个 main")) fails.push("second main shown");
  if (pwned() !== undefined) fails.push(`page content ran: ${String(pwned())}`);
  const dlg = document.getElementById("dlg-policy") as HTMLDialogElement;
  if (!dlg.open) fails.push("dialog closed");
  console.log("E2E ready shown");

  if (!(await waitMarker("nomain"))) return [...fails, "no switch to the page without main"];
  void showPolicy();
  if (!(await until(loaded, 20_000))) return [...fails, "page without main: never finished"];
  fails.push(...(await offlineText(body, "page without main")));
  console.log("E2E ready nomain");

  if (!(await waitMarker("server-stopped"))) return [...fails, "server never stopped"];
  void showPolicy();
  if (!(await until(loaded, 20_000))) return [...fails, "offline text never shown"];
  fails.push(...(await offlineText(body, "server gone")));
  console.log("E2E ready offline");
  await settle(1000);
  if (pwned() !== undefined) fails.push(`page content ran late: ${String(pwned())}`);
  return fails;
}

async function main(): Promise<void> {
  await loadSkeleton();
  const fails = mode === "policy" ? await policy() : await consent();
  console.log(fails.length ? `E2E FAIL ${mode}: ${fails.join("; ")}` : `E2E PASS ${mode}`);
  console.log("E2E DONE");
  await invoke("exit_app", { code: fails.length ? 1 : 0 });
}

void main();
