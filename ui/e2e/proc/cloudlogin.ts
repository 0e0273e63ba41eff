// Sign-in under the real keyboard and mouse (xdotool), driven by scripts/e2e-cloudlogin.sh
// against the stand-in: the page logs "E2E ready N" with the points to use (again whenever one
// moves, so the script clicks where the element is now) and waits; with ?phase=restore it only
// reports who is signed in after the start-up restore.
import { currentUser } from "../../cloud/api";
import { initCloud, restoreCloudLogin } from "../../cloud";
import { invoke } from "../../shell/bridge";
import { loadSkeleton, settle } from "../skeleton";

async function until(cond: () => boolean, ms = 20000): Promise<boolean> {
  for (let waited = 0; waited < ms; waited += 50) {
    if (cond()) return true;
    await settle(50);
  }
  return cond();
}

function centre(id: string): string {
  const r = document.getElementById(id)!.getBoundingClientRect();
  return `${Math.round(r.left + r.width / 2)} ${Math.round(r.top + r.height / 2)}`;
}

/**
 * Logs "E2E ready LABEL x y" with the centre of #id, and again each time it moves (a window a
 * busy machine is still laying out), until the returned function is called.
 */
function announce(label: string, id: string): () => void {
  let last = "";
  let on = true;
  const tell = () => {
    if (!on) return;
    const at = document.getElementById(id) ? centre(id) : last;
    if (at !== last) console.log(`E2E ready ${label} ${(last = at)}`);
    setTimeout(tell, 50);
  };
  tell();
  return () => void (on = false);
}

const visible = (id: string) => {
  const el = document.getElementById(id);
  return !!el && !el.hidden && el.getClientRects().length > 0;
};

function who(): string {
  const u = currentUser();
  return JSON.stringify(u ? { nickname: u.nickname ?? null } : null);
}

async function main(): Promise<void> {
  await loadSkeleton();
  initCloud(async () => {}, () => {});
  await restoreCloudLogin();
  console.log(`E2E user ${who()}`);
  if (new URLSearchParams(location.search).get("phase") !== "login") return;

  // The view is on screen once it draws frames (a click before that is lost).
  await Promise.race([new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))), settle(10_000)]);
  await settle(300);
  const dlg = document.getElementById("dlg-login") as HTMLDialogElement;
  const phone = () => document.getElementById("login-phone") as HTMLInputElement;
  // Each click the page gets, and whether the dialog is open after it: the script clicks again
  // only after one that missed (a click more would land on the mask and close the dialog), or
  // when the page never got its click.
  let pressed = 0;
  const onPress = () => setTimeout(() => console.log(`E2E pressed ${++pressed} ${dlg.open ? "open" : "closed"}`), 0);
  window.addEventListener("click", onPress, true);
  const quiet1 = announce("1", "btn-login-side");
  const opened = await until(() => dlg.open && document.activeElement === phone(), 90_000);
  quiet1();
  window.removeEventListener("click", onPress, true);
  if (!opened) throw new Error("the login dialog did not open");
  console.log(`E2E ready 2 ${centre("login-sms")}`);
  // The script types the number next; on a busy machine the keys may land well after it sent
  // them, so it clicks only once the whole number is in the field.
  const want = new URLSearchParams(location.search).get("phone") ?? "";
  const digits = () => phone().value.replace(/\D/g, "").replace(/^86(?=\d{11}$)/, "");
  if (!(await until(() => digits() === want, 30_000))) throw new Error(`phone field holds "${phone().value}"`);
  const quiet2 = announce("2b", "login-sms");
  const hint = document.getElementById("login-hint")!;
  const code = document.getElementById("login-code") as HTMLInputElement;
  const sent = await until(() => (hint.textContent ?? "").startsWith("已发到") && document.activeElement === code);
  quiet2();
  if (!sent) throw new Error(`no code sent: ${document.getElementById("login-err")!.textContent}`);
  console.log(`E2E ready 3 ${hint.textContent}`);
  const nick = document.getElementById("nick-input") as HTMLInputElement;
  if (!(await until(() => visible("cloud-nick") && document.activeElement === nick)))
    throw new Error(`no nickname form: ${document.getElementById("login-err")!.textContent}`);
  console.log(`E2E ready 4 ${document.getElementById("btn-login-side") ? "member block not rebuilt" : "member block rebuilt"}`);
  // What the nickname field holds, each time it changes: a character typed under load can be
  // lost while xdotool remaps a key for it, so the script types again until the field is right.
  let lastNick: string | null = null;
  let nickShown = true;
  const tellNick = () => {
    if (nick.value !== lastNick) console.log(`E2E nick ${(lastNick = nick.value)}|`);
    if (nickShown) setTimeout(tellNick, 50);
  };
  tellNick();
  const named = await until(() => !!currentUser()?.nickname && !dlg.open, 60_000);
  nickShown = false;
  if (!named)
    throw new Error(`nickname not taken: ${document.getElementById("nick-err")!.textContent}`);
  await settle(300);
  const name = document.querySelector("#btn-account2 b")?.textContent;
  console.log(`E2E signed-in ${JSON.stringify({ user: who(), block: name, maskHidden: document.getElementById("login-mask")!.hidden })}`);
  console.log("E2E ready 5");
  if (new URLSearchParams(location.search).get("then") !== "logout") {
    await settle(1500);
    return;
  }
  // Signing out from the member block: its link, then Enter on the question's first button.
  const quiet6 = announce("6", "btn-logout");
  const cfm = document.getElementById("dlg-confirm") as HTMLDialogElement;
  const asked = await until(() => cfm.open);
  quiet6();
  if (!asked) throw new Error("no question before signing out");
  console.log(`E2E ready 7 ${document.getElementById("cfm-title")!.textContent}`);
  if (!(await until(() => currentUser() === null))) throw new Error("still signed in");
  await settle(300);
  console.log(`E2E signed-out ${JSON.stringify({ block: document.getElementById("btn-login-name")?.textContent })}`);
}

main()
  .catch((e) => console.log(`E2E error ${e instanceof Error ? e.message : String(e)}`))
  .finally(() => void invoke("exit_app", { code: 0 }));
