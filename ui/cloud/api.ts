// The web-service client: one request function with the bearer token, its renewal and the error
// texts; the held login with its listeners; and the table of the service's calls.
import { host } from "./host";
import { sameAs } from "../shell/current";

// ---- records the service answers ------------------------------------------------------------

export interface Plan {
  name: string;
  quota: number;
  maxMembers: number;
  maxSharedSpaces?: number;
}

export interface User {
  id: string;
  phone: string;
  nickname?: string | null;
  plan?: Plan;
}

export interface UserSummary {
  name: string | null;
  tail?: string;
}

export interface Space {
  id: string;
  name: string;
  kind: "private" | "shared";
  role: string;
  deletedAt?: string | null;
  enabled?: boolean;
  quota: number;
  used: number;
  members: number;
  maxMembers: number;
  owner?: UserSummary;
  plan?: string;
}

export interface CloudFolder {
  id: string;
  name: string;
  parentId: string | null;
  updatedAt?: string;
}

export interface Work {
  id: string;
  name: string;
  folderId: string | null;
  version: number;
  size?: number;
  updatedAt?: string;
  updatedBy?: UserSummary;
  deletedAt?: string | null;
}

export interface Member {
  id: string;
  name: string | null;
  tail?: string;
  owner: boolean;
  joinedAt?: string;
}

export interface Invite {
  code: string;
  url: string;
  expiresAt: string | null;
  uses: number;
}

export interface InvitePreview {
  space: { id: string; name: string; owner?: UserSummary; members: number; maxMembers: number };
  joined: boolean;
  expiresAt?: string | null;
}

export interface UploadPlanItem {
  name: string;
  exists: boolean;
  url: string;
  headers?: Record<string, string>;
}

export interface WorkDownload {
  work: { name: string; folderId: string | null };
  version: number;
  draft: string;
  media: { name: string; url: string; size: number }[];
}

export interface AccountDeletionPreview {
  owned: { kind: string; name: string; action: string; to?: UserSummary }[];
  joined: string[];
}

export interface QuotaDetails {
  quota: number;
  used: number;
  need: number;
}

export interface ConflictDetails {
  version: number;
  updatedBy?: UserSummary;
  updatedAt?: string;
}

/** The held login and the content of auth.json: the sign-in answer, at least token and user. */
export interface LoginRecord {
  token: string;
  user: User;
  [more: string]: unknown;
}

// ---- errors ---------------------------------------------------------------------------------

export class ApiError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly details?: Record<string, unknown>,
  ) {
    super(message);
    this.name = "ApiError";
  }
}

export const NO_NETWORK = "连不上服务器，请检查网络";
export const SIGNED_OUT = "登录已失效，请重新登录";
const TOO_MANY = "操作太频繁，请稍后再试";
const TOO_BIG = "服务器回答的内容太大";
/** A 2xx answer that is not the record the call expects (a proxy's page of HTML, say). */
export const BAD_ANSWER = "服务器返回的数据不对，请稍后再试";

// ---- checks on what the service sends ---------------------------------------------------------

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Keys that would reach an object's prototype when copied by assignment.
const unsafeKeys = new Set(["__proto__", "constructor", "prototype"]);

/** A plain copy of a parsed JSON value without the keys that reach prototypes, at every depth. */
export function plainCopy(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(plainCopy);
  if (!isObject(v)) return v;
  const out: Record<string, unknown> = {};
  for (const [k, x] of Object.entries(v)) if (!unsafeKeys.has(k)) out[k] = plainCopy(x);
  return out;
}

/**
 * An id the service hands out: a non-empty text that names one path segment once encoded. "."
 * and ".." would be dropped by the address parser (`/works/..` is `/spaces/{id}/`), a slash
 * could be decoded into one on the way, and control characters belong in no id.
 */
export function isId(v: unknown): v is string {
  return (
    typeof v === "string" &&
    v.length > 0 &&
    v.length <= 200 &&
    v !== "." &&
    v !== ".." &&
    !unsafeKeys.has(v) &&
    !/[\/\\\u0000-\u001f\u007f]/.test(v)
  );
}

/** A token goes into a request header: printable ASCII only. */
export function isToken(v: unknown): v is string {
  return typeof v === "string" && /^[\x21-\x7e]{1,4096}$/.test(v);
}

/** The login record as the page keeps it, or null when the text does not hold a usable one. */
export function toLoginRecord(v: unknown): LoginRecord | null {
  if (!isObject(v) || !isToken(v.token) || !isObject(v.user)) return null;
  const user = toUser(v.user);
  if (!user) return null;
  const rec = plainCopy(v) as LoginRecord;
  rec.user = user;
  return rec;
}

/** A user record with its texts as texts; null when it is not an object. */
export function toUser(v: unknown): User | null {
  if (!isObject(v) || !isId(v.id)) return null;
  const u = plainCopy(v) as Record<string, unknown>;
  if (u.nickname !== undefined && u.nickname !== null && typeof u.nickname !== "string") u.nickname = null;
  if (typeof u.phone !== "string") u.phone = u.phone === undefined ? "" : String(u.phone);
  if (u.plan !== undefined && !isObject(u.plan)) delete u.plan;
  return u as unknown as User;
}

// ---- the held login -------------------------------------------------------------------------

let login: LoginRecord | null = null;
const listeners = new Set<(user: User | null) => void>();

export function currentLogin(): LoginRecord | null {
  return login;
}

export function currentUser(): User | null {
  return login?.user ?? null;
}

export function onUserChange(listener: (user: User | null) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyUser(): void {
  const user = currentUser();
  for (const l of listeners) {
    try {
      l(user);
    } catch (e) {
      console.error("user listener failed", e);
    }
  }
}

export async function saveLogin(): Promise<void> {
  await host.authSave(login ? JSON.stringify(login) : null);
}

export async function setLogin(rec: LoginRecord | null): Promise<void> {
  login = rec;
  await saveLogin();
  notifyUser();
}

/**
 * Puts a user record into the login it was asked for (the one held when the call went out); a
 * late answer for a login replaced since, or for another user, is dropped. True when taken.
 */
export async function setUser(user: User, forLogin: LoginRecord | null = login): Promise<boolean> {
  if (!login || login !== forLogin || user.id !== login.user.id) return false;
  login.user = user;
  await saveLogin();
  notifyUser();
  return true;
}

/** Replaces the held login without saving or telling anyone (start-up restore). */
export function holdLogin(rec: LoginRecord | null): void {
  login = rec;
}

export function displayName(u: UserSummary | null | undefined): string {
  if (!u) return "";
  if (u.name === null) return "已注销的用户";
  const name = String(u.name ?? "");
  return u.tail ? `${name} · ${String(u.tail)}` : name;
}

// ---- the request ----------------------------------------------------------------------------

let base = "";
let timeoutMs = 30_000;
// Answers of the service are small records; a runaway body must not fill the page's memory.
let maxBody = 32 * 1024 * 1024;

/** Test hooks: the time a call may take and the largest answer read. */
export function setRequestLimits(limits: { timeoutMs?: number; maxBody?: number }): void {
  if (limits.timeoutMs !== undefined) timeoutMs = limits.timeoutMs;
  if (limits.maxBody !== undefined) maxBody = limits.maxBody;
}

/** Forgets the cached base address (tests that start a new stand-in). */
export function resetBase(): void {
  base = "";
}

async function baseAddress(): Promise<string> {
  if (!base) base = (await host.apiBase()) ?? "";
  return base;
}

class BodyTooBig extends Error {}

async function readBody(res: Response): Promise<string> {
  if (!res.body) return "";
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > maxBody) {
      void reader.cancel().catch(() => {});
      throw new BodyTooBig();
    }
    parts.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.byteLength;
  }
  return new TextDecoder().decode(all);
}

export type Method = "GET" | "POST" | "PUT" | "DELETE";

export async function apiRequest<T = unknown>(method: Method, path: string, body?: unknown): Promise<T> {
  let address: string;
  try {
    address = (await baseAddress()) + path;
  } catch {
    // Without the host's answer there is no service to reach.
    throw new ApiError(0, NO_NETWORK);
  }
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const held = login;
  const sameLogin = sameAs(currentLogin);
  const authorised = held !== null && path !== "/sms" && path !== "/sms-login";
  if (authorised) headers.Authorization = `Bearer ${held.token}`;

  // One deadline for the whole call, answer body included: a silent service must not hold a
  // caller (the transfer queue among them) for ever.
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  let res: Response;
  let text: string;
  try {
    res = await fetch(address, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: abort.signal,
    });
    text = await readBody(res);
  } catch (e) {
    if (e instanceof BodyTooBig) throw new ApiError(0, TOO_BIG);
    throw new ApiError(0, NO_NETWORK);
  } finally {
    clearTimeout(timer);
  }

  // An answer acts only on the login it was sent with: a late one from an earlier login (or
  // from before a sign-out) must neither renew nor end the login held now.
  if (authorised && sameLogin.current() && held) {
    const renewed = res.headers.get("X-Member-Token");
    if (renewed && isToken(renewed) && renewed !== held.token) {
      held.token = renewed;
      try {
        await saveLogin();
      } catch (e) {
        // The renewed token is held; a failed save only costs the renewal at the next start.
        console.error("saving the renewed login failed", e);
      }
    }
  }

  let parsed: unknown = null;
  let unreadable = false;
  if (text !== "") {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = null;
      unreadable = true;
    }
  }

  const status = res.status;
  // A success whose body is not JSON is no answer of the service (a gateway's page): nothing it
  // was asked may be told as done. An empty body stays null for the calls that read nothing.
  if (status >= 200 && status <= 299) {
    if (unreadable) throw new ApiError(status, BAD_ANSWER);
    return parsed as T;
  }
  const obj = isObject(parsed) ? parsed : {};
  const given = obj.error === undefined || obj.error === null ? null : String(obj.error);
  if (status === 429) throw new ApiError(429, given ?? TOO_MANY);
  if (status === 401 && authorised) {
    if (sameLogin.current()) await setLogin(null).catch((e: unknown) => console.error("signing out failed", e));
    throw new ApiError(401, SIGNED_OUT);
  }
  const details = isObject(obj.details) ? (plainCopy(obj.details) as Record<string, unknown>) : undefined;
  if (status === 403 && details?.needNickname && sameLogin.current()) {
    const user = currentUser();
    if (user && user.nickname !== null) await setUser({ ...user, nickname: null }).catch(() => {});
  }
  throw new ApiError(status, given ?? `服务器出错（HTTP ${status}）`, details);
}

// ---- the calls ------------------------------------------------------------------------------

export const BAD_ID = "编号不对，没有发出请求";

/** One path segment: an id that fails the check stops the call before any request. */
const e = (id: string | number): string => {
  if (typeof id !== "number" && !isId(id)) throw new ApiError(0, BAD_ID);
  return encodeURIComponent(String(id));
};
const sp = (spaceId: string) => `/spaces/${e(spaceId)}`;

/** A call whose answer the client reads: anything but a JSON object is an error. */
async function record<T>(method: Method, path: string, body?: unknown): Promise<T> {
  const answer = await apiRequest<unknown>(method, path, body);
  if (!isObject(answer)) throw new ApiError(200, BAD_ANSWER);
  return answer as T;
}

export type FolderChange = { name: string } | { parentId: string | null };
export type WorkChange = { name: string } | { folderId: string | null };

export const cloudApi = {
  spaces: async () => record<{ spaces: Space[]; plan?: Plan }>("GET", "/spaces"),
  createSpace: async (name: string) => record<{ id: string }>("POST", "/spaces", { name }),
  space: async (spaceId: string) =>
    record<{ space: Space; folders: CloudFolder[]; works: Work[] }>("GET", sp(spaceId)),
  spaceInfo: async (spaceId: string) => record<Partial<Space>>("GET", `${sp(spaceId)}/info`),
  renameSpace: async (spaceId: string, name: string) => apiRequest("PUT", sp(spaceId), { name }),
  deleteSpace: async (spaceId: string) => apiRequest("DELETE", sp(spaceId)),
  restoreSpace: async (spaceId: string) => apiRequest("POST", `${sp(spaceId)}/restore`, {}),
  members: async (spaceId: string) => record<{ members: Member[] }>("GET", `${sp(spaceId)}/members`),
  removeMember: async (spaceId: string, userId: string) => apiRequest("DELETE", `${sp(spaceId)}/members/${e(userId)}`),
  transfer: async (spaceId: string, userId: string) => apiRequest("POST", `${sp(spaceId)}/transfer`, { userId }),
  invite: async (spaceId: string) => record<{ invite: Invite | null }>("GET", `${sp(spaceId)}/invite`),
  newInvite: async (spaceId: string, days: 1 | 7 | 30 | null) =>
    record<{ invite: Invite }>("POST", `${sp(spaceId)}/invite`, { days }),
  setInviteDays: async (spaceId: string, days: 1 | 7 | 30 | null) =>
    record<{ invite: Invite }>("PUT", `${sp(spaceId)}/invite`, { days }),
  dropInvite: async (spaceId: string) => apiRequest("DELETE", `${sp(spaceId)}/invite`),
  previewInvite: async (code: string) => record<InvitePreview>("GET", `/invites/${e(code)}`),
  joinInvite: async (code: string) => record<{ id: string; name: string }>("POST", `/invites/${e(code)}/join`, {}),
  createFolder: async (spaceId: string, name: string, parentId: string | null) =>
    apiRequest("POST", `${sp(spaceId)}/folders`, { name, parentId }),
  updateFolder: async (spaceId: string, folderId: string, change: FolderChange) =>
    apiRequest("PUT", `${sp(spaceId)}/folders/${e(folderId)}`, change),
  deleteFolder: async (spaceId: string, folderId: string) => apiRequest("DELETE", `${sp(spaceId)}/folders/${e(folderId)}`),
  createWork: async (spaceId: string, name: string, folderId: string | null) =>
    record<{ id: string; folderId: string | null }>("POST", `${sp(spaceId)}/works`, { name, folderId }),
  getWork: async (spaceId: string, workId: string) => record<{ work: Work }>("GET", `${sp(spaceId)}/works/${e(workId)}`),
  updateWork: async (spaceId: string, workId: string, change: WorkChange) =>
    apiRequest("PUT", `${sp(spaceId)}/works/${e(workId)}`, change),
  deleteWork: async (spaceId: string, workId: string) => apiRequest("DELETE", `${sp(spaceId)}/works/${e(workId)}`),
  purgeWork: async (spaceId: string, workId: string) => apiRequest("DELETE", `${sp(spaceId)}/works/${e(workId)}?purge=1`),
  restoreWork: async (spaceId: string, workId: string) => apiRequest("POST", `${sp(spaceId)}/works/${e(workId)}/restore`, {}),
  planUploads: async (spaceId: string, workId: string, files: { md5: string; ext: string; size: number }[]) =>
    record<{ files: UploadPlanItem[] }>("POST", `${sp(spaceId)}/works/${e(workId)}/uploads`, { files }),
  commitVersion: async (spaceId: string, workId: string, baseVersion: number, draft: unknown, media: string[]) =>
    record<{ id: string; version: number; folderId: string | null }>(
      "POST",
      `${sp(spaceId)}/works/${e(workId)}/versions`,
      { baseVersion, draft, media },
    ),
  download: async (spaceId: string, workId: string) =>
    record<WorkDownload>("GET", `${sp(spaceId)}/works/${e(workId)}/download`),
};
