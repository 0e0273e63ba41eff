// The one module that talks to the host. Commands travel as POSTs to ipc://localhost/<name>;
// a failed command answers a non-200 status whose body is its one error text.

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

/** A rejected host call: `message` is the host's one error text, unchanged. */
export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "HostError";
  }
}

async function post(name: string, body: BodyInit, headers: Record<string, string>): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(IPC + encodeURIComponent(name), { method: "POST", body, headers });
  } catch (e) {
    // No host behind the page (a plain browser): say so in one text like any other failure.
    throw new HostError(`host unavailable: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (res.status !== 200) throw new HostError(await res.text());
  return res;
}

/** Calls a host command with named arguments; resolves to its JSON answer. */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const res = await post(name, JSON.stringify(args), { "Content-Type": "application/json" });
  const type = res.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) return (await res.arrayBuffer()) as T;
  return (await res.json()) as T;
}

/** Calls a command whose answer is raw bytes (`read_file`, `decode_pcm`). */
export async function invokeBytes(name: string, args: Record<string, unknown> = {}): Promise<ArrayBuffer> {
  const res = await post(name, JSON.stringify(args), { "Content-Type": "application/json" });
  return res.arrayBuffer();
}

/** Calls a command with raw bytes as its payload (`write_file`). */
export async function invokeRaw<T = unknown>(
  name: string,
  bytes: BodyInit,
  headers: Record<string, string> = {},
): Promise<T> {
  const res = await post(name, bytes, { ...headers, "Content-Type": "application/octet-stream" });
  return (await res.json()) as T;
}

/**
 * Writes bytes to a file through `write_file`. A Blob goes as its bytes: WebKitGTK's custom
 * scheme crashes the host process when it reads a Blob request body.
 */
export async function writeFileBytes(path: string, bytes: BodyInit): Promise<null> {
  const body = bytes instanceof Blob ? await bytes.arrayBuffer() : bytes;
  return invokeRaw<null>("write_file", body, { "x-path": encodeURIComponent(path) });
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

function shell<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>("shell." + op, args);
}

export interface CloseRequestEvent {
  preventDefault(): void;
}

/** The page's window, as far as the page may touch it. */
export const currentWindow = {
  close: () => shell<null>("window.close"),
  destroy: () => shell<null>("window.destroy"),
  maximize: () => shell<null>("window.maximize"),
  unmaximize: () => shell<null>("window.unmaximize"),
  toggleMaximize: () => shell<null>("window.toggleMaximize"),
  minimize: () => shell<null>("window.minimize"),
  setFullscreen: (fullscreen: boolean) => shell<null>("window.setFullscreen", { fullscreen }),
  startDragging: () => shell<null>("window.startDragging"),
  isMaximized: () => shell<boolean>("window.isMaximized"),
  isFullscreen: () => shell<boolean>("window.isFullscreen"),
  innerSize: () => shell<{ width: number; height: number }>("window.innerSize"),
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

export interface DialogFilter {
  name: string;
  extensions: string[];
}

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
  return shell<string>("path.videoDir");
}
