/// <reference types="node" />
// For tests in Node: the stand-in started in-process, and the host commands of the cloud client
// carried out over real files and real HTTP (no window runs here). The real host's transfers
// are checked by the end-to-end pages.
import { createHash } from "node:crypto";
import { createReadStream, createWriteStream, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync, copyFileSync, chmodSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";

import { afterAll, beforeAll, expect } from "vitest";

import { toLocalDrafts, type DraftEntry } from "../model/library";
import { Standin } from "../../tools/standin/server";
import { ApiError, cloudApi } from "./api";
import { host, type CloudHost, type HttpResult } from "./host";
import { routeProgress } from "./queue";

export interface NodeHost extends CloudHost {
  data: string;
  root: string;
  apiAddress: string;
}

const cancelled = new Set<string>();

function md5(path: string): string {
  return createHash("md5").update(readFileSync(path)).digest("hex");
}

function progress(id: string, total: number) {
  let done = 0;
  let last = Date.now();
  return {
    add(n: number) {
      done += n;
      if (Date.now() - last >= 150) {
        last = Date.now();
        routeProgress({ id, done, total });
      }
    },
    end() {
      routeProgress({ id, done, total });
    },
    set(n: number) {
      done = n;
    },
  };
}

function putFile(id: string, url: string, headers: Record<string, string>, path: string): Promise<HttpResult> {
  let size: number;
  try {
    size = statSync(path).size;
  } catch (e) {
    return Promise.reject(new Error(`${path}: ${(e as Error).message}`));
  }
  return new Promise((resolve, reject) => {
    const p = progress(id, size);
    const req = httpRequest(url, { method: "PUT", headers: { ...headers, "Content-Length": size } }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (c: string) => (body += c));
      res.on("end", () => {
        cancelled.delete(id);
        resolve({ status: res.statusCode ?? 0, body });
      });
      res.on("error", (e) => reject(new Error(`网络错误：${e.message}`)));
    });
    const timer = setInterval(() => {
      if (cancelled.has(id)) req.destroy(new Error("已取消"));
    }, 20);
    req.on("close", () => clearInterval(timer));
    req.on("error", (e) => reject(new Error(cancelled.has(id) ? "已取消" : `网络错误：${e.message}`)));
    const src = createReadStream(path);
    src.on("data", (c) => p.add(c.length));
    src.on("end", () => p.end());
    src.pipe(req);
  });
}

// As the host does: an answer longer than `max` stops, and its partial file goes.
const TOO_BIG = "下载的内容比预期的大，已停止下载";

function getFile(id: string, url: string, out: string, max?: number): Promise<null> {
  mkdirSync(dirname(out), { recursive: true });
  const part = out + ".part";
  if (max !== undefined && existsSync(part) && statSync(part).size > max) rmSync(part);
  const offset = existsSync(part) ? statSync(part).size : 0;
  return new Promise((resolve, reject) => {
    const headers: Record<string, string> = offset > 0 ? { Range: `bytes=${offset}-` } : {};
    const fail = (e: Error) => reject(new Error(cancelled.has(id) ? "已取消" : `网络错误：${e.message}`));
    const req = httpRequest(url, { headers }, (res) => {
      const status = res.statusCode ?? 0;
      if (status === 416) {
        res.resume();
        renameSync(part, out);
        return resolve(null);
      }
      if (status !== 200 && status !== 206) {
        let body = "";
        res.setEncoding("utf8");
        res.on("data", (c: string) => (body += c));
        res.on("end", () => reject(new Error(`下载失败（HTTP ${status}）：${[...body].slice(0, 300).join("")}`)));
        return;
      }
      const start = status === 206 ? offset : 0;
      const length = Number(res.headers["content-length"] ?? NaN);
      if (max !== undefined && Number.isFinite(length) && start + length > max) {
        res.destroy();
        rmSync(part, { force: true });
        return reject(new Error(TOO_BIG));
      }
      let written = start;
      const p = progress(id, start + (Number.isFinite(length) ? length : 0));
      p.set(start);
      const file = createWriteStream(part, { flags: status === 206 ? "a" : "w" });
      file.on("error", () => {});
      // As the host: the call settles only once the partial file is closed, with what arrived.
      let settled = false;
      const stop = (why: Error, tooBig = false) => {
        if (settled) return;
        settled = true;
        res.unpipe(file);
        res.destroy();
        file.once("close", () => {
          if (!tooBig) return fail(why);
          rmSync(part, { force: true });
          reject(why);
        });
        file.end();
      };
      res.on("data", (c: Buffer) => {
        written += c.length;
        if (max !== undefined && written > max) return stop(new Error(TOO_BIG), true);
        p.add(c.length);
      });
      res.pipe(file);
      res.on("aborted", () => stop(new Error("connection closed")));
      res.on("error", (e) => stop(e));
      file.on("finish", () => {
        if (settled) return;
        if (!res.complete) return stop(new Error("connection closed"));
        settled = true;
        p.end();
        cancelled.delete(id);
        try {
          renameSync(part, out);
        } catch (e) {
          return reject(new Error(`${out}: ${(e as Error).message}`)); // the folder went meanwhile
        }
        resolve(null);
      });
    });
    const timer = setInterval(() => {
      if (cancelled.has(id)) req.destroy(new Error("已取消"));
    }, 20);
    req.on("close", () => clearInterval(timer));
    req.on("error", fail);
    req.end();
  });
}

function inside(root: string, path: string): string {
  if (!path.startsWith(root + "/")) throw new Error(`不在草稿目录里: ${path}`);
  return path;
}

/** Points the cloud client's host record at real files under a fresh data folder and the stand-in. */
export function useNodeHost(apiAddress: string): NodeHost {
  const data = mkdtempSync(join(tmpdir(), "vm-cloud-test-"));
  const root = join(data, "drafts");
  mkdirSync(root, { recursive: true });
  const impl: NodeHost = {
    data,
    root,
    apiAddress,
    apiBase: async () => apiAddress,
    authLoad: async () => {
      try {
        return readFileSync(join(data, "auth.json"), "utf8");
      } catch (e) {
        // As the host: no file is no login; a file that cannot be read is an error.
        if ((e as NodeJS.ErrnoException).code === "ENOENT") return null;
        throw new Error((e as Error).message);
      }
    },
    authSave: async (content) => {
      const path = join(data, "auth.json");
      if (content === null) return rmSync(path, { force: true });
      writeFileSync(path + ".tmp", content);
      chmodSync(path + ".tmp", 0o600);
      renameSync(path + ".tmp", path);
    },
    readText: async (path) => readFileSync(path, "utf8"),
    // As the host answers: missing only for a path that names nothing, else the look's failure.
    fileInfo: async (path) => {
      try {
        const s = statSync(path);
        return { exists: true, size: s.size, mtime_ms: Math.floor(s.mtimeMs) };
      } catch (e) {
        const code = (e as NodeJS.ErrnoException).code;
        if (code === "ENOENT" || code === "ENOTDIR") return { exists: false, size: 0, mtime_ms: 0 };
        throw new Error(`${path}: ${(e as Error).message}`);
      }
    },
    fileMd5: async (path) => md5(path),
    writeTextAtomic: async (path, content) => {
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path.replace(/json$/, "json.tmp"), content);
      renameSync(path.replace(/json$/, "json.tmp"), path);
    },
    removeInDrafts: async (path) => rmSync(inside(root, path), { force: true }),
    removeDraft: async (dir) => rmSync(inside(root, dir), { recursive: true, force: true }),
    copyInDrafts: async (src, dst) => {
      mkdirSync(dirname(inside(root, dst)), { recursive: true });
      copyFileSync(src, dst);
    },
    renameFile: async (from, to) => renameSync(from, to),
    draftsRoot: async () => root,
    listDrafts: async () => {
      const entries: DraftEntry[] = [];
      for (const name of readdirSync(root)) {
        // As the host: hidden folders are drafts still being made.
        if (name.startsWith(".")) continue;
        const dir = join(root, name);
        const read = (f: string) => (existsSync(join(dir, f)) ? readFileSync(join(dir, f), "utf8") : null);
        const json = read("draft.json");
        if (json === null) continue;
        entries.push({ dir, json, mtime_ms: 0, cloud: read("cloud.json"), trash: read("trash.json") });
      }
      return toLocalDrafts(entries).filter((d) => !d.trash);
    },
    putFile,
    getFile,
    cancelTransfer: async (id) => {
      cancelled.add(id);
      return null;
    },
  };
  Object.assign(host, impl);
  return impl;
}

/** Every file under a folder, as paths relative to it. */
export function filesUnder(dir: string): string[] {
  const out: string[] = [];
  const walk = (d: string, rel: string) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name), rel + e.name + "/");
      else out.push(rel + e.name);
    }
  };
  if (existsSync(dir)) walk(dir, "");
  return out.sort();
}

/** The client's tests run against a strict stand-in (it answers only what the client's contract
 *  names); `strict: false` is for checks that need its whole records. */
export async function startStandin(opts: { strict?: boolean } = {}): Promise<{ standin: Standin; stop: () => Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), "vm-cloud-standin-"));
  const standin = new Standin({ dataDir: dir, secret: "test", strict: opts.strict ?? true });
  await standin.listen(0);
  return {
    standin,
    stop: async () => {
      await standin.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Calls one of the stand-in's control routes; anything but 200 fails the test. */
export async function standinControl(standin: Standin, method: string, path: string, body?: unknown): ReturnType<Response["json"]> {
  const r = await fetch(`${standin.origin}/_standin${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${await r.text()}`);
  return r.json();
}

/** Makes a folder and finds its id in the space's listing: the service answers nothing more. */
export async function newFolder(spaceId: string, name: string, parentId: string | null): Promise<string> {
  await cloudApi.createFolder(spaceId, name, parentId);
  const { folders } = await cloudApi.space(spaceId);
  const found = folders.filter((f) => f.name === name && f.parentId === parentId);
  if (found.length !== 1) throw new Error(`${found.length} folders named ${name}`);
  return found[0]!.id;
}

/** The ApiError a call ends with; a call that succeeds fails the test. */
export async function failure(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(ApiError);
    return e as ApiError;
  }
  throw new Error("expected a failure");
}

/** A stand-in started before the tests of the file (or block) and stopped after them. */
export function standinAroundTests(use: (standin: Standin) => void, opts: { strict?: boolean } = {}): void {
  let stop = async (): Promise<void> => {};
  beforeAll(async () => {
    const started = await startStandin(opts);
    stop = started.stop;
    use(started.standin);
  });
  afterAll(() => stop());
}

/** Service calls the page made, and a way to hold the answers of some back. */
export interface Hold {
  /** How many calls matched so far. */
  seen(): number;
  /** How many matched answers are held now. */
  held(): number;
  /** Lets the held answer `i` (in the order asked; all when absent) reach the page. */
  release(i?: number): void;
  /** Lets every held answer go and stops watching. */
  stop(): void;
}

/**
 * Holds back the answers of the page's requests that match (the first `times` of them), until
 * released: each request reaches the stand-in at once and is carried out there; only its answer
 * waits. That is a slow network's order of events: a later call may be answered first.
 */
export function holdAnswers(match: (method: string, path: string) => boolean, times = Infinity): Hold {
  const real = globalThis.fetch;
  const gates: { open: () => void; opened: boolean }[] = [];
  let seen = 0;
  const watching: typeof fetch = async (input, init) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const method = (init?.method ?? "GET").toUpperCase();
    if (!match(method, new URL(url).pathname.replace(/^\/api\/cut/, ""))) return real(input, init);
    seen++;
    if (seen > times) return real(input, init);
    const answer = real(input, init);
    const gate = { open: () => {}, opened: false };
    const opened = new Promise<void>((r) => (gate.open = r));
    gates.push(gate);
    const [res] = await Promise.all([answer, opened]);
    return res;
  };
  globalThis.fetch = watching;
  const open = (g: { open: () => void; opened: boolean }) => {
    g.opened = true;
    g.open();
  };
  return {
    seen: () => seen,
    held: () => gates.filter((g) => !g.opened).length,
    release: (i) => (i === undefined ? gates.forEach(open) : gates[i] && open(gates[i])),
    stop: () => {
      gates.forEach(open);
      if (globalThis.fetch === watching) globalThis.fetch = real;
    },
  };
}

/** Waits for a state, with a deadline (never for a fixed time). */
export async function until(cond: () => boolean, ms = 10_000): Promise<void> {
  const t0 = Date.now();
  while (!cond()) {
    if (Date.now() - t0 > ms) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** The page's own markup (index.html's body without its scripts) as the document's body. */
export function loadPageMarkup(): void {
  const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
  document.body.innerHTML = /<body>([\s\S]*)<\/body>/.exec(html)![1]!.replace(/<script[\s\S]*?<\/script>/g, "");
}
