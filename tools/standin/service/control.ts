// Test paths of the service half, under /_standin/: seeding users and members, reading SMS
// codes, setting plans, quotas and a space's state, acting as another member, backdating trash
// times, faults and switches, and the state as a whole.
import type { Request, Router } from "../router";
import { parseFault, type ServiceSwitches } from "./faults";
import { ApiFail, asObject, readJson, type Obj } from "./http";
import { answer, type Service } from "./service";
import { now, type Plan, type User } from "./state";

const PRIVACY = ["normal", "hostile", "nomain"] as const;

function when(o: Obj): string | null | undefined {
  if (typeof o.daysAgo === "number" && Number.isFinite(o.daysAgo)) return new Date(Date.now() - o.daysAgo * 86_400_000).toISOString();
  if (o.deletedAt === null) return null;
  if (typeof o.deletedAt === "string" && !Number.isNaN(Date.parse(o.deletedAt))) return new Date(o.deletedAt).toISOString();
  return undefined;
}

function userOut(svc: Service, u: User) {
  return { id: u.id, phone: u.phone, nickname: u.nickname, plan: svc.state.planOf(u) };
}

export function addServiceControlRoutes(router: Router, svc: Service): void {
  const route = (method: string, path: string, run: (r: Request, body: Obj, p: string[]) => unknown) =>
    router.add(method, new RegExp(`^/_standin${path}$`), async (r) => {
      try {
        const body = method === "GET" || method === "DELETE" ? {} : asObject(await readJson(r.req));
        const p = r.params.map((x) => decodeURIComponent(x));
        const out = await run(r, body, p);
        svc.state.save();
        answer(r.res, 200, out ?? { ok: true });
      } catch (e) {
        if (e instanceof ApiFail) return answer(r.res, e.status, { error: e.message });
        if (e instanceof URIError) return answer(r.res, 400, { error: "bad id" });
        throw e;
      }
    });
  const userById = (id: string) => {
    const u = svc.state.users.get(id);
    if (!u) throw new ApiFail(404, "no such user");
    return u;
  };
  const spaceById = (id: string) => {
    const s = svc.state.spaces.get(id);
    if (!s) throw new ApiFail(404, "no such space");
    return s;
  };

  // A signed-in user: {phone?, nickname? (null = none yet), plan?} → {token, user, login}, where
  // login is the text to put into auth.json.
  route("POST", "/users", (_r, b) => {
    const phone = typeof b.phone === "string" ? b.phone : "1" + String(Math.floor(Math.random() * 1e10)).padStart(10, "0");
    if (!/^1\d{10}$/.test(phone)) throw new ApiFail(400, "bad phone");
    const nickname = b.nickname === null ? null : typeof b.nickname === "string" ? b.nickname : "测试用户";
    const plan = typeof b.plan === "string" ? b.plan : undefined;
    if (plan !== undefined && !svc.state.plans.has(plan)) throw new ApiFail(400, "no such plan");
    const u = svc.state.liveUserByPhone(phone) ?? svc.state.createUser(phone, nickname, plan);
    const token = svc.state.issueToken(u.id);
    const user = userOut(svc, u);
    const spaces = [...svc.state.spaces.values()].filter((s) => s.ownerId === u.id).map((s) => s.id);
    return { token, user, spaces, login: JSON.stringify({ token, user }) };
  });
  route("PUT", "/users/([^/]+)", (_r, b, [id]) => {
    const u = userById(id!);
    if (typeof b.plan === "string") {
      if (!svc.state.plans.has(b.plan)) throw new ApiFail(400, "no such plan");
      u.plan = b.plan;
    }
    if (b.nickname === null || typeof b.nickname === "string") u.nickname = b.nickname as string | null;
    if (u.nickname) svc.state.ensurePrivateSpace(u);
    return userOut(svc, u);
  });
  route("PUT", "/plans/([^/]+)", (_r, b, [name]) => {
    const num = (k: string) => {
      const v = b[k];
      if (typeof v !== "number" || !Number.isSafeInteger(v) || v < 0) throw new ApiFail(400, `bad ${k}`);
      return v;
    };
    const plan: Plan = { name: name!, quota: num("quota"), maxMembers: num("maxMembers"), maxSharedSpaces: num("maxSharedSpaces") };
    svc.state.plans.set(plan.name, plan);
    return plan;
  });
  route("GET", "/sms", (r) => {
    const c = svc.state.sms.get(r.url.searchParams.get("phone") ?? "");
    if (!c) throw new ApiFail(404, "no code sent");
    return { code: c.code };
  });

  // {enabled?, quota? (null = by plan), name?, daysAgo? | deletedAt?}
  route("PUT", "/spaces/([^/]+)", (_r, b, [id]) => {
    const s = spaceById(id!);
    if (typeof b.enabled === "boolean") s.enabled = b.enabled;
    if (b.quota === null || (typeof b.quota === "number" && Number.isSafeInteger(b.quota) && b.quota >= 0)) s.quota = b.quota as number | null;
    if (typeof b.name === "string" && b.name !== "") s.name = b.name;
    const t = when(b);
    if (t !== undefined) s.deletedAt = t;
    return { id: s.id, enabled: s.enabled, quota: s.quota, deletedAt: s.deletedAt };
  });
  // Adds a member without an invitation: {userId}.
  route("POST", "/spaces/([^/]+)/members", (_r, b, [id]) => {
    const s = spaceById(id!);
    const u = userById(String(b.userId));
    if (!s.members.some((m) => m.userId === u.id)) s.members.push({ userId: u.id, joinedAt: now() });
    return { members: s.members.length };
  });
  route("PUT", "/spaces/([^/]+)/works/([^/]+)", (_r, b, [sid, wid]) => {
    const w = spaceById(sid!).works.find((x) => x.id === wid);
    if (!w) throw new ApiFail(404, "no such work");
    const t = when(b);
    if (t !== undefined) w.deletedAt = t;
    return { id: w.id, deletedAt: w.deletedAt };
  });
  // Commits the same content as a new version as another member ({userId?}; by default a user
  // named "别人", made when needed and, in a shared space, added as a member).
  route("POST", "/spaces/([^/]+)/works/([^/]+)/bump", (_r, b, [sid, wid]) => {
    const s = spaceById(sid!);
    const w = s.works.find((x) => x.id === wid);
    if (!w) throw new ApiFail(404, "no such work");
    let other: User | undefined = typeof b.userId === "string" ? userById(b.userId) : undefined;
    if (!other) {
      const ids = new Set(s.members.map((m) => m.userId));
      other = [...svc.state.users.values()].find((u) => u.nickname === "别人" && ids.has(u.id) && !u.deletedAt);
      other ??= svc.state.createUser("1990000" + String(svc.state.users.size).padStart(4, "0"), "别人");
    }
    // A private space has no other members; the version is still someone else's.
    if (s.kind === "shared" && !s.members.some((m) => m.userId === other.id)) s.members.push({ userId: other.id, joinedAt: now() });
    Object.assign(w, { version: w.version + 1, updatedAt: now(), updatedBy: other.id });
    return { id: w.id, version: w.version, updatedBy: other.id };
  });
  // Removes a stored object, so a commit that names it meets `missing`.
  route("DELETE", "/objects/(.+)", async (_r, _b, [key]) => {
    if (!(await svc.store.remove(key!))) throw new ApiFail(404, "no such object");
  });

  // Ends tokens as an expiry would: {token} that one, {userId} all of that user's, {} every one.
  route("POST", "/tokens/expire", (_r, b) => {
    let n = 0;
    for (const [t, id] of svc.state.tokens) {
      if ((typeof b.token === "string" && t !== b.token) || (typeof b.userId === "string" && id !== b.userId)) continue;
      svc.state.tokens.delete(t);
      n++;
    }
    return { expired: n };
  });
  route("GET", "/service", () => svc.switches);
  route("PUT", "/service", (_r, b) => {
    const s: ServiceSwitches = {};
    if (typeof b.unauthorized === "boolean") s.unauthorized = b.unauthorized;
    if (typeof b.renewTokens === "boolean") s.renewTokens = b.renewTokens;
    if (typeof b.smsInterval === "number" && b.smsInterval >= 0) s.smsInterval = b.smsInterval;
    if (typeof b.urlTtl === "number" && Number.isSafeInteger(b.urlTtl)) s.urlTtl = b.urlTtl;
    if (typeof b.tokenTtl === "number" && Number.isFinite(b.tokenTtl)) s.tokenTtl = b.tokenTtl;
    const texts = (v: unknown) => (Array.isArray(v) && v.every((x) => typeof x === "string") ? (v as string[]) : undefined);
    if (texts(b.infoFields)) s.infoFields = texts(b.infoFields);
    if (typeof b.oddIds === "boolean") s.oddIds = b.oddIds;
    if (texts(b.nextIds)) s.nextIds = [...texts(b.nextIds)!];
    svc.switches = s;
    return s;
  });
  route("POST", "/faults", (_r, b) => {
    const list = Array.isArray(b.faults) ? b.faults : [b];
    const parsed = list.map(parseFault);
    if (parsed.some((f) => f === null)) throw new ApiFail(400, "bad fault: needs a path");
    for (const f of parsed) svc.faults.add(f!);
    return { faults: svc.faults.all() };
  });
  route("GET", "/faults", () => ({ faults: svc.faults.all() }));
  route("DELETE", "/faults", () => {
    svc.faults.clear();
    return { faults: [] };
  });
  route("PUT", "/privacy", (_r, b) => {
    if (!PRIVACY.includes(b.variant as never)) throw new ApiFail(400, "variant: normal, hostile or nomain");
    svc.privacyVariant = b.variant as (typeof PRIVACY)[number];
    return { variant: svc.privacyVariant };
  });
  route("GET", "/state", () => svc.state.snapshot());
  route("POST", "/reset", () => {
    svc.state.reset();
    svc.faults.clear();
    svc.switches = {};
    svc.privacyVariant = "normal";
  });
}
