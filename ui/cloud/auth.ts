// The account's service calls: sign-in by SMS code, the start-up restore, nickname, logout and
// account deletion. The held login itself lives in the client module.
import {
  apiRequest,
  ApiError,
  BAD_ANSWER,
  currentLogin,
  currentUser,
  holdLogin,
  isObject,
  isToken,
  notifyUser,
  plainCopy,
  saveLogin,
  setLogin,
  setUser,
  toLoginRecord,
  toUser,
  type AccountDeletionPreview,
  type LoginRecord,
  type User,
} from "./api";
import { host } from "./host";
import { sameAs } from "../shell/current";
import { activeTasks, stopTasks, type TransferTask } from "./queue";

const unsafeKeys = new Set(["__proto__", "constructor", "prototype"]);

let loadProblem = "";

/** Why the last start-up restore could not read the login file; empty when it could. */
export function loginLoadProblem(): string {
  return loadProblem;
}

/** Start-up: takes the stored login, renews it with the service, tells the listeners. */
export async function restoreLogin(): Promise<User | null> {
  loadProblem = "";
  let text: string | null;
  try {
    text = await host.authLoad();
  } catch (e) {
    // The file is there but could not be read (its permissions, say): it may hold a good
    // login, so it stays where it is; the user starts signed out and is told why.
    loadProblem = `登录信息读不出来（${e instanceof Error ? e.message : String(e)}），这次先不登录，文件留在原处。`;
    holdLogin(null);
    notifyUser();
    return null;
  }
  let rec = null;
  try {
    if (text) rec = toLoginRecord(JSON.parse(text));
  } catch {
    rec = null; // read and found damaged: start signed out, the file goes
  }
  holdLogin(rec);
  if (!rec) {
    await saveLogin().catch(() => {});
    notifyUser();
    return null;
  }
  // Each call's failure is ignored (offline keeps the stored login); a 401 has signed out
  // already, which ends the renewal. Answers go only into the login this restore started with,
  // should another have replaced it.
  const still = sameAs(currentLogin);
  const signedOut = (e: unknown) => e instanceof ApiError && e.status === 401;
  try {
    const renewed = await apiRequest("POST", "/token");
    const held = rec;
    if (still.current() && isObject(renewed)) {
      for (const [k, v] of Object.entries(plainCopy(renewed) as Record<string, unknown>)) {
        if (unsafeKeys.has(k)) continue;
        // A renewal must leave a usable login behind.
        if (k === "token" && !isToken(v)) continue;
        if (k === "user") {
          const user = toUser(v);
          if (user) held.user = user;
          continue;
        }
        held[k] = v;
      }
    }
  } catch (e) {
    if (signedOut(e)) return finish();
  }
  try {
    const me = await apiRequest<{ user?: unknown }>("GET", "/me");
    const user = isObject(me) ? toUser(me.user) : null;
    if (still.current() && user) rec.user = user;
  } catch (e) {
    if (signedOut(e)) return finish();
  }
  if (still.current()) await saveLogin().catch((e: unknown) => console.error("saving the login failed", e));
  return finish();
}

function finish(): User | null {
  notifyUser();
  return currentUser();
}

/** An 11-digit mainland mobile number, or null. */
export function normalisePhone(text: string): string | null {
  let s = text.replace(/[\s-]/g, "");
  const m = /^(?:\+86|86)(1\d{10})$/.exec(s);
  if (m) s = m[1]!;
  return /^1\d{10}$/.test(s) ? s : null;
}

export async function sendSmsCode(phone: string, captcha: string): Promise<number> {
  const answer = await apiRequest<{ interval?: unknown }>("POST", "/sms", { phone, captcha });
  const interval = isObject(answer) ? answer.interval : undefined;
  return typeof interval === "number" && Number.isFinite(interval) ? interval : 60;
}

export async function smsLogin(phone: string, code: string): Promise<User> {
  const answer = await apiRequest("POST", "/sms-login", { phone, code });
  const rec = toLoginRecord(answer);
  if (!rec) throw new ApiError(0, "服务器返回的登录信息不对，请稍后再试");
  await setLogin(rec);
  return rec.user;
}

/**
 * Signs out; answers the transfers that had not ended when the wait for them ran out (an upload
 * among them may leave its empty work in the cloud), for the user to be told.
 */
export async function logout(): Promise<TransferTask[]> {
  const held = currentLogin();
  // The transfers end first, while their login still holds: an upload cut off takes back the
  // empty work it made, and none goes on to fail for want of a login.
  const tasks = activeTasks();
  await stopTasks(tasks, { deadlineMs: logoutWait.ms });
  const left = tasks.filter((t) => t.state === "waiting" || t.state === "running");
  // Signed out already while the transfers stopped, and maybe in as someone else since: that
  // login is not the one this sign-out was asked for.
  if (currentLogin() !== held) return left;
  if (held) {
    try {
      await apiRequest("POST", "/logout", {});
    } catch {
      // Signing out locally does not depend on the service.
    }
  }
  await setLogin(null);
  return left;
}

/** How long signing out waits for the stopped transfers to end (tests shorten it). */
export const logoutWait = { ms: 20_000 };

/** Sets the nickname; null when the login changed before the answer (it is dropped then). */
export async function setNickname(nickname: string): Promise<User | null> {
  const held = currentLogin();
  const answer = await apiRequest<{ user?: unknown }>("PUT", "/me", { nickname });
  if (currentLogin() !== held) return null;
  const user = isObject(answer) ? toUser(answer.user) : null;
  if (!user) throw new ApiError(0, "服务器返回的账号信息不对，请稍后再试");
  return (await setUser(user, held)) ? user : null;
}

/**
 * What deleting the account does to the user's spaces, as the service tells it. Only the whole
 * record is an answer: an empty one or one with a space it cannot name would ask the user to
 * delete the account without saying what goes with it.
 */
export async function previewAccountDeletion(): Promise<AccountDeletionPreview> {
  const p = await apiRequest<unknown>("GET", "/delete-account");
  if (!isObject(p) || !Array.isArray(p.owned) || !Array.isArray(p.joined)) throw new ApiError(200, BAD_ANSWER);
  const owned: AccountDeletionPreview["owned"] = p.owned.map((s) => {
    if (!isObject(s) || typeof s.kind !== "string" || typeof s.name !== "string" || typeof s.action !== "string") throw new ApiError(200, BAD_ANSWER);
    // A space passed on names the member it goes to.
    const to = isObject(s.to) ? { name: s.to.name === null ? null : String(s.to.name ?? ""), tail: typeof s.to.tail === "string" ? s.to.tail : undefined } : undefined;
    if (s.action === "transfer" && !to) throw new ApiError(200, BAD_ANSWER);
    return { kind: s.kind, name: s.name, action: s.action, to };
  });
  if (!p.joined.every((n) => typeof n === "string")) throw new ApiError(200, BAD_ANSWER);
  return { owned, joined: p.joined as string[] };
}

/** The login changed before the deletion was sent: nobody's account was deleted. */
export const LOGIN_CHANGED = "登录已经换了，没有注销";

/**
 * Deletes the account of `forLogin` (the login that asked), never of one signed in since; that
 * login alone is signed out after.
 */
export async function deleteAccount(forLogin: LoginRecord | null = currentLogin()): Promise<void> {
  if (!forLogin || currentLogin() !== forLogin) throw new ApiError(0, LOGIN_CHANGED);
  await apiRequest("POST", "/delete-account", {});
  if (currentLogin() === forLogin) await setLogin(null);
}
