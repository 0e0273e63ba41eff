// The one module that talks to the host. Commands travel as POSTs to ipc://localhost/<name>;
// a failed command answers a non-200 status whose body is its one error text.

import type {
  ArgList,
  BytesCommand,
  CommandAnswer,
  CommandAnswering,
  CommandArgs,
  DialogFilter,
  JsonCommand,
  ShellAnswer,
  ShellArgs,
  ShellOpName,
} from "./commands";

interface HostGlobals {
  mediaBase: string;
  emit(name: string, payload: unknown): void;
  listen(name: string, cb: (payload: unknown) => void): () => void;
  requestClose(): boolean;
}

declare global {
  interface Window {
    __vmHost?: HostGlobals;
  }
}

const IPC = "ipc://localhost/";

export type { DialogFilter, DraftEntry, Encoders, FfmpegResult, FileInfo, HttpResult } from "./commands";

/** A rejected host call: `message` is the host's one error text, unchanged. */
export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "HostError";
  }
}

/** Where a command is posted; a worker that calls the host posts there too. */
export function commandUrl(name: string): string {
  return IPC + encodeURIComponent(name);
}

async function post(name: string, body: BodyInit, headers: Record<string, string>): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(commandUrl(name), { method: "POST", body, headers });
  } catch (e) {
    // No host behind the page (a plain browser): say so in one text like any other failure.
    throw new HostError(`host unavailable: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (res.status !== 200) throw new HostError(await res.text());
  return res;
}

/**
 * An answer's bytes, gathered piece by piece into one buffer sized from its Content-Length.
 * WebKitGTK's own `arrayBuffer()` of a large answer costs several times its transfer (17 s for
 * 300 MiB against 2.5 s read this way); `json()` about twice.
 */
export async function answerBytes(res: Response): Promise<ArrayBuffer> {
  if (!res.body) return res.arrayBuffer();
  const declared = Number(res.headers.get("Content-Length") ?? "");
  let out = new Uint8Array(Number.isSafeInteger(declared) && declared > 0 ? declared : 0);
  let at = 0;
  const reader = res.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    // Without a length, or beyond it, the buffer doubles: each byte is still copied a bounded
    // number of times.
    if (at + value.length > out.length) {
      const bigger = new Uint8Array(Math.max(2 * out.length, at + value.length, 64 * 1024));
      bigger.set(out.subarray(0, at));
      out = bigger;
    }
    out.set(value, at);
    at += value.length;
  }
  return at === out.length ? out.buffer : out.buffer.slice(0, at);
}

async function answerJson(res: Response): Promise<unknown> {
  return JSON.parse(new TextDecoder().decode(await answerBytes(res)));
}

async function call(name: string, args: unknown): Promise<unknown> {
  const res = await post(name, JSON.stringify(args ?? {}), { "Content-Type": "application/json" });
  const type = res.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) return answerBytes(res);
  return answerJson(res);
}

/**
 * Calls a host command with named arguments; resolves to its JSON answer. The name, the
 * arguments and the answer are typed from the command list (./commands). A caller may also
 * name the answer type it wants (`invoke<FileInfo>("file_info", ...)`), which must fit the
 * command's answer.
 */
export function invoke<K extends JsonCommand>(name: K, ...args: ArgList<CommandArgs<K>>): Promise<CommandAnswer<K>>;
export function invoke<T = never>(
  name: [T] extends [never] ? never : CommandAnswering<T>,
  args?: Record<string, unknown>,
): Promise<T>;
export function invoke(name: string, args?: unknown): Promise<unknown> {
  return call(name, args);
}

/**
 * Calls a host name without any checking: only for the end-to-end checks that send what the
 * page never would (unknown names, wrong types) to prove the host refuses it.
 */
export function invokeUnchecked(name: string, args?: unknown): Promise<unknown> {
  return call(name, args);
}

/** Calls a command whose answer is raw bytes (`read_file`, `decode_pcm`). */
export async function invokeBytes<K extends BytesCommand>(name: K, args: CommandArgs<K>): Promise<ArrayBuffer> {
  const res = await post(name, JSON.stringify(args), { "Content-Type": "application/json" });
  return answerBytes(res);
}

/** Calls a command with raw bytes as its payload (`write_file`). */
export async function invokeRaw<T = unknown>(
  name: string,
  bytes: BodyInit,
  headers: Record<string, string> = {},
): Promise<T> {
  // WebKitGTK cannot hand a Blob-backed body to the host (its read crashes the process): send
  // the bytes themselves.
  const body = bytes instanceof Blob ? await bytes.arrayBuffer() : bytes;
  const res = await post(name, body, { ...headers, "Content-Type": "application/octet-stream" });
  return (await answerJson(res)) as T;
}

/** Writes bytes to a file through `write_file`. */
export function writeFileBytes(path: string, bytes: BodyInit): Promise<null> {
  return invokeRaw<null>("write_file", bytes, { "x-path": encodeURIComponent(path) });
}

/** Subscribes to a host event; returns the unsubscribe function. */
export function listen<T = unknown>(name: string, cb: (payload: T) => void): () => void {
  const host = window.__vmHost;
  if (!host) return () => {};
  return host.listen(name, cb as (payload: unknown) => void);
}

/** Address under which the media elements load a local file. */
export function localFileUrl(path: string): string {
  const base = window.__vmHost?.mediaBase ?? "";
  const encoded = path
    .split("/")
    .map((part) => encodeURIComponent(part))
    .join("/");
  return base + (encoded.startsWith("/") ? encoded : "/" + encoded);
}

function shell<K extends ShellOpName>(op: K, ...args: ArgList<ShellArgs<K>>): Promise<ShellAnswer<K>> {
  return call("shell." + op, args[0] ?? {}) as Promise<ShellAnswer<K>>;
}

export interface CloseRequestEvent {
  preventDefault(): void;
}

/** The page's window, as far as the page may touch it. */
export const currentWindow = {
  close: () => shell("window.close"),
  destroy: () => shell("window.destroy"),
  maximize: () => shell("window.maximize"),
  unmaximize: () => shell("window.unmaximize"),
  toggleMaximize: () => shell("window.toggleMaximize"),
  minimize: () => shell("window.minimize"),
  setFullscreen: (fullscreen: boolean) => shell("window.setFullscreen", { fullscreen }),
  startDragging: () => shell("window.startDragging"),
  isMaximized: () => shell("window.isMaximized"),
  isFullscreen: () => shell("window.isFullscreen"),
  innerSize: () => shell("window.innerSize"),
  onResized(cb: (size: { width: number; height: number }) => void): () => void {
    return listen("resize", cb);
  },
  /**
   * The handler decides: unless it calls preventDefault (possibly after awaiting something),
   * the window is destroyed once it returns.
   */
  onCloseRequested(handler: (ev: CloseRequestEvent) => void | Promise<void>): () => void {
    return listen("close-request", async () => {
      let prevented = false;
      await handler({ preventDefault: () => void (prevented = true) });
      if (!prevented) await currentWindow.destroy();
    });
  },
  onFileDrop(cb: (drop: { paths: string[]; position: { x: number; y: number } }) => void): () => void {
    return listen("file-drop", cb);
  },
};

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** Open dialog: a path, a list of paths with `multiple`, or null when cancelled. */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | null>;
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shell("dialog.open", { ...options });
}

/** Save dialog with overwrite confirmation; null when cancelled. */
export function saveDialog(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}): Promise<string | null> {
  return shell("dialog.save", { ...options });
}

/** Yes/no question. */
export function askDialog(
  message: string,
  options: { title?: string; okLabel?: string; cancelLabel?: string; kind?: "warning" } = {},
): Promise<boolean> {
  return shell("dialog.ask", { message, ...options });
}

export function messageDialog(message: string, options: { title?: string; okLabel?: string } = {}): Promise<null> {
  return shell("dialog.message", { message, ...options });
}

/** The user's Videos folder. */
export function videoDir(): Promise<string> {
  return shell("path.videoDir");
}
