// Sign-in and account on the page: the login dialog with its SMS and nickname forms, the member
// block of the side bar, the guest card of the cloud page and the account dialog.
import { ApiError, currentLogin, currentUser, displayName, type User } from "./api";
import {
  deleteAccount,
  logout,
  normalisePhone,
  previewAccountDeletion,
  sendSmsCode,
  setNickname,
  smsLogin,
} from "./auth";
import { runCaptcha } from "./captcha";
import { activeTasks, leavingNote, type TransferTask } from "./queue";
import { byId, h } from "./dom";
import { ask, confirmDelete, showAlert } from "../shell/confirm";
import { once, sameAs, whileOpen } from "../shell/current";

const PHONE_KEY = "vuzoz.login.phone";
const HINT = "短信开头是【Tiranvo】，验证码 5 分钟内有效。";
const NICK_RULE = "昵称要 1～12 个字";

const ui = {
  countdown: 0,
  timer: 0 as ReturnType<typeof setInterval> | 0,
  codeSent: false,
  inFlight: false,
  // A submit that came while a login request was in flight: sent once that answer is in.
  queued: false,
  lastPair: "",
};

/** Shown by the cloud page after an account deletion; replaced when the cloud page is wired. */
let cloudMessage: (text: string) => void = (text) => void showAlert("云空间", text);
export function setCloudMessage(fn: (text: string) => void): void {
  cloudMessage = fn;
}

function storedPhone(): string {
  try {
    return localStorage.getItem(PHONE_KEY) ?? "";
  } catch {
    return "";
  }
}

function storePhone(phone: string): void {
  try {
    localStorage.setItem(PHONE_KEY, phone);
  } catch {
    // A number not remembered only costs typing it again.
  }
}

const codePoints = (s: string) => [...s].length;

// ---- markup ---------------------------------------------------------------------------------

/** The login dialog's content: the close button, the login card and the nickname card. */
export function loginMarkup(): Node[] {
  const phone = h("input", {
    id: "login-phone",
    type: "tel",
    inputmode: "numeric",
    autocomplete: "tel",
    placeholder: "11 位手机号",
    maxlength: 20,
    required: true,
  });
  phone.value = storedPhone();
  const login = h(
    "form",
    { id: "cloud-login", class: "login-card" },
    h("h3", { text: "手机号登录" }),
    h("label", {}, h("span", { text: "手机号" }), phone),
    h(
      "label",
      {},
      h("span", { text: "验证码" }),
      h(
        "div",
        { class: "login-code-row" },
        h("input", { id: "login-code", inputmode: "numeric", autocomplete: "one-time-code", placeholder: "4 位数字", maxlength: 4, required: true }),
        h("button", { id: "login-sms", type: "button", text: "获取验证码" }),
      ),
    ),
    h("div", { id: "login-hint", class: "muted small", text: HINT }),
    h("div", { id: "login-err", class: "bad small", hidden: true }),
    h("button", { id: "login-go", type: "submit", class: "primary", text: "登录" }),
  );
  const nick = h(
    "form",
    { id: "cloud-nick", class: "login-card", hidden: true },
    h("h3", { text: "给自己起个昵称" }),
    h("p", { class: "muted", text: "空间里的其他人会看到这个名字，比如谁上传了作品。以后点左上角头像可以改。" }),
    h("label", {}, h("span", { text: "昵称" }), h("input", { id: "nick-input", placeholder: "1～12 个字", maxlength: 12, required: true })),
    h("div", { class: "nick-line muted small" }, h("span", { text: "1～12 个字，可以和别人重名" }), h("span", { id: "nick-count", text: "0/12" })),
    h("div", { id: "nick-err", class: "bad small", hidden: true }),
    h("button", { id: "nick-go", type: "submit", class: "primary", text: "好了" }),
    h("p", { class: "muted small", text: "起好后自动有一个私人空间「我的空间」，在左边「云空间」下面。" }),
  );
  return [h("button", { id: "login-x", type: "button", class: "login-x", title: "关闭", text: "✕" }), login, nick];
}

export function accountMarkup(): Node[] {
  return [
    h("h3", { text: "改昵称" }),
    h("input", { id: "acct-nick", class: "wide", maxlength: 12 }),
    h("div", { id: "acct-info", class: "muted small" }),
    h("div", { id: "acct-err", class: "bad small" }),
    h(
      "div",
      { class: "dlg-btns" },
      h("button", { id: "acct-delete", type: "button", class: "link danger", text: "注销账号" }),
      h("span", { class: "grow" }),
      h("button", { id: "acct-logout", type: "button", text: "退出登录" }),
      h("button", { id: "acct-save", type: "button", class: "primary", text: "保存" }),
    ),
  ];
}

/** The member block at the top of the side bar, for a user or for nobody. */
export function memberMarkup(user: User | null): Node[] {
  if (!user) {
    const title = "手机号登录";
    return [
      h("button", { id: "btn-login-av", class: "su-av off", title, text: "" }),
      h("div", { class: "su-who" }, h("button", { id: "btn-login-name", class: "su-name muted", title, text: "未登录" }), h("button", { id: "btn-login-side", class: "link", title, text: "手机号登录" })),
    ];
  }
  const nick = user.nickname ? String(user.nickname) : "";
  const initial = nick ? [...nick][0]! : "?";
  const plan = user.plan && typeof user.plan.name === "string" && user.plan.name && user.plan.name !== "普通" ? user.plan.name : "";
  return [
    h("button", { id: "btn-account", class: "su-av", title: "改昵称、注销账号", text: initial }),
    h(
      "div",
      { class: "su-who" },
      h(
        "button",
        { id: "btn-account2", class: "su-name", title: `点头像可以改昵称 · ${String(user.phone ?? "")}` },
        h("b", { text: nick || "起个昵称" }),
        plan ? h("span", { class: "su-plan", text: plan }) : null,
      ),
      h("button", { id: "btn-logout", class: "link", text: "退出登录" }),
    ),
  ];
}

/** The card the cloud page shows to someone not (fully) signed in. */
export function guestMarkup(): HTMLElement {
  return h(
    "div",
    { id: "cloud-guest", class: "cloud-guest" },
    h("div", { class: "guest-sign", text: "☁︎" }),
    h("p", { id: "guest-text", class: "muted" }),
    h("button", { id: "guest-login", class: "primary", text: "登录" }),
  );
}

// ---- state ----------------------------------------------------------------------------------

function show(id: string, visible: boolean): void {
  const el = byId(id);
  if (el) el.hidden = !visible;
}

function setErr(id: string, text: string): void {
  const el = byId(id);
  if (!el) return;
  el.textContent = text;
  el.hidden = text === "";
}

export function updateLoginState(): void {
  const user = currentUser();
  const signedIn = user !== null;
  const needsNick = signedIn && !user.nickname;
  const full = signedIn && !needsNick;
  show("cloud-login", !signedIn);
  show("cloud-nick", needsNick);
  if (full) closeLogin();
  show("cloud-guest", !full);
  const guestText = byId("guest-text");
  if (guestText)
    guestText.textContent = needsNick
      ? "先给自己起个昵称，空间里的其他人会看到这个名字。"
      : "用手机号登录后，可以把草稿上传到云空间，和别人一起校对。";
  const guestBtn = byId("guest-login");
  if (guestBtn) guestBtn.textContent = needsNick ? "起个昵称" : "登录";
  show("cloud-main", full);
  show("nav-spaces", full);
  const caret = document.querySelector<HTMLElement>('.nav-group[data-nav="cloud"] .caret');
  if (caret) caret.hidden = !full;
  const block = byId("side-member");
  if (block) {
    block.replaceChildren(...memberMarkup(user));
    block.hidden = false;
  }
}

export function openLogin(): void {
  updateLoginState();
  show("login-mask", true);
  const dlg = byId<HTMLDialogElement>("dlg-login");
  if (!dlg) return;
  if (!dlg.open) dlg.show();
  setTimeout(() => byId(currentUser() ? "nick-input" : "login-phone")?.focus(), 0);
}

export function closeLogin(): void {
  const dlg = byId<HTMLDialogElement>("dlg-login");
  if (dlg?.open) dlg.close();
  show("login-mask", false);
}

function captchaShowing(): boolean {
  return document.querySelector("#aliyunCaptcha-window-popup.window-show, #aliyunCaptcha-mask.mask-show") !== null;
}

// ---- SMS code and login -----------------------------------------------------------------------

function idleLabel(): string {
  return ui.codeSent ? "重新获取" : "获取验证码";
}

function tick(): void {
  const btn = byId<HTMLButtonElement>("login-sms");
  if (!btn) return;
  if (ui.countdown > 0) {
    btn.disabled = true;
    btn.textContent = `${ui.countdown} 秒后重发`;
    ui.countdown--;
    return;
  }
  if (ui.timer) clearInterval(ui.timer);
  ui.timer = 0;
  btn.disabled = false;
  btn.textContent = "重新获取";
}

function restartCountdown(): void {
  if (ui.timer) clearInterval(ui.timer);
  tick();
  ui.timer = setInterval(tick, 1000);
}

async function askCode(): Promise<void> {
  const phoneEl = byId<HTMLInputElement>("login-phone")!;
  const btn = byId<HTMLButtonElement>("login-sms")!;
  const phone = normalisePhone(phoneEl.value);
  if (!phone) {
    setErr("login-err", "请输入 11 位手机号");
    phoneEl.focus();
    return;
  }
  btn.disabled = true;
  setErr("login-err", "");
  btn.textContent = "安全验证…";
  try {
    const token = await runCaptcha();
    if (token === null) {
      btn.disabled = false;
      btn.textContent = idleLabel();
      return;
    }
    btn.textContent = "正在发送…";
    const interval = await sendSmsCode(phone, token);
    ui.codeSent = true;
    storePhone(phone);
    byId("login-hint")!.textContent = `已发到 ${phone.slice(0, 3)}****${phone.slice(7)}，短信开头是【Tiranvo】，5 分钟内有效。`;
    ui.lastPair = "";
    ui.countdown = Math.max(1, Math.round(interval));
    restartCountdown();
    byId("login-code")?.focus();
  } catch (e) {
    setErr("login-err", e instanceof Error ? e.message : String(e));
    btn.disabled = false;
    btn.textContent = idleLabel();
  }
}

async function submitLogin(): Promise<void> {
  const phone = normalisePhone(byId<HTMLInputElement>("login-phone")!.value);
  if (!phone) return setErr("login-err", "请输入 11 位手机号");
  const codeEl = byId<HTMLInputElement>("login-code")!;
  const code = codeEl.value;
  if (!/^\d{4}$/.test(code)) return setErr("login-err", "请输入短信里的 4 位验证码");
  if (ui.inFlight) {
    ui.queued = true;
    return;
  }
  ui.inFlight = true;
  ui.queued = false;
  const pair = `${phone}:${code}`;
  ui.lastPair = pair;
  let signedIn = false;
  const go = byId<HTMLButtonElement>("login-go")!;
  go.disabled = true;
  setErr("login-err", "");
  try {
    await smsLogin(phone, code);
    signedIn = true;
    codeEl.value = "";
    ui.lastPair = "";
    byId("login-hint")!.textContent = HINT;
    ui.countdown = 0;
    if (ui.timer) clearInterval(ui.timer);
    ui.timer = 0;
    const sms = byId<HTMLButtonElement>("login-sms")!;
    sms.disabled = false;
    sms.textContent = "获取验证码";
    ui.codeSent = false;
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    setErr("login-err", message);
    // A code typed while this one was on its way is the user's newest: it stays and is sent.
    if (codeEl.value === code) {
      if ((e instanceof ApiError && e.status === 429) || message.includes("重新获取")) codeEl.value = "";
      else codeEl.select();
    }
  } finally {
    ui.inFlight = false;
    go.disabled = false;
  }
  if (!ui.queued) return;
  ui.queued = false;
  const now = normalisePhone(byId<HTMLInputElement>("login-phone")!.value);
  if (!signedIn && `${now}:${codeEl.value}` !== pair) await submitLogin();
}

// The nickname forms: 保存 and Enter both come here; a second one while the first is on its way
// does nothing, and the button shows it.
function submitNick(): void {
  const value = byId<HTMLInputElement>("nick-input")!.value.trim();
  if (sendNick.running()) return;
  if (value === "" || codePoints(value) > 12) return setErr("nick-err", NICK_RULE);
  void sendNick(value);
}

const sendNick = once(
  async (value: string): Promise<void> => {
    const input = byId<HTMLInputElement>("nick-input")!;
    setErr("nick-err", "");
    const login = sameAs(currentLogin);
    try {
      await setNickname(value);
      if (!login.current()) return;
      input.value = "";
      updateNickCount();
    } catch (e) {
      if (login.current()) setErr("nick-err", e instanceof Error ? e.message : String(e));
    }
  },
  (busy) => disable("nick-go", busy),
);

function disable(id: string, busy: boolean): void {
  const b = byId<HTMLButtonElement>(id);
  if (b) b.disabled = busy;
}

function updateNickCount(): void {
  const count = byId("nick-count");
  if (count) count.textContent = `${codePoints(byId<HTMLInputElement>("nick-input")!.value.trim())}/12`;
}

// ---- account ----------------------------------------------------------------------------------

const askLogout = once(async (): Promise<void> => {
  // For the login that asked: one gone while the question was open is not signed out again.
  const login = whileOpen(currentLogin);
  const note = leavingNote(activeTasks(), "退出登录");
  if (!(await confirmDelete("退出云空间登录？", `${note}本地草稿不受影响。`, "退出登录"))) return;
  if (!login.current()) return;
  const left = await logout();
  // Said when the wait ran out: what was still running may have left an empty work behind.
  if (left.length > 0) await showAlert("退出登录", leftText(left));
});

/** What a sign-out left running when its wait ran out. */
export function leftText(left: TransferTask[]): string {
  const names = left.map((t) => `「${t.name}」`).join("、");
  const ups = left.some((t) => t.kind === "up");
  return `已经退出登录，但 ${names} 的传输没能及时停下来${ups ? "，云端可能留下没传完的作品（在空间里显示为「上传没完成」），可以登录后删掉" : ""}。`;
}

export function openAccount(): void {
  const user = currentUser();
  if (!user) return;
  const dlg = byId<HTMLDialogElement>("dlg-account");
  if (!dlg) return;
  const nick = byId<HTMLInputElement>("acct-nick")!;
  nick.value = user.nickname ? String(user.nickname) : "";
  const plan = user.plan && typeof user.plan.name === "string" && user.plan.name ? user.plan.name : "普通";
  byId("acct-info")!.textContent = `手机号 ${String(user.phone ?? "")} · ${plan}`;
  byId("acct-err")!.textContent = "";
  if (!dlg.open) dlg.showModal();
  nick.select();
}

function saveAccount(): void {
  const value = byId<HTMLInputElement>("acct-nick")!.value.trim();
  if (sendAccount.running()) return;
  if (value === "" || codePoints(value) > 12) {
    byId("acct-err")!.textContent = NICK_RULE;
    return;
  }
  if (value === (currentUser()?.nickname ?? "")) return byId<HTMLDialogElement>("dlg-account")!.close();
  void sendAccount(value);
}

const sendAccount = once(
  async (value: string): Promise<void> => {
    const dlg = byId<HTMLDialogElement>("dlg-account")!;
    const err = byId("acct-err")!;
    const login = sameAs(currentLogin);
    try {
      await setNickname(value);
      if (login.current()) dlg.close();
    } catch (e) {
      if (login.current()) err.textContent = e instanceof Error ? e.message : String(e);
    }
  },
  (busy) => disable("acct-save", busy),
);

/**
 * 注销账号: asks, then deletes; a second start while the first is on its way does nothing. The
 * preview, the question and the deletion are all of the login that clicked: signed out, or in as
 * someone else, meanwhile, the flow ends without a word (its errors too) and deletes nothing.
 */
export const runAccountDeletion = once(async (): Promise<void> => {
  const held = currentLogin();
  const login = whileOpen(currentLogin);
  let preview;
  try {
    preview = await previewAccountDeletion();
  } catch (e) {
    if (login.current()) await showAlert("注销账号", e instanceof Error ? e.message : String(e));
    return;
  }
  if (!login.current()) return;
  const lines: string[] = [];
  for (const s of preview.owned) {
    const kind = s.kind === "private" ? "私人空间" : "公共空间";
    lines.push(
      s.action === "transfer"
        ? `· ${kind}「${String(s.name)}」里还有别人，会转给最早加入的 ${displayName(s.to)}`
        : `· ${kind}「${String(s.name)}」放进回收站 30 天后删除`,
    );
  }
  if (preview.joined.length > 0) lines.push(`· 你会退出加入的 ${preview.joined.length} 个空间（${preview.joined.join("、")}）`);
  if (lines.length > 0) lines.push("");
  lines.push("这个手机号的账号会整个注销，不只是这个 App。", "用同一个手机号重新登录会是一个新账号，不会自动拿回空间，需要找站长。");
  const choice = await ask("注销账号？", lines.join("\n"), [
    ["取消", "cancel"],
    ["注销", "delete"],
  ] as const);
  if (choice !== "delete" || !login.current()) return;
  try {
    await deleteAccount(held);
    cloudMessage("账号已注销。");
  } catch (e) {
    if (login.current()) await showAlert("注销账号", e instanceof Error ? e.message : String(e));
  }
});

// ---- wiring -----------------------------------------------------------------------------------

let wired = false;

/** Fills the fixed dialogs and wires the login, the member block and the guest card; once. */
export function initLogin(): void {
  if (wired) return;
  wired = true;
  const dlg = byId<HTMLDialogElement>("dlg-login");
  if (dlg) {
    dlg.classList.add("login-dlg");
    dlg.replaceChildren(...loginMarkup());
    dlg.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !captchaShowing()) {
        e.preventDefault();
        closeLogin();
      }
    });
    // The dialog's own cancel (Escape) would close it without the mask.
    dlg.addEventListener("cancel", (e) => e.preventDefault());
    byId("login-x")!.addEventListener("click", closeLogin);
    byId("login-sms")!.addEventListener("click", () => void askCode());
    byId("cloud-login")!.addEventListener("submit", (e) => {
      e.preventDefault();
      void submitLogin();
    });
    const code = byId<HTMLInputElement>("login-code")!;
    code.addEventListener("input", () => {
      const digits = code.value.replace(/\D/g, "").slice(0, 4);
      if (digits !== code.value) code.value = digits;
      code.classList.toggle("typed", digits !== "");
      const phone = normalisePhone(byId<HTMLInputElement>("login-phone")!.value);
      if (digits.length === 4 && phone && `${phone}:${digits}` !== ui.lastPair) void submitLogin();
    });
    byId("cloud-nick")!.addEventListener("submit", (e) => {
      e.preventDefault();
      submitNick();
    });
    byId("nick-input")!.addEventListener("input", updateNickCount);
  }
  byId("login-mask")?.addEventListener("click", closeLogin);

  const acct = byId<HTMLDialogElement>("dlg-account");
  if (acct) {
    acct.classList.add("sp");
    acct.replaceChildren(...accountMarkup());
    byId("acct-save")!.addEventListener("click", () => saveAccount());
    byId("acct-nick")!.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      saveAccount();
    });
    byId("acct-logout")!.addEventListener("click", () => {
      acct.close();
      void askLogout();
    });
    byId("acct-delete")!.addEventListener("click", () => {
      acct.close();
      void runAccountDeletion();
    });
  }

  const view = byId("view-cloud");
  if (view && !byId("cloud-guest")) view.prepend(guestMarkup());
  byId("guest-login")?.addEventListener("click", openLogin);

  // The member block is rebuilt on every change; its buttons are found by id at click time.
  byId("side-member")?.addEventListener("click", (e) => {
    const id = (e.target as HTMLElement).closest("button")?.id ?? "";
    const user = currentUser();
    if (id === "btn-login-av" || id === "btn-login-name" || id === "btn-login-side") openLogin();
    else if (id === "btn-account" || id === "btn-account2") {
      if (user && !user.nickname) openLogin();
      else openAccount();
    } else if (id === "btn-logout") void askLogout();
  });
  updateLoginState();
}
