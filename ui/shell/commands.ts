// The host's commands and shell operations as the page calls them: one list, mirroring the
// host's command table (host/app/dispatch.cpp), with each call's named arguments and answer.
// `pool` marks the commands whose body runs on the host's worker threads.

/** `file_info`: a path that cannot be examined gives false, 0, 0. */
export type FileInfo = {
  exists: boolean;
  size: number;
  mtime_ms: number;
};

/** One draft folder as `list_drafts` answers it. */
export type DraftEntry = {
  dir: string;
  json: string;
  mtime_ms: number;
  cloud: string | null;
  trash: string | null;
};

/** `run_ffmpeg`: `code` is -1 when a signal ended ffmpeg. */
export type FfmpegResult = {
  code: number;
  stderr_tail: string;
};

export type Encoders = {
  h264: string;
  h264_hw: string;
  hevc: string;
  aac: string;
};

/** `http_put_file`: any answer of the server, unjudged. */
export type HttpResult = {
  status: number;
  body: string;
};

export type DialogFilter = {
  name: string;
  extensions: string[];
};

// Records are type aliases, not interfaces, so that a caller may also read one as a plain
// record (`invoke<Record<string, string>>("encoders")`).

/** The type-only part of one entry: never present at run time. */
export interface Spec<A, R> {
  readonly pool: boolean;
  readonly __args?: A;
  readonly __answer?: R;
}

type NoArgs = Record<string, never>;
/** An answer of raw bytes (`read_file`, `decode_pcm`), read with `invokeBytes`. */
export type BytesAnswer = ArrayBuffer;

function spec<A, R>(pool = false): Spec<A, R> {
  return { pool };
}

export const commands = {
  selftest_config: spec<NoArgs, string | null>(),
  exit_app: spec<{ code: number }, null>(),
  app_data_dir: spec<NoArgs, string>(),
  drafts_root: spec<NoArgs, string>(),
  make_temp_dir: spec<NoArgs, string>(),
  remove_temp_dir: spec<{ path: string }, null>(),
  list_drafts: spec<NoArgs, DraftEntry[]>(),
  copy_draft: spec<{ src: string; dst: string }, null>(),
  remove_draft: spec<{ dir: string }, null>(),
  copy_in_drafts: spec<{ src: string; dst: string }, null>(),
  remove_in_drafts: spec<{ path: string }, null>(),
  read_file: spec<{ path: string }, BytesAnswer>(),
  read_text: spec<{ path: string }, string>(),
  /** Raw bytes with the path in `x-path`: call it through `writeFileBytes`. */
  write_file: spec<never, null>(),
  write_text: spec<{ path: string; content: string }, null>(),
  write_text_atomic: spec<{ path: string; content: string }, null>(),
  file_info: spec<{ path: string }, FileInfo>(),
  make_dir: spec<{ path: string }, null>(),
  remove_empty_dir: spec<{ path: string }, null>(),
  remove_file: spec<{ path: string }, null>(),
  reveal_file: spec<{ path: string }, null>(),
  file_md5: spec<{ path: string }, string>(true),
  probe: spec<{ path: string }, string>(),
  encoders: spec<NoArgs, Encoders>(),
  run_ffmpeg: spec<{ args: string[] }, FfmpegResult>(true),
  cancel_ffmpeg: spec<NoArgs, null>(),
  waveform: spec<{ path: string; out: string }, number>(true),
  decode_pcm: spec<{ path: string; start: number; duration: number }, BytesAnswer>(true),
  http_get_text: spec<{ url: string }, string>(true),
  http_get_file: spec<{ id: string; url: string; out: string }, null>(true),
  http_put_file: spec<{ id: string; url: string; headers: Record<string, string>; path: string }, HttpResult>(true),
  cancel_transfer: spec<{ id: string }, null>(),
  api_base: spec<NoArgs, string>(),
  auth_load: spec<NoArgs, string | null>(),
  auth_save: spec<{ content?: string | null }, null>(),
  open_icp_query: spec<NoArgs, null>(),
} as const;

/** The shell's own operations, called as `shell.<name>`; the host decodes them as strictly. */
export const shellOps = {
  "window.close": spec<NoArgs, null>(),
  "window.destroy": spec<NoArgs, null>(),
  "window.maximize": spec<NoArgs, null>(),
  "window.unmaximize": spec<NoArgs, null>(),
  "window.toggleMaximize": spec<NoArgs, null>(),
  "window.minimize": spec<NoArgs, null>(),
  "window.setFullscreen": spec<{ fullscreen: boolean }, null>(),
  "window.startDragging": spec<NoArgs, null>(),
  "window.isMaximized": spec<NoArgs, boolean>(),
  "window.isFullscreen": spec<NoArgs, boolean>(),
  "window.innerSize": spec<NoArgs, { width: number; height: number }>(),
  "path.videoDir": spec<NoArgs, string>(),
  "dialog.open": spec<
    { title?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[]; defaultPath?: string },
    string | string[] | null
  >(),
  "dialog.save": spec<{ title?: string; defaultPath?: string; filters?: DialogFilter[] }, string | null>(),
  "dialog.ask": spec<{ message: string; title?: string; okLabel?: string; cancelLabel?: string }, boolean>(),
  "dialog.message": spec<{ message: string; title?: string; okLabel?: string }, null>(),
} as const;

export type CommandName = keyof typeof commands;
export type ShellOpName = keyof typeof shellOps;

type ArgsIn<S> = S extends Spec<infer A, unknown> ? A : never;
type AnswerIn<S> = S extends Spec<unknown, infer R> ? R : never;

export type CommandArgs<K extends CommandName> = ArgsIn<(typeof commands)[K]>;
export type CommandAnswer<K extends CommandName> = AnswerIn<(typeof commands)[K]>;
export type ShellArgs<K extends ShellOpName> = ArgsIn<(typeof shellOps)[K]>;
export type ShellAnswer<K extends ShellOpName> = AnswerIn<(typeof shellOps)[K]>;

/** Commands answered with JSON (everything but the raw-byte ones). */
export type JsonCommand = {
  [K in CommandName]: CommandAnswer<K> extends BytesAnswer ? never : K;
}[CommandName];
export type BytesCommand = Exclude<{ [K in CommandName]: CommandAnswer<K> extends BytesAnswer ? K : never }[CommandName], "write_file">;

/** Commands whose answer fits the type a caller names: `invoke<FileInfo>("file_info", ...)`. */
export type CommandAnswering<T> = {
  [K in JsonCommand]: [CommandAnswer<K>] extends [T] ? K : [T] extends [CommandAnswer<K>] ? K : never;
}[JsonCommand];

/** The argument list of a call: optional when the command takes no required key. */
export type ArgList<A> = [A] extends [never] ? [] : Record<string, never> extends A ? [args?: A] : [args: A];
