// Paths for tests, under /_standin/: signing addresses, seeding and inspecting objects, fault
// switches, the log of requests seen, and canned answers of any status.
import type { IncomingMessage } from "node:http";

import { putObject } from "./objects";
import type { Request, Router } from "./router";
import type { Standin } from "./server";
import { hasFaults, parseSwitches, sendWithFaults } from "./switches";
import { validKey } from "./store";

async function readJson(r: Request): Promise<unknown> {
  r.goAhead();
  const chunks: Buffer[] = [];
  for await (const c of r.req as AsyncIterable<Buffer>) chunks.push(c);
  const text = Buffer.concat(chunks).toString("utf8");
  return text === "" ? {} : JSON.parse(text);
}

function sendJson(r: Request, status: number, value: unknown): void {
  const body = Buffer.from(JSON.stringify(value));
  r.res.writeHead(status, { "Content-Type": "application/json", "Content-Length": body.length });
  r.res.end(body);
}

export interface LoggedRequest {
  method: string;
  path: string;
  /** Header names and values as they came, in their order. */
  headers: [string, string][];
}

export function logEntry(req: IncomingMessage): LoggedRequest {
  const headers: [string, string][] = [];
  for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) {
    headers.push([req.rawHeaders[i]!, req.rawHeaders[i + 1]!]);
  }
  return { method: req.method ?? "", path: req.url ?? "", headers };
}

export function addControlRoutes(router: Router, s: Standin): void {
  router.add("GET", /^\/_standin\/health$/, (r) => sendJson(r, 200, { ok: true }));

  // {method, key, ttl?, headers?} -> {url}
  router.add("POST", /^\/_standin\/presign$/, async (r) => {
    const o = (await readJson(r)) as { method?: string; key?: string; ttl?: number; headers?: Record<string, string> };
    if (typeof o.key !== "string" || !validKey(o.key)) return sendJson(r, 400, { error: "bad key" });
    const url = s.signer.presign(s.origin, o.method ?? "GET", o.key, o.ttl ?? 3600, o.headers ?? {});
    sendJson(r, 200, { url });
  });

  router.add("PUT", /^\/_standin\/switches$/, async (r) => {
    s.switches = parseSwitches(await readJson(r));
    sendJson(r, 200, s.switches);
  });
  router.add("DELETE", /^\/_standin\/switches$/, (r) => {
    s.switches = {};
    sendJson(r, 200, s.switches);
  });

  router.add("GET", /^\/_standin\/requests$/, (r) => sendJson(r, 200, s.log));
  router.add("DELETE", /^\/_standin\/requests$/, (r) => {
    s.log = [];
    sendJson(r, 200, []);
  });

  const objectPattern = /^\/_standin\/objects\/(.+)$/;
  const keyOf = (r: Request): string | null => {
    try {
      const k = decodeURIComponent(r.params[0] ?? "");
      return validKey(k) ? k : null;
    } catch {
      return null;
    }
  };
  // Seeds an object without a signature; answers its size and MD5.
  router.add("PUT", objectPattern, async (r) => {
    const key = keyOf(r);
    if (key === null) return sendJson(r, 400, { error: "bad key" });
    await putObject(r, s.store, key, async (incoming) => {
      await incoming.commit(false);
      sendJson(r, 200, { size: incoming.size, md5: incoming.digest().toString("hex") });
    });
  });
  router.add("GET", objectPattern, async (r) => {
    const key = keyOf(r);
    const meta = key === null ? null : await s.store.meta(key);
    if (!meta) return sendJson(r, 404, { error: "no such object" });
    sendJson(r, 200, meta);
  });

  // Any answer: ?status=&type=&body=&repeat=&location=. `body` is percent-decoded to bytes as
  // they stand (so legacy character sets can be sent), then repeated `repeat` times.
  router.add(["GET", "PUT", "POST"], /^\/_standin\/reply$/, async (r) => {
    const q = r.url.searchParams;
    const status = Number(q.get("status") ?? "200");
    if (!Number.isInteger(status) || status < 200 || status > 999) return sendJson(r, 400, { error: "bad status" });
    const raw = /(?:^|&)body=([^&]*)/.exec(r.url.search.slice(1))?.[1] ?? "";
    const piece = Buffer.from(unescape(raw.replace(/\+/g, " ")), "latin1");
    const repeat = Math.max(0, Math.floor(Number(q.get("repeat") ?? "1")));
    const body = Buffer.concat(Array.from({ length: repeat }, () => piece));
    r.goAhead();
    for await (const _ of r.req) void _;
    // 204 and 304 carry no body and no length.
    const headers: Record<string, string | number> = status === 204 || status === 304 ? {} : { "Content-Length": body.length };
    if (q.has("type")) headers["Content-Type"] = q.get("type")!;
    if (q.has("location")) headers.Location = q.get("location")!;
    r.res.writeHead(status, headers);
    if (hasFaults(r.switches)) await sendWithFaults(r.res, [body], r.switches);
    else r.res.end(body);
  });
}
