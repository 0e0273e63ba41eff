// Object storage reached through pre-signed addresses: GET/HEAD with ranges, PUT with
// Content-MD5 and forbid-overwrite, errors as XML.
import { OBJECT_PREFIX, type Signer } from "./sign";
import type { Request, Router } from "./router";
import { hasFaults, receiveWithFaults, sendWithFaults } from "./switches";
import { validKey, type Incoming, type ObjectStore } from "./store";
import { sendError } from "./xml";
import { pipeline } from "node:stream/promises";

/** The request's object key, or null when the path does not decode to a usable one. */
export function keyOf(r: Request): string | null {
  try {
    const key = decodeURIComponent(r.params[0] ?? "");
    return validKey(key) ? key : null;
  } catch {
    return null;
  }
}

type Range = { start: number; end: number } | "unsatisfiable" | null;

/** One `bytes=` range against an object of `size` bytes; anything else is ignored (null). */
export function parseRange(header: string | undefined, size: number): Range {
  const m = /^bytes=(\d*)-(\d*)$/.exec((header ?? "").trim());
  if (!m || (m[1] === "" && m[2] === "")) return null;
  if (m[1] === "") {
    const n = Number(m[2]);
    if (n === 0 || size === 0) return "unsatisfiable";
    return { start: Math.max(0, size - n), end: size - 1 };
  }
  const start = Number(m[1]);
  const end = m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
  if (m[2] !== "" && Number(m[2]) < start) return null;
  if (start >= size) return "unsatisfiable";
  return { start, end };
}

function header(r: Request, name: string): string | undefined {
  const v = r.req.headers[name];
  return Array.isArray(v) ? v.join(",") : v;
}

export function addObjectRoutes(router: Router, store: ObjectStore, signer: Signer): void {
  const pattern = new RegExp(`^${OBJECT_PREFIX}(.+)$`);

  // Refusals come before the body is read. A client waiting for 100-continue never sends it, so
  // the connection closes with the answer; any other body is read and dropped, so the client
  // finishes sending and reads the answer.
  const admit = (r: Request, method: string): string | null => {
    const key = keyOf(r);
    if (key === null) {
      sendError(r.res, 400, "InvalidObjectName", "The specified object is not valid.", {}, r.expectContinue);
      return null;
    }
    const verdict = signer.verify(method, key, r.url, r.req.headers);
    if (verdict === "SignatureDoesNotMatch") {
      sendError(r.res, 403, verdict, "The request signature we calculated does not match the signature you provided.", {}, r.expectContinue);
      return null;
    }
    if (verdict === "AccessDenied") {
      sendError(r.res, 403, verdict, "Request has expired.", {}, r.expectContinue);
      return null;
    }
    return key;
  };

  router.add(["GET", "HEAD"], pattern, async (r) => {
    const key = admit(r, "GET");
    if (key === null) return;
    const meta = await store.meta(key);
    if (!meta) return sendError(r.res, 404, "NoSuchKey", "The specified key does not exist.", { Key: key });
    const range = r.switches.ignoreRanges ? null : parseRange(header(r, "range"), meta.size);
    if (range === "unsatisfiable") {
      r.res.setHeader("Content-Range", `bytes */${meta.size}`);
      return sendError(r.res, 416, "InvalidRange", "The requested range is not satisfiable");
    }
    const { start, end } = range ?? { start: 0, end: meta.size - 1 };
    r.res.writeHead(range ? 206 : 200, {
      "Content-Type": "application/octet-stream",
      "Content-Length": end - start + 1,
      "Accept-Ranges": "bytes",
      ETag: `"${meta.md5.toUpperCase()}"`,
      ...(range ? { "Content-Range": `bytes ${start}-${end}/${meta.size}` } : {}),
    });
    if (r.req.method === "HEAD" || end < start) return void r.res.end();
    const body = store.read(key, start, end);
    if (hasFaults(r.switches)) await sendWithFaults(r.res, body, r.switches);
    else await pipeline(body, r.res);
  });

  router.add("PUT", pattern, async (r) => {
    const key = admit(r, "PUT");
    if (key === null) return;
    const md5Header = header(r, "content-md5");
    let wantMd5: Buffer | null = null;
    if (md5Header !== undefined) {
      wantMd5 = Buffer.from(md5Header, "base64");
      if (wantMd5.length !== 16 || wantMd5.toString("base64") !== md5Header.trim()) {
        return sendError(r.res, 400, "InvalidDigest", "The Content-MD5 you specified is not valid.", {}, r.expectContinue);
      }
    }
    const forbid = header(r, "x-oss-forbid-overwrite")?.toLowerCase() === "true";
    if (forbid && (await store.meta(key))) {
      return sendError(r.res, 409, "FileAlreadyExists", "The object you specified already exists and can not be overwritten.", { Key: key }, r.expectContinue);
    }
    await putObject(r, store, key, async (incoming) => {
      if (wantMd5 && !incoming.digest().equals(wantMd5)) {
        return sendError(r.res, 400, "BadDigest", "The Content-MD5 you specified did not match what we received.");
      }
      if (!(await incoming.commit(forbid))) {
        return sendError(r.res, 409, "FileAlreadyExists", "The object you specified already exists and can not be overwritten.", { Key: key });
      }
      r.res.writeHead(200, { ETag: `"${incoming.digest().toString("hex").toUpperCase()}"`, "Content-Length": 0 });
      r.res.end();
    });
  });
}

/**
 * Receives a request body into the store; `finish` judges the complete body and answers. The
 * scratch file goes unless `finish` committed it.
 */
export async function putObject(
  r: Request,
  store: ObjectStore,
  key: string,
  finish: (incoming: Incoming) => Promise<void>,
): Promise<void> {
  const incoming = await store.begin(key);
  try {
    r.goAhead();
    const whole = await receiveWithFaults(r.req, r.res, r.switches, (c) => incoming.write(c));
    if (!whole) return;
    const declared = Number(r.req.headers["content-length"] ?? incoming.size);
    if (declared !== incoming.size) {
      return sendError(r.res, 400, "IncompleteBody", "You did not provide the number of bytes specified by the Content-Length HTTP header.");
    }
    await finish(incoming);
  } finally {
    await incoming.abort();
  }
}
