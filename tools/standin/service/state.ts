/// <reference types="node" />
// The service's records, held in memory and, with a data folder, written whole to
// `service.json` there after every change (a temporary file renamed over the old one).
import { randomBytes } from "node:crypto";
import { readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export interface Plan {
  name: string;
  quota: number;
  maxMembers: number;
  maxSharedSpaces: number;
}

export interface User {
  id: string;
  phone: string;
  nickname: string | null;
  plan: string;
  createdAt: string;
  /** Set once the account was deleted; the record stays so summaries read "deleted". */
  deletedAt: string | null;
}

export interface Member {
  userId: string;
  joinedAt: string;
}

export interface Invite {
  code: string;
  expiresAt: string | null;
  uses: number;
}

export interface Folder {
  id: string;
  name: string;
  parentId: string | null;
  updatedAt: string;
}

export interface Work {
  id: string;
  name: string;
  folderId: string | null;
  version: number;
  size: number;
  updatedAt: string;
  updatedBy: string | null;
  deletedAt: string | null;
  /** Object key of the committed document of the newest version. */
  draftKey: string | null;
  media: string[];
}

export interface Space {
  id: string;
  name: string;
  kind: "private" | "shared";
  ownerId: string;
  /** In joining order; the owner is among them. */
  members: Member[];
  createdAt: string;
  deletedAt: string | null;
  enabled: boolean;
  /** Set by the operator; otherwise the owner's plan decides. */
  quota: number | null;
  invite: Invite | null;
  folders: Folder[];
  works: Work[];
}

export interface SmsCode {
  phone: string;
  code: string;
  sentAt: number;
  tries: number;
}

export interface Snapshot {
  plans: Plan[];
  users: User[];
  spaces: Space[];
  tokens: [string, string][];
  /** token → when it was issued (ms); tokens without one count from the load. */
  tokenTimes?: [string, number][];
  sms: SmsCode[];
}

export const ORDINARY_PLAN = "普通";

export function defaultPlans(): Plan[] {
  return [
    { name: ORDINARY_PLAN, quota: 2 * 1024 ** 3, maxMembers: 5, maxSharedSpaces: 1 },
    { name: "高级", quota: 50 * 1024 ** 3, maxMembers: 50, maxSharedSpaces: 5 },
  ];
}

export const newId = (prefix: string): string => prefix + randomBytes(8).toString("hex");
export const newToken = (): string => "t_" + randomBytes(24).toString("base64url");
export const now = (): string => new Date().toISOString();

export class ServiceState {
  plans = new Map<string, Plan>();
  users = new Map<string, User>();
  spaces = new Map<string, Space>();
  /** token → user id */
  tokens = new Map<string, string>();
  /** token → when it was issued, in ms */
  tokenTimes = new Map<string, number>();
  sms = new Map<string, SmsCode>();
  /** Makes the ids of new records; the service swaps it for odd ids on request. */
  makeId: (prefix: string) => string = newId;
  private readonly file: string | null;

  constructor(dataDir: string | null) {
    this.file = dataDir === null ? null : join(dataDir, "service.json");
    for (const p of defaultPlans()) this.plans.set(p.name, p);
    if (this.file) this.load(this.file);
  }

  private load(file: string): void {
    let text: string;
    try {
      text = readFileSync(file, "utf8");
    } catch {
      return;
    }
    let s: Snapshot;
    try {
      s = JSON.parse(text) as Snapshot;
    } catch {
      // A broken file (a run killed mid-write cannot leave one, a hand edit can): start empty.
      process.stderr.write(`standin: ${file} is not JSON; starting with no records\n`);
      return;
    }
    for (const p of s.plans ?? []) this.plans.set(p.name, p);
    for (const u of s.users ?? []) this.users.set(u.id, u);
    for (const sp of s.spaces ?? []) this.spaces.set(sp.id, sp);
    const loaded = Date.now();
    const times = new Map(s.tokenTimes ?? []);
    for (const [t, u] of s.tokens ?? []) {
      this.tokens.set(t, u);
      this.tokenTimes.set(t, times.get(t) ?? loaded);
    }
    for (const c of s.sms ?? []) this.sms.set(c.phone, c);
  }

  snapshot(): Snapshot {
    return {
      plans: [...this.plans.values()],
      users: [...this.users.values()],
      spaces: [...this.spaces.values()],
      tokens: [...this.tokens.entries()],
      tokenTimes: [...this.tokenTimes.entries()].filter(([t]) => this.tokens.has(t)),
      sms: [...this.sms.values()],
    };
  }

  save(): void {
    if (!this.file) return;
    writeFileSync(this.file + ".tmp", JSON.stringify(this.snapshot()));
    renameSync(this.file + ".tmp", this.file);
  }

  reset(): void {
    this.plans.clear();
    for (const p of defaultPlans()) this.plans.set(p.name, p);
    this.users.clear();
    this.spaces.clear();
    this.tokens.clear();
    this.tokenTimes.clear();
    this.sms.clear();
  }

  planOf(user: User | undefined): Plan {
    return this.plans.get(user?.plan ?? ORDINARY_PLAN) ?? this.plans.get(ORDINARY_PLAN) ?? defaultPlans()[0]!;
  }

  issueToken(userId: string): string {
    const t = newToken();
    this.tokens.set(t, userId);
    this.tokenTimes.set(t, Date.now());
    return t;
  }

  /** A new account; with a nickname it gets its private space at once. */
  createUser(phone: string, nickname: string | null = null, plan = ORDINARY_PLAN): User {
    const u: User = { id: this.makeId("u_"), phone, nickname, plan, createdAt: now(), deletedAt: null };
    this.users.set(u.id, u);
    if (nickname) this.ensurePrivateSpace(u);
    return u;
  }

  ensurePrivateSpace(u: User): void {
    for (const s of this.spaces.values()) if (s.kind === "private" && s.ownerId === u.id) return;
    this.createSpace(u, "我的空间", "private");
  }

  createSpace(owner: User, name: string, kind: "private" | "shared"): Space {
    const t = now();
    const s: Space = {
      id: this.makeId("s_"),
      name,
      kind,
      ownerId: owner.id,
      members: [{ userId: owner.id, joinedAt: t }],
      createdAt: t,
      deletedAt: null,
      enabled: true,
      quota: null,
      invite: null,
      folders: [],
      works: [],
    };
    this.spaces.set(s.id, s);
    return s;
  }

  liveUserByPhone(phone: string): User | undefined {
    for (const u of this.users.values()) if (u.phone === phone && !u.deletedAt) return u;
    return undefined;
  }
}
