/// <reference types="node" />
// JSON plumbing of the service half: reading bounded bodies, checking field types, and the
// error shape {error, details?} that every failure answers with.
import type { IncomingMessage } from "node:http";

/** Bodies above this many bytes are refused before they are read to the end. */
export const MAX_BODY = 16 * 1024 * 1024;

/** A failure that becomes the answer `{error, details?}` with its status. */
export class ApiFail extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly details?: Record<string, unknown>,
    /** The request body was not read to its end: the connection must close after the answer. */
    readonly close = false,
  ) {
    super(message);
  }
}

export const bad = (what: string): ApiFail => new ApiFail(400, `参数不对：${what}`);

/** The request body as text, at most `limit` bytes; empty when none was sent. */
export async function readText(req: IncomingMessage, limit = MAX_BODY): Promise<string> {
  const declared = Number(req.headers["content-length"] ?? 0);
  if (declared > limit) throw new ApiFail(413, "请求太大了", undefined, true);
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const c of req as AsyncIterable<Buffer>) {
    size += c.length;
    if (size > limit) throw new ApiFail(413, "请求太大了", undefined, true);
    chunks.push(c);
  }
  return Buffer.concat(chunks).toString("utf8");
}

/** The body parsed as JSON; an empty body is `{}`. */
export async function readJson(req: IncomingMessage, limit = MAX_BODY): Promise<unknown> {
  const text = await readText(req, limit);
  if (text.trim() === "") return {};
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiFail(400, "请求不是合法的 JSON");
  }
}

export type Obj = Record<string, unknown>;

export function asObject(v: unknown, what = "请求体"): Obj {
  if (typeof v !== "object" || v === null || Array.isArray(v)) throw bad(what);
  return v as Obj;
}

/** Number of code points, the way the page counts name lengths. */
export const codePoints = (s: string): number => Array.from(s).length;

/** A trimmed text of `min`..`max` code points; anything else is a 400 with `message`. */
export function text(o: Obj, key: string, min: number, max: number, message: string): string {
  const v = o[key];
  if (typeof v !== "string") throw new ApiFail(400, message);
  const t = v.trim();
  const n = codePoints(t);
  if (n < min || n > max || /[\x00-\x1f\x7f]/.test(t)) throw new ApiFail(400, message);
  return t;
}

/** An id or null; a missing key counts as null. */
export function idOrNull(o: Obj, key: string): string | null {
  const v = o[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "string" || v === "") throw bad(key);
  return v;
}

export function nonNegInt(v: unknown, what: string): number {
  if (typeof v !== "number" || !Number.isSafeInteger(v) || v < 0) throw bad(what);
  return v;
}
