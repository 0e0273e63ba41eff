// One-shot faults for single service routes, and the switches that apply to every route.

/** What the next request matching `method` and `path` gets instead of (or besides) its answer. */
export interface Fault {
  /** Method to match; any method when absent. */
  method?: string;
  /** Path after the service prefix; `*` stands for one segment, `**` for the rest. */
  path: string;
  /** How many matching requests it hits; 1 when absent. */
  times: number;
  /** Answer this status instead, with `body` (JSON) or `raw` (text) as its body. */
  status?: number;
  body?: unknown;
  raw?: string;
  /** Milliseconds to wait before answering. */
  delay?: number;
  /** Never answer; the connection stays open until the client leaves. */
  stall?: boolean;
  /** Close the connection without an answer. */
  drop?: boolean;
  /** Answer normally, with every value of the answer turned into a wrong type. */
  wrongTypes?: boolean;
  /** Status 200 and a body that never ends. */
  endless?: boolean;
  /** Renew the token on this answer (`X-Member-Token`). */
  renew?: boolean;
}

export interface ServiceSwitches {
  /** Every authorised route answers 401. */
  unauthorized?: boolean;
  /** Every authorised answer carries a fresh token in `X-Member-Token`. */
  renewTokens?: boolean;
  /** Seconds between two SMS codes for one number; 60 when absent. */
  smsInterval?: number;
  /** Lifetime in seconds of the addresses in upload plans and downloads; 3600 when absent,
   *  negative for addresses that are already expired. */
  urlTtl?: number;
  /** Tokens live this many seconds from their issue, then every call with one answers 401;
   *  0 or less: every token is expired at once. Tokens never expire when absent. */
  tokenTtl?: number;
  /** `/info` answers only these members of the space (a partial answer). */
  infoFields?: string[];
  /** New records get ids with dots and characters that must be percent-encoded in a path. */
  oddIds?: boolean;
  /** The next records made take these ids, in order, whatever they are ("." and ".." too). */
  nextIds?: string[];
}

function patternOf(path: string): RegExp {
  const parts = path.split(/(\*\*|\*)/).map((p) => (p === "**" ? ".*" : p === "*" ? "[^/]+" : p.replace(/[.+?^${}()|[\]\\]/g, "\\$&")));
  return new RegExp(`^${parts.join("")}$`);
}

/** Reads a fault from a JSON record; null when it is unusable. */
export function parseFault(v: unknown): Fault | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.path !== "string" || o.path === "") return null;
  const f: Fault = { path: o.path, times: 1 };
  if (typeof o.method === "string") f.method = o.method.toUpperCase();
  if (typeof o.times === "number" && Number.isSafeInteger(o.times) && o.times > 0) f.times = o.times;
  if (typeof o.status === "number" && Number.isInteger(o.status) && o.status >= 200 && o.status <= 599) f.status = o.status;
  if ("body" in o) f.body = o.body;
  if (typeof o.raw === "string") f.raw = o.raw;
  if (typeof o.delay === "number" && o.delay >= 0 && o.delay <= 600_000) f.delay = o.delay;
  for (const k of ["stall", "drop", "wrongTypes", "endless", "renew"] as const) if (o[k] === true) f[k] = true;
  return f;
}

export class FaultList {
  private list: { fault: Fault; re: RegExp }[] = [];

  add(f: Fault): void {
    this.list.push({ fault: f, re: patternOf(f.path) });
  }

  clear(): void {
    this.list = [];
  }

  all(): Fault[] {
    return this.list.map((e) => e.fault);
  }

  /** The first fault for this request, counted as used. */
  take(method: string, path: string): Fault | null {
    const i = this.list.findIndex((e) => (e.fault.method === undefined || e.fault.method === method) && e.re.test(path));
    if (i < 0) return null;
    const e = this.list[i]!;
    e.fault.times -= 1;
    if (e.fault.times <= 0) this.list.splice(i, 1);
    return e.fault;
  }
}

/** The same shape with every value of the wrong type: what a confused server might send. */
export function wrongTypes(v: unknown): unknown {
  if (Array.isArray(v)) return Object.fromEntries(v.map((x, i) => [String(i), wrongTypes(x)]));
  if (v === null) return 0;
  switch (typeof v) {
    case "number":
      return String(v);
    case "string":
      return v === "" ? false : 12345;
    case "boolean":
      return v ? "yes" : 0;
    case "object": {
      const out: Record<string, unknown> = {};
      for (const [k, x] of Object.entries(v as Record<string, unknown>)) out[k] = wrongTypes(x);
      return out;
    }
    default:
      return null;
  }
}
