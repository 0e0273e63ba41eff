/// <reference types="node" />
// The web service's own paths under its prefix: one table of operations, each with the role it
// needs, and one dispatcher that applies authorisation, token renewal, faults and the error
// shape {error, details?} around them.
import { randomBytes } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";

import type { Signer } from "../sign";
import type { ObjectStore } from "../store";
import { contractAnswer } from "./contract";
import { FaultList, wrongTypes, type Fault, type ServiceSwitches } from "./faults";
import { ApiFail, readJson, asObject, type Obj } from "./http";
import { operations } from "./ops";
import { newId, ServiceState, type User } from "./state";

export const API_PREFIX = "/api/cut";

/** Who may call an operation. */
export type Role = "anyone" | "user" | "named";

export interface Ctx {
  svc: Service;
  req: IncomingMessage;
  url: URL;
  /** Path parameters, percent-decoded. */
  params: Record<string, string>;
  /** The signed-in caller (roles "user" and "named"). */
  user: User;
  token: string;
  /** The request body as a JSON object; `{}` when none was sent. */
  body(): Promise<Obj>;
}

export interface Operation {
  method: string;
  /** Path after the prefix, `{name}` for a parameter. */
  path: string;
  role: Role;
  run(ctx: Ctx): Promise<unknown> | unknown;
}

interface Compiled extends Operation {
  re: RegExp;
  names: string[];
}

function compile(op: Operation): Compiled {
  const names: string[] = [];
  const re = new RegExp(
    "^" +
      op.path.replace(/\{(\w+)\}/g, (_, n: string) => {
        names.push(n);
        return "([^/]+)";
      }) +
      "$",
  );
  return { ...op, re, names };
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export const TRASH_DAYS = 30;
const DAY_MS = 86_400_000;

export class Service {
  readonly state: ServiceState;
  readonly faults = new FaultList();
  switches: ServiceSwitches = {};
  privacyVariant: "normal" | "hostile" | "nomain" = "normal";
  private readonly ops: Compiled[];
  private oddTurn = 0;

  constructor(
    dataDir: string | null,
    readonly store: ObjectStore,
    readonly signer: Signer,
    readonly origin: () => string,
    /** Answer exactly what the client's contract names: no member more, no body where it
     *  expects nothing. */
    readonly strict = false,
  ) {
    this.state = new ServiceState(dataDir);
    this.state.makeId = (prefix) => this.recordId(prefix);
    this.ops = operations().map(compile);
  }

  /** The id of a new record: the next one a test asked for, an odd one, or a plain one. */
  private recordId(prefix: string): string {
    const asked = this.switches.nextIds?.shift();
    if (asked !== undefined) return asked;
    if (!this.switches.oddIds) return newId(prefix);
    const h = randomBytes(4).toString("hex");
    const forms = [`${prefix}.${h}`, `.${prefix}${h}`, `${prefix}${h}..`, `${prefix}${h}.. ?#%+&`, `${prefix}点.${h}`];
    return forms[this.oddTurn++ % forms.length]!;
  }

  get operationTable(): Operation[] {
    return this.ops;
  }

  /** Removes what has been in a trash longer than the trash period. */
  sweep(): void {
    const limit = Date.now() - TRASH_DAYS * DAY_MS;
    const old = (t: string | null) => t !== null && Date.parse(t) < limit;
    for (const [id, s] of this.state.spaces) {
      if (old(s.deletedAt)) {
        this.state.spaces.delete(id);
        continue;
      }
      s.works = s.works.filter((w) => !old(w.deletedAt));
    }
  }

  async dispatch(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const method = req.method ?? "";
    const rel = url.pathname.slice(API_PREFIX.length) || "/";
    let op: Compiled | undefined;
    let match: RegExpExecArray | null = null;
    let known = false;
    for (const o of this.ops) {
      const m = o.re.exec(rel);
      if (!m) continue;
      known = true;
      if (o.method === method) {
        op = o;
        match = m;
        break;
      }
    }
    if (!op || !match) return answer(res, known ? 405 : 404, { error: known ? "不支持这个方法" : "没有这个接口" });

    const fault = this.faults.take(method, rel);
    if (fault?.drop) return void req.socket.destroy();
    if (fault?.delay) await sleep(fault.delay);
    if (fault?.stall) return new Promise<void>((resolve) => res.on("close", resolve));

    this.sweep();
    const headers: Record<string, string> = {};
    let status = 200;
    let value: unknown;
    try {
      const params: Record<string, string> = {};
      op.names.forEach((n, i) => {
        try {
          params[n] = decodeURIComponent(match[i + 1]!);
        } catch {
          throw new ApiFail(400, "路径里的编号不对");
        }
      });
      const ctx = this.authorise(req, op, fault, headers);
      if (fault?.status !== undefined) {
        status = fault.status;
        if (fault.raw !== undefined) return answerRaw(res, status, fault.raw, headers);
        value = fault.body ?? null;
      } else {
        const full: Ctx = { svc: this, req, url, params, user: ctx.user!, token: ctx.token, body: async () => asObject(await readJson(req)) };
        value = await op.run(full);
        if (this.strict) value = contractAnswer(op, value);
        else if (value === undefined) value = { ok: true };
      }
    } catch (e) {
      if (!(e instanceof ApiFail)) {
        if (res.headersSent || res.destroyed) return void res.destroy();
        return answer(res, 500, { error: "服务器出错了" }, { ...headers, Connection: "close" });
      }
      status = e.status;
      value = e.details === undefined ? { error: e.message } : { error: e.message, details: e.details };
      if (e.close) headers.Connection = "close";
    }
    // Refusals change records too (a wrong SMS code counts), so every call but a read saves.
    if (method !== "GET") this.state.save();
    if (fault?.endless && status < 300) return endless(res, headers);
    if (fault?.wrongTypes && status < 300) value = wrongTypes(value);
    if (value === undefined) return answerEmpty(res, status, headers);
    answer(res, status, value, headers);
  }

  private expired(token: string): boolean {
    const ttl = this.switches.tokenTtl;
    if (ttl === undefined) return false;
    return Date.now() - (this.state.tokenTimes.get(token) ?? 0) >= ttl * 1000;
  }

  /** Checks the caller's token for the operation's role; renews it when asked to. */
  private authorise(req: IncomingMessage, op: Operation, fault: Fault | null, headers: Record<string, string>): { user?: User; token: string } {
    if (op.role === "anyone") return { token: "" };
    const auth = req.headers.authorization ?? "";
    const m = /^Bearer (\S+)$/.exec(auth);
    const token = m?.[1] ?? "";
    const userId = this.state.tokens.get(token);
    const user = userId === undefined ? undefined : this.state.users.get(userId);
    if (this.switches.unauthorized || !user || user.deletedAt || this.expired(token)) throw new ApiFail(401, "请先登录");
    if (this.switches.renewTokens || fault?.renew) {
      headers["X-Member-Token"] = this.state.issueToken(user.id);
      this.state.save();
    }
    if (op.role === "named" && !user.nickname) throw new ApiFail(403, "先给自己起个昵称", { needNickname: true });
    return { user, token };
  }
}

export function answer(res: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}): void {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { ...headers, "Content-Type": "application/json; charset=utf-8", "Content-Length": body.length });
  res.end(body);
}

/** A success with no body: what the contract gives where the client expects nothing. */
function answerEmpty(res: ServerResponse, status: number, headers: Record<string, string>): void {
  res.writeHead(status, { ...headers, "Content-Length": 0 });
  res.end();
}

function answerRaw(res: ServerResponse, status: number, text: string, headers: Record<string, string>): void {
  const body = Buffer.from(text);
  res.writeHead(status, { ...headers, "Content-Type": "text/plain; charset=utf-8", "Content-Length": body.length });
  res.end(body);
}

/** A JSON array that never closes, written as fast as the client reads. */
async function endless(res: ServerResponse, headers: Record<string, string>): Promise<void> {
  res.writeHead(200, { ...headers, "Content-Type": "application/json; charset=utf-8" });
  const piece = Buffer.from("0,".repeat(8192));
  res.write("[");
  while (!res.destroyed) {
    if (res.write(piece)) continue;
    await new Promise<void>((resolve) => {
      const done = () => {
        res.off("drain", done);
        res.off("close", done);
        resolve();
      };
      res.on("drain", done);
      res.on("close", done);
    });
  }
}
