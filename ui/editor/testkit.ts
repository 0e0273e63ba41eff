/// <reference types="node" />
// For editor tests in Node: the host's commands carried out over real files under a fresh
// folder, reached through the page's own bridge (its POSTs to ipc://localhost/...), with real
// ffprobe for probes. The answers of a chooser, an MD5 run or a file's read can be held back
// until the test lets them go, as a slow disk or a user who leaves a chooser open does.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

type Args = Record<string, unknown>;

/**
 * One answer held back: `release` lets it go, with `value` when given (a chooser's pick), and
 * resolves once the page has read it and done what it does at once with it (up to its next wait
 * on the host), so that a test can tell what the answer led to.
 */
export interface HeldAnswer {
  name: string;
  args: Args;
  release(value?: unknown): Promise<void>;
}

export interface FileHost {
  /** The fresh folder all files of the test live in. */
  root: string;
  /** Commands asked, by name and path, in order. */
  calls: string[];
  /** Answers held now, in the order asked. */
  held: HeldAnswer[];
  /** Holds the answer of the next command of this name (a shell dialog: "shell.dialog.open"). */
  holdNext(name: string): void;
  /** What a chooser answers when it is not held, or is released without a value. */
  pick: unknown;
  /** The answer of a question (shell.dialog.ask). */
  yes: boolean;
}

function answer(value: unknown, onRead?: () => void): Response {
  if (value instanceof Uint8Array) return new Response(value as Uint8Array<ArrayBuffer>, { status: 200, headers: { "Content-Type": "application/octet-stream" } });
  const bytes = new TextEncoder().encode(JSON.stringify(value ?? null));
  const body = new ReadableStream<Uint8Array>({
    pull(c) {
      c.enqueue(bytes);
      c.close();
      onRead?.();
    },
  });
  return new Response(body, { status: 200, headers: { "Content-Type": "application/json" } });
}

/** After the page's steps that follow at once (promise callbacks), and a turn of the loop more. */
const afterSteps = () => new Promise<void>((r) => setTimeout(() => setTimeout(r, 0), 0));

function fileInfo(path: string): unknown {
  try {
    const s = statSync(path);
    return { exists: true, size: s.size, mtime_ms: Math.floor(s.mtimeMs), id: `${s.dev}:${s.ino}` };
  } catch {
    return { exists: false, size: 0, mtime_ms: 0 };
  }
}

function run(name: string, args: Args, body: Uint8Array | null, headers: Headers, h: FileHost): unknown {
  const path = String(args.path ?? "");
  switch (name) {
    case "file_info":
      return fileInfo(path);
    case "read_text":
      return readFileSync(path, "utf8");
    case "read_file":
      return new Uint8Array(readFileSync(path));
    case "write_text":
      writeFileSync(path, String(args.content));
      return null;
    case "write_text_atomic":
      // As the host: the folders above it are made when missing.
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path + ".tmp", String(args.content));
      writeFileSync(path, readFileSync(path + ".tmp"));
      rmSync(path + ".tmp");
      return null;
    case "write_file": {
      const to = decodeURIComponent(headers.get("x-path") ?? "");
      mkdirSync(dirname(to), { recursive: true });
      writeFileSync(to, body ?? new Uint8Array());
      return null;
    }
    case "file_md5":
      return createHash("md5").update(readFileSync(path)).digest("hex");
    case "probe":
      return execFileSync("ffprobe", ["-v", "error", "-show_format", "-show_streams", "-of", "json", path], { encoding: "utf8" });
    case "remove_draft":
      rmSync(String(args.dir), { recursive: true, force: true });
      return null;
    case "shell.window.isMaximized":
      return true;
    case "shell.window.isFullscreen":
      return false;
    case "shell.window.maximize":
    case "shell.window.unmaximize":
    case "shell.window.setFullscreen":
      return null;
    case "shell.dialog.open":
    case "shell.dialog.save":
      return h.pick;
    case "shell.dialog.ask":
      return h.yes;
    default:
      throw new Error(`unexpected command ${name}`);
  }
}

/** Points the page's host calls at real files under a fresh folder; undo with `vi.unstubAllGlobals`. */
export function useFileHost(stub: (name: string, value: unknown) => void): FileHost {
  const holds = new Set<string>();
  const h: FileHost = {
    root: mkdtempSync(join(tmpdir(), "vm-editor-test-")),
    calls: [],
    held: [],
    holdNext: (name) => void holds.add(name),
    pick: null,
    yes: true,
  };
  const fetchHost = async (input: string | URL | Request, init?: RequestInit): Promise<Response> => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith("ipc://localhost/")) throw new Error(`not a host call: ${url}`);
    const name = decodeURIComponent(url.slice("ipc://localhost/".length));
    const headers = new Headers(init?.headers);
    const raw = headers.get("Content-Type") === "application/octet-stream";
    const args: Args = raw ? {} : JSON.parse(String(init?.body ?? "{}"));
    const body = raw ? new Uint8Array(await new Response(init?.body ?? null).arrayBuffer()) : null;
    h.calls.push(`${name} ${String(args.path ?? args.dir ?? headers.get("x-path") ?? "")}`.trim());
    let onRead: (() => void) | undefined;
    if (holds.delete(name)) {
      // Carried out when let go, as a chooser answers when the user presses 打开.
      const given = await new Promise<{ value?: unknown }>((resolve) =>
        h.held.push({
          name,
          args,
          release: (value) =>
            new Promise<void>((read) => {
              onRead = () => void afterSteps().then(read);
              resolve({ value });
            }),
        }),
      );
      if (given.value !== undefined) return answer(given.value, onRead);
    }
    try {
      return answer(run(name, args, body, headers, h), onRead);
    } catch (e) {
      return new Response(e instanceof Error ? e.message : String(e), { status: 500 });
    }
  };
  stub("fetch", fetchHost);
  return h;
}

/** A draft folder with its draft.json, as the home page lists it. */
export function writeDraftFolder(root: string, id: string, draft: object): string {
  const dir = join(root, "drafts", id);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "draft.json"), JSON.stringify(draft));
  return dir;
}

/** The draft.json of a folder as it is on disk now, or null when there is none. */
export function draftOnDisk(dir: string): Record<string, unknown> | null {
  const path = join(dir, "draft.json");
  return existsSync(path) ? (JSON.parse(readFileSync(path, "utf8")) as Record<string, unknown>) : null;
}
