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

async function policy(): Promise<string[]> {
  const fails: string[] = [];
  const body = document.getElementById("policy-body")!;
  const loaded = () => body.textContent !== "正在打开…";
  void showPolicy();
  if (!(await until(loaded, 20_000))) return ["policy never loaded"];
  await settle(300);
  const html = body.innerHTML;
  for (const tag of ["script", "style", "a", "img", "iframe", "svg", "form", "input", "object", "embed", "video", "details", "nav"]) {
    if (body.querySelector(tag)) fails.push(`<${tag}> survived`);
  }
  const withAttrs = [...body.querySelectorAll("*")].filter((e) => e.attributes.length > 0);
  if (withAttrs.length) fails.push(`attributes survived: ${withAttrs.map((e) => e.outerHTML).join(" ")}`);
  if (!body.querySelector("h2")?.textContent?.includes("我们收集的信息")) fails.push(`no heading: ${html}`);
  if (!body.textContent?.includes("链接里的字")) fails.push("link text lost");
  if (!body.querySelector("li em") || !body.querySelector("td")) fails.push("list or table lost");
  if ((window as unknown as { bad?: unknown }).bad !== undefined) fails.push("page script ran");
  console.log("E2E ready shown");
  // The script stops the server and leaves a marker in the data folder.
  const marker = joinPath(await invoke<string>("app_data_dir"), "server-stopped");
  if (!(await until(async () => (await invoke<{ exists: boolean }>("file_info", { path: marker })).exists, 30_000))) {
    return [...fails, "server never stopped"];
  }
  void showPolicy();
  if (!(await until(loaded, 20_000))) return [...fails, "offline text never shown"];
  const base = await invoke<string>("api_base");
  const address = new URL(base).host + "/cut-privacy/";
  const texts = [...body.querySelectorAll("p")].map((p) => p.textContent);
  const want = ["需要联网才能查看隐私政策。", `也可以用浏览器打开 ${address}`];
  if (JSON.stringify(texts) !== JSON.stringify(want)) fails.push(`offline text: ${JSON.stringify(texts)}`);
  console.log("E2E ready offline");
  await settle(1500);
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
