// The service's 36 operations with their roles and rules. Records answered here are the ones
// the editor reads: User, UserSummary, Plan, Space, CloudFolder, Work, Member, Invite,
// InvitePreview, UploadPlanItem, WorkDownload and AccountDeletionPreview.
import { randomInt } from "node:crypto";

import { ApiFail, asObject, bad, idOrNull, nonNegInt, text, type Obj } from "./http";
import type { Ctx, Operation } from "./service";
import { now, type Folder, type Invite, type Space, type User, type Work } from "./state";

/** The one token the captcha stub hands out; `/sms` accepts nothing else. */
export const CAPTCHA_TOKEN = "standin-captcha-pass";
/** How long an SMS code is valid, and how many wrong tries it survives. */
const CODE_TTL_MS = 5 * 60_000;
const CODE_TRIES = 5;
/** Kinds of media the cloud keeps, by extension. */
export const MEDIA_EXTS = ["mp3", "m4a", "aac", "wav", "flac", "mp4", "mov", "png", "jpg", "jpeg", "webp", "srt", "wave"];
const MEDIA_NAME = new RegExp(`^[0-9a-f]{32}\\.(${MEDIA_EXTS.join("|")})$`);
const PHONE = /^1\d{10}$/;
/** Pre-signed addresses stay valid this long unless a test says otherwise. */
const urlTtl = (c: Ctx) => c.svc.switches.urlTtl ?? 3600;

// ---- records as answered ------------------------------------------------------------------

function summary(c: Ctx, userId: string | null): { name: string | null; tail?: string } | null {
  if (userId === null) return null;
  const u = c.svc.state.users.get(userId);
  if (!u || u.deletedAt) return { name: null };
  return { name: u.nickname ?? "", tail: u.phone.slice(-4) };
}

function userView(c: Ctx, u: User) {
  return { id: u.id, phone: u.phone, nickname: u.nickname, plan: c.svc.state.planOf(u) };
}

const used = (s: Space) => s.works.reduce((n, w) => n + w.size, 0);
const ownerOf = (c: Ctx, s: Space) => c.svc.state.users.get(s.ownerId);
const quotaOf = (c: Ctx, s: Space) => s.quota ?? c.svc.state.planOf(ownerOf(c, s)).quota;
const maxMembersOf = (c: Ctx, s: Space) => (s.kind === "private" ? 1 : c.svc.state.planOf(ownerOf(c, s)).maxMembers);

function spaceView(c: Ctx, s: Space) {
  return {
    id: s.id,
    name: s.name,
    kind: s.kind,
    role: s.ownerId === c.user.id ? "owner" : "member",
    deletedAt: s.deletedAt,
    enabled: s.enabled,
    quota: quotaOf(c, s),
    used: used(s),
    members: s.members.length,
    maxMembers: maxMembersOf(c, s),
    owner: summary(c, s.ownerId),
    plan: c.svc.state.planOf(ownerOf(c, s)).name,
  };
}

const folderView = (f: Folder) => ({ id: f.id, name: f.name, parentId: f.parentId, updatedAt: f.updatedAt });

function workView(c: Ctx, w: Work) {
  return {
    id: w.id,
    name: w.name,
    folderId: w.folderId,
    version: w.version,
    size: w.size,
    updatedAt: w.updatedAt,
    updatedBy: summary(c, w.updatedBy),
    deletedAt: w.deletedAt,
  };
}

function inviteView(c: Ctx, i: Invite | null) {
  if (!i) return null;
  return { code: i.code, url: `${c.svc.origin()}/cut/join/${i.code}`, expiresAt: i.expiresAt, uses: i.uses };
}

// ---- lookups with the service's refusals ----------------------------------------------------

interface Need {
  /** The space must be writable: enabled. */
  write?: boolean;
  owner?: boolean;
  /** Also find a space in the site's trash (its owner only). */
  deleted?: boolean;
}

function space(c: Ctx, need: Need = {}): Space {
  const s = c.svc.state.spaces.get(c.params.spaceId ?? "");
  const member = s?.members.some((m) => m.userId === c.user.id);
  if (!s || !member || (s.deletedAt && !(need.deleted && s.ownerId === c.user.id))) throw new ApiFail(404, "空间不存在或已经删除");
  if (need.owner && s.ownerId !== c.user.id) throw new ApiFail(403, "只有空间的所有者可以这样做");
  if (need.write && !s.enabled) throw new ApiFail(403, "这个空间被站长停用了，只能查看和下载");
  return s;
}

function work(c: Ctx, s: Space, opts: { trashed?: boolean; any?: boolean } = {}): Work {
  const w = s.works.find((x) => x.id === c.params.workId);
  if (!w) throw new ApiFail(404, "作品不存在");
  if (!opts.any && Boolean(w.deletedAt) !== Boolean(opts.trashed)) {
    throw new ApiFail(404, opts.trashed ? "作品不在回收站里" : "作品不存在或在回收站里");
  }
  return w;
}

function folder(s: Space, id: string | null): Folder | null {
  if (id === null) return null;
  const f = s.folders.find((x) => x.id === id);
  if (!f) throw new ApiFail(404, "文件夹不存在");
  return f;
}

function liveOwnedShared(c: Ctx, u: User): number {
  let n = 0;
  for (const s of c.svc.state.spaces.values()) if (s.kind === "shared" && s.ownerId === u.id && !s.deletedAt) n++;
  return n;
}

function findInvite(c: Ctx): { s: Space; i: Invite } {
  const code = c.params.code ?? "";
  if (!/^\d{8}$/.test(code)) throw new ApiFail(400, "邀请码是 8 位数字");
  for (const s of c.svc.state.spaces.values()) {
    const i = s.invite;
    if (!i || i.code !== code || s.deletedAt) continue;
    if (i.expiresAt !== null && Date.parse(i.expiresAt) < Date.now()) break;
    if (!s.enabled) throw new ApiFail(403, "这个空间被站长停用了");
    return { s, i };
  }
  throw new ApiFail(404, "邀请码不存在或已经过期");
}

function inviteDays(o: Obj): number | null {
  const d = o.days;
  if (d === undefined || d === null || d === 0) return null;
  if (d !== 1 && d !== 7 && d !== 30) throw bad("days");
  return d;
}

const expiry = (days: number | null) => (days === null ? null : new Date(Date.now() + days * 86_400_000).toISOString());

function newInviteCode(c: Ctx): string {
  const taken = new Set<string>();
  for (const s of c.svc.state.spaces.values()) if (s.invite) taken.add(s.invite.code);
  for (;;) {
    const code = String(randomInt(10_000_000, 100_000_000));
    if (!taken.has(code)) return code;
  }
}

const spaceName = (o: Obj) => text(o, "name", 1, 20, "空间名称要 1～20 个字");
const itemName = (o: Obj, what: string) => text(o, "name", 1, 100, `${what}名称要 1～100 个字`);
const mediaKey = (s: Space, name: string) => `spaces/${s.id}/media/${name}`;

function subtree(s: Space, id: string): Set<string> {
  const out = new Set([id]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const f of s.folders) if (f.parentId !== null && out.has(f.parentId) && !out.has(f.id)) out.add(f.id), (grew = true);
  }
  return out;
}

function sameNameFolder(s: Space, parentId: string | null, name: string, except?: string): void {
  if (s.folders.some((f) => f.parentId === parentId && f.name === name && f.id !== except)) throw new ApiFail(409, "这里已经有同名的文件夹了");
}

/** Leaves or loses a member; the owner cannot leave. */
function dropMember(s: Space, userId: string): void {
  s.members = s.members.filter((m) => m.userId !== userId);
}

// ---- the operations -------------------------------------------------------------------------

export function operations(): Operation[] {
  const op = (method: string, path: string, role: Operation["role"], run: Operation["run"]): Operation => ({ method, path, role, run });
  return [
    // Sign-in and account
    op("POST", "/sms", "anyone", async (c) => {
      const b = await c.body();
      const phone = b.phone;
      if (typeof phone !== "string" || !PHONE.test(phone)) throw new ApiFail(400, "请输入 11 位手机号");
      if (b.captcha !== CAPTCHA_TOKEN) throw new ApiFail(400, "安全验证没有通过，请重试");
      const interval = c.svc.switches.smsInterval ?? 60;
      const last = c.svc.state.sms.get(phone);
      if (last && Date.now() - last.sentAt < interval * 1000) {
        throw new ApiFail(429, `发得太频繁了，请 ${Math.ceil(interval - (Date.now() - last.sentAt) / 1000)} 秒后再试`);
      }
      const code = String(randomInt(0, 10_000)).padStart(4, "0");
      c.svc.state.sms.set(phone, { phone, code, sentAt: Date.now(), tries: 0 });
      return { interval };
    }),
    op("POST", "/sms-login", "anyone", async (c) => {
      const b = await c.body();
      const phone = b.phone;
      if (typeof phone !== "string" || !PHONE.test(phone)) throw new ApiFail(400, "请输入 11 位手机号");
      if (typeof b.code !== "string" || !/^\d{4}$/.test(b.code)) throw new ApiFail(400, "请输入短信里的 4 位验证码");
      const sent = c.svc.state.sms.get(phone);
      if (!sent || Date.now() - sent.sentAt > CODE_TTL_MS) throw new ApiFail(400, "验证码过期了，请重新获取");
      if (sent.code !== b.code) {
        sent.tries += 1;
        if (sent.tries >= CODE_TRIES) {
          c.svc.state.sms.delete(phone);
          throw new ApiFail(429, "错的次数太多了，请重新获取验证码");
        }
        throw new ApiFail(401, "验证码不对");
      }
      c.svc.state.sms.delete(phone);
      const u = c.svc.state.liveUserByPhone(phone) ?? c.svc.state.createUser(phone);
      return { token: c.svc.state.issueToken(u.id), user: userView(c, u) };
    }),
    op("POST", "/token", "user", (c) => ({ token: c.svc.state.issueToken(c.user.id) })),
    op("GET", "/me", "user", (c) => ({ user: userView(c, c.user) })),
    op("PUT", "/me", "user", async (c) => {
      c.user.nickname = text(await c.body(), "nickname", 1, 12, "昵称要 1～12 个字");
      c.svc.state.ensurePrivateSpace(c.user);
      return { user: userView(c, c.user) };
    }),
    op("POST", "/logout", "user", (c) => {
      c.svc.state.tokens.delete(c.token);
    }),
    op("GET", "/delete-account", "user", (c) => deletionPlan(c).preview),
    op("POST", "/delete-account", "user", (c) => {
      deletionPlan(c).apply();
      c.user.deletedAt = now();
      for (const [t, id] of c.svc.state.tokens) if (id === c.user.id) c.svc.state.tokens.delete(t);
    }),

    // Spaces
    op("GET", "/spaces", "named", (c) => {
      const list = [...c.svc.state.spaces.values()]
        .filter((s) => s.members.some((m) => m.userId === c.user.id) && (!s.deletedAt || s.ownerId === c.user.id))
        .sort((a, b) => (a.kind === b.kind ? a.createdAt.localeCompare(b.createdAt) : a.kind === "private" ? -1 : 1));
      return { spaces: list.map((s) => spaceView(c, s)), plan: c.svc.state.planOf(c.user) };
    }),
    op("POST", "/spaces", "named", async (c) => {
      const name = spaceName(await c.body());
      const limit = c.svc.state.planOf(c.user).maxSharedSpaces;
      if (liveOwnedShared(c, c.user) >= limit) throw new ApiFail(403, `公共空间数量已满：当前档位最多可拥有 ${limit} 个公共空间`);
      return spaceView(c, c.svc.state.createSpace(c.user, name, "shared"));
    }),
    op("GET", "/spaces/{spaceId}", "named", (c) => {
      const s = space(c);
      return { space: spaceView(c, s), folders: s.folders.map(folderView), works: s.works.map((w) => workView(c, w)) };
    }),
    op("GET", "/spaces/{spaceId}/info", "named", (c) => {
      const view: Record<string, unknown> = spaceView(c, space(c));
      const only = c.svc.switches.infoFields;
      return only ? Object.fromEntries(Object.entries(view).filter(([k]) => only.includes(k))) : view;
    }),
    op("PUT", "/spaces/{spaceId}", "named", async (c) => {
      const s = space(c, { owner: true, write: true });
      s.name = spaceName(await c.body());
    }),
    op("DELETE", "/spaces/{spaceId}", "named", (c) => {
      const s = space(c, { owner: true });
      if (s.kind === "private") throw new ApiFail(403, "私人空间不能删除");
      s.deletedAt = now();
      s.invite = null;
    }),
    op("POST", "/spaces/{spaceId}/restore", "named", (c) => {
      const s = space(c, { owner: true, deleted: true });
      if (!s.deletedAt) throw new ApiFail(409, "这个空间不在回收站里");
      const limit = c.svc.state.planOf(c.user).maxSharedSpaces;
      if (s.kind === "shared" && liveOwnedShared(c, c.user) >= limit) {
        throw new ApiFail(403, `公共空间数量已满：当前档位最多可拥有 ${limit} 个公共空间`);
      }
      s.deletedAt = null;
    }),
    op("GET", "/spaces/{spaceId}/members", "named", (c) => {
      const s = space(c);
      return {
        members: s.members.map((m) => {
          const u = c.svc.state.users.get(m.userId);
          const gone = !u || u.deletedAt;
          return { id: m.userId, name: gone ? null : (u.nickname ?? ""), tail: gone ? null : u.phone.slice(-4), owner: m.userId === s.ownerId, joinedAt: m.joinedAt };
        }),
      };
    }),
    op("DELETE", "/spaces/{spaceId}/members/{userId}", "named", (c) => {
      const s = space(c);
      const target = c.params.userId!;
      if (!s.members.some((m) => m.userId === target)) throw new ApiFail(404, "这个人不在空间里");
      if (target === s.ownerId) throw new ApiFail(403, "所有者不能退出空间：先转让或者删除空间");
      if (target !== c.user.id) {
        if (s.ownerId !== c.user.id) throw new ApiFail(403, "只有空间的所有者可以移除成员");
        if (!s.enabled) throw new ApiFail(403, "这个空间被站长停用了，只能查看和下载");
      }
      dropMember(s, target);
    }),
    op("POST", "/spaces/{spaceId}/transfer", "named", async (c) => {
      const s = space(c, { owner: true, write: true });
      const to = idOrNull(await c.body(), "userId");
      if (s.kind === "private") throw new ApiFail(403, "私人空间不能转让");
      if (to === null || to === c.user.id || !s.members.some((m) => m.userId === to)) throw new ApiFail(404, "这个人不在空间里");
      const heir = c.svc.state.users.get(to)!;
      const limit = c.svc.state.planOf(heir).maxSharedSpaces;
      if (liveOwnedShared(c, heir) >= limit) throw new ApiFail(403, "对方的公共空间数量已满，不能转让给他");
      s.ownerId = to;
    }),
    op("GET", "/spaces/{spaceId}/invite", "named", (c) => {
      const s = space(c, { owner: true });
      return { invite: inviteView(c, s.invite) };
    }),
    op("POST", "/spaces/{spaceId}/invite", "named", async (c) => {
      const s = space(c, { owner: true, write: true });
      if (s.kind === "private") throw new ApiFail(403, "私人空间不能邀请别人");
      s.invite = { code: newInviteCode(c), expiresAt: expiry(inviteDays(await c.body())), uses: 0 };
      return { invite: inviteView(c, s.invite) };
    }),
    op("PUT", "/spaces/{spaceId}/invite", "named", async (c) => {
      const s = space(c, { owner: true, write: true });
      const days = inviteDays(await c.body());
      if (!s.invite) throw new ApiFail(404, "还没有邀请码");
      s.invite.expiresAt = expiry(days);
      return { invite: inviteView(c, s.invite) };
    }),
    op("DELETE", "/spaces/{spaceId}/invite", "named", (c) => {
      space(c, { owner: true }).invite = null;
    }),
    op("GET", "/invites/{code}", "named", (c) => {
      const { s, i } = findInvite(c);
      return {
        space: { id: s.id, name: s.name, owner: summary(c, s.ownerId), members: s.members.length, maxMembers: maxMembersOf(c, s) },
        joined: s.members.some((m) => m.userId === c.user.id),
        expiresAt: i.expiresAt,
      };
    }),
    op("POST", "/invites/{code}/join", "named", (c) => {
      const { s, i } = findInvite(c);
      if (!s.members.some((m) => m.userId === c.user.id)) {
        if (s.members.length >= maxMembersOf(c, s)) throw new ApiFail(403, "这个空间人满了");
        s.members.push({ userId: c.user.id, joinedAt: now() });
        i.uses += 1;
      }
      return { id: s.id, name: s.name };
    }),

    // Folders
    op("POST", "/spaces/{spaceId}/folders", "named", async (c) => {
      const s = space(c, { write: true });
      const b = await c.body();
      const name = itemName(b, "文件夹");
      const parentId = folder(s, idOrNull(b, "parentId"))?.id ?? null;
      sameNameFolder(s, parentId, name);
      const f: Folder = { id: c.svc.state.makeId("f_"), name, parentId, updatedAt: now() };
      s.folders.push(f);
      return folderView(f);
    }),
    op("PUT", "/spaces/{spaceId}/folders/{folderId}", "named", async (c) => {
      const s = space(c, { write: true });
      const f = folder(s, c.params.folderId!)!;
      const b = await c.body();
      if (!("name" in b) && !("parentId" in b)) throw bad("name / parentId");
      const name = "name" in b ? itemName(b, "文件夹") : f.name;
      let parentId = f.parentId;
      if ("parentId" in b) {
        parentId = folder(s, idOrNull(b, "parentId"))?.id ?? null;
        if (parentId !== null && subtree(s, f.id).has(parentId)) throw new ApiFail(400, "不能把文件夹移到它自己里面");
      }
      sameNameFolder(s, parentId, name, f.id);
      Object.assign(f, { name, parentId, updatedAt: now() });
    }),
    op("DELETE", "/spaces/{spaceId}/folders/{folderId}", "named", (c) => {
      const s = space(c, { write: true });
      const f = folder(s, c.params.folderId!)!;
      if (s.folders.some((x) => x.parentId === f.id) || s.works.some((w) => w.folderId === f.id && !w.deletedAt)) {
        throw new ApiFail(409, "文件夹不是空的：只能删除空文件夹");
      }
      s.folders = s.folders.filter((x) => x.id !== f.id);
    }),

    // Works
    op("POST", "/spaces/{spaceId}/works", "named", async (c) => {
      const s = space(c, { write: true });
      const b = await c.body();
      const name = itemName(b, "作品");
      const folderId = folder(s, idOrNull(b, "folderId"))?.id ?? null;
      const w: Work = { id: c.svc.state.makeId("w_"), name, folderId, version: 0, size: 0, updatedAt: now(), updatedBy: c.user.id, deletedAt: null, draftKey: null, media: [] };
      s.works.push(w);
      return workView(c, w);
    }),
    op("GET", "/spaces/{spaceId}/works/{workId}", "named", (c) => ({ work: workView(c, work(c, space(c), { any: true })) })),
    op("PUT", "/spaces/{spaceId}/works/{workId}", "named", async (c) => {
      const s = space(c, { write: true });
      const w = work(c, s);
      const b = await c.body();
      if (!("name" in b) && !("folderId" in b)) throw bad("name / folderId");
      const name = "name" in b ? itemName(b, "作品") : w.name;
      const folderId = "folderId" in b ? (folder(s, idOrNull(b, "folderId"))?.id ?? null) : w.folderId;
      Object.assign(w, { name, folderId });
    }),
    op("DELETE", "/spaces/{spaceId}/works/{workId}", "named", (c) => {
      const s = space(c, { write: true });
      const purge = c.url.searchParams.get("purge");
      if (purge !== null && purge !== "1" && purge !== "0") throw bad("purge");
      if (purge === "1") {
        const w = work(c, s, { any: true });
        s.works = s.works.filter((x) => x !== w);
        return;
      }
      work(c, s).deletedAt = now();
    }),
    op("POST", "/spaces/{spaceId}/works/{workId}/restore", "named", (c) => {
      const s = space(c, { write: true });
      const w = work(c, s, { trashed: true });
      if (w.folderId !== null && !s.folders.some((f) => f.id === w.folderId)) w.folderId = null;
      w.deletedAt = null;
    }),
    op("POST", "/spaces/{spaceId}/works/{workId}/uploads", "named", async (c) => {
      const s = space(c, { write: true });
      work(c, s);
      const b = await c.body();
      if (!Array.isArray(b.files) || b.files.length > 10_000) throw bad("files");
      const files = [];
      for (const raw of b.files) {
        const f = asObject(raw, "files");
        if (typeof f.md5 !== "string" || !/^[0-9a-f]{32}$/.test(f.md5)) throw bad("md5");
        if (typeof f.ext !== "string") throw bad("ext");
        if (!MEDIA_EXTS.includes(f.ext)) throw new ApiFail(400, `云空间不收 .${f.ext.slice(0, 20)} 文件`);
        nonNegInt(f.size, "size");
        const name = `${f.md5}.${f.ext}`;
        const key = mediaKey(s, name);
        const headers = { "Content-MD5": Buffer.from(f.md5, "hex").toString("base64"), "x-oss-forbid-overwrite": "true" };
        const exists = (await c.svc.store.meta(key)) !== null;
        files.push({ name, exists, url: c.svc.signer.presign(c.svc.origin(), "PUT", key, urlTtl(c), headers), headers });
      }
      return { files };
    }),
    op("POST", "/spaces/{spaceId}/works/{workId}/versions", "named", async (c) => {
      const s = space(c, { write: true });
      const w = work(c, s);
      const b = await c.body();
      const base = nonNegInt(b.baseVersion, "baseVersion");
      asObject(b.draft, "draft");
      if (!Array.isArray(b.media)) throw bad("media");
      const media: string[] = [];
      for (const m of b.media) {
        if (typeof m !== "string" || !MEDIA_NAME.test(m)) throw bad("media");
        if (!media.includes(m)) media.push(m);
      }
      if (base !== w.version) {
        throw new ApiFail(409, "云端有更新的版本", { version: w.version, updatedBy: summary(c, w.updatedBy), updatedAt: w.updatedAt });
      }
      let mediaSize = 0;
      const missing: string[] = [];
      for (const m of media) {
        const meta = await c.svc.store.meta(mediaKey(s, m));
        if (meta) mediaSize += meta.size;
        else missing.push(m);
      }
      if (missing.length > 0) throw new ApiFail(409, "有素材还没有传上来，请重新上传", { missing });
      const doc = Buffer.from(JSON.stringify(b.draft));
      const size = mediaSize + doc.length;
      const quota = quotaOf(c, s);
      const usedNow = used(s);
      const need = Math.max(0, size - w.size);
      if (usedNow + need > quota) throw new ApiFail(413, "空间不够了", { quota, used: usedNow, need });
      const version = w.version + 1;
      const draftKey = `spaces/${s.id}/works/${w.id}/v${version}.json`;
      await c.svc.store.putBytes(draftKey, doc);
      Object.assign(w, { version, size, updatedAt: now(), updatedBy: c.user.id, draftKey, media });
      return { id: w.id, version, folderId: w.folderId };
    }),
    op("GET", "/spaces/{spaceId}/works/{workId}/download", "named", async (c) => {
      const s = space(c);
      const w = work(c, s);
      if (w.version === 0 || w.draftKey === null) throw new ApiFail(404, "这个作品还没有上传完成");
      const media = [];
      for (const name of w.media) {
        const meta = await c.svc.store.meta(mediaKey(s, name));
        media.push({ name, url: c.svc.signer.presign(c.svc.origin(), "GET", mediaKey(s, name), urlTtl(c)), size: meta?.size ?? 0 });
      }
      return {
        work: { name: w.name, folderId: w.folderId },
        version: w.version,
        draft: c.svc.signer.presign(c.svc.origin(), "GET", w.draftKey, urlTtl(c)),
        media,
      };
    }),
  ];
}

/** What deleting the caller's account does to the spaces he owns and the ones he joined. */
function deletionPlan(c: Ctx) {
  const owned: { kind: string; name: string; action: string; to: ReturnType<typeof summary> }[] = [];
  const joined: string[] = [];
  const steps: (() => void)[] = [];
  for (const s of c.svc.state.spaces.values()) {
    if (!s.members.some((m) => m.userId === c.user.id)) continue;
    if (s.ownerId !== c.user.id) {
      if (!s.deletedAt) joined.push(s.name);
      steps.push(() => dropMember(s, c.user.id));
      continue;
    }
    if (s.deletedAt) continue;
    const heir = s.kind === "shared" ? s.members.find((m) => m.userId !== c.user.id) : undefined;
    if (heir) {
      owned.push({ kind: s.kind, name: s.name, action: "transfer", to: summary(c, heir.userId) });
      steps.push(() => {
        s.ownerId = heir.userId;
        dropMember(s, c.user.id);
      });
    } else {
      owned.push({ kind: s.kind, name: s.name, action: "trash", to: null });
      steps.push(() => {
        s.deletedAt = now();
        s.invite = null;
      });
    }
  }
  return { preview: { owned, joined }, apply: () => steps.forEach((f) => f()) };
}
