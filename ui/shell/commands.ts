// The host's commands and shell operations as the page calls them: one list, mirroring the
// host's command table (host/app/dispatch.cpp), with each call's named arguments and answer.
// `pool` marks the commands whose body runs on the host's worker threads.

/** `file_info`: a path that names nothing gives false, 0, 0; a look the system refuses is an error. */
export type FileInfo = {
  exists: boolean;
  size: number;
  mtime_ms: number;
  /** The file's identity ("dev:ino"), the same under every name of it; absent when missing. */
  id?: string;
};

/** One draft folder as `list_drafts` answers it; `json` null: its draft.json cannot be read. */
export type DraftEntry = {
  dir: string;
  json: string | null;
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
export interface Entry<A, R> {
  readonly pool: boolean;
  readonly __args?: A;
  readonly __answer?: R;
}

type NoArgs = Record<string, never>;
/** An answer of raw bytes (`read_file`, `decode_pcm`), read with `invokeBytes`. */
export type BytesAnswer = ArrayBuffer;

function entry<A, R>(pool = false): Entry<A, R> {
  return { pool };
}

export const commands = {
  selftest_config: entry<NoArgs, string | null>(),
  exit_app: entry<{ code: number }, null>(),
  app_data_dir: entry<NoArgs, string>(),
  drafts_root: entry<NoArgs, string>(),
  make_temp_dir: entry<NoArgs, string>(true),
  remove_temp_dir: entry<{ path: string }, null>(true),
  list_drafts: entry<NoArgs, DraftEntry[]>(true),
  /** With `draft`: the copy's own draft.json; the copy then has no cloud.json. */
  copy_draft: entry<{ src: string; dst: string; draft?: string }, null>(true),
  remove_draft: entry<{ dir: string }, null>(true),
  copy_in_drafts: entry<{ src: string; dst: string }, null>(true),
  remove_in_drafts: entry<{ path: string }, null>(true),
  read_file: entry<{ path: string }, BytesAnswer>(true),
  read_text: entry<{ path: string }, string>(true),
  /** Raw bytes with the path in `x-path`: call it through `writeFileBytes`. */
  write_file: entry<never, null>(true),
  /**
   * `note`: a file made in a user's folder, noted in the data folder before it has a name there
   * (an export's part until the page clears its note; a user's file until it is in place).
   */
  write_text: entry<{ path: string; note?: boolean; content: string }, null>(true),
  write_text_atomic: entry<{ path: string; content: string }, null>(true),
  file_info: entry<{ path: string }, FileInfo>(true),
  make_dir: entry<{ path: string }, null>(true),
  remove_empty_dir: entry<{ path: string }, null>(true),
  remove_file: entry<{ path: string }, null>(true),
  rename_file: entry<{ from: string; to: string }, null>(true),
  reveal_file: entry<{ path: string }, null>(),
  file_md5: entry<{ path: string }, string>(true),
  probe: entry<{ path: string }, string>(true),
  encoders: entry<NoArgs, Encoders>(true),
  run_ffmpeg: entry<{ args: string[] }, FfmpegResult>(true),
  cancel_ffmpeg: entry<NoArgs, null>(),
  waveform: entry<{ path: string; out: string }, number>(true),
  decode_pcm: entry<{ path: string; start: number; duration: number }, BytesAnswer>(true),
  http_get_text: entry<{ url: string }, string>(true),
  http_get_file: entry<{ id: string; url: string; out: string; max?: number | null }, null>(true),
  http_put_file: entry<{ id: string; url: string; headers: Record<string, string>; path: string }, HttpResult>(true),
  cancel_transfer: entry<{ id: string }, null>(),
  api_base: entry<NoArgs, string>(),
  auth_load: entry<NoArgs, string | null>(true),
  auth_save: entry<{ content?: string | null }, null>(true),
  open_icp_query: entry<NoArgs, null>(),
} as const;

/** The shell's own operations, called as `shell.<name>`; the host decodes them as strictly. */
export const shellOps = {
  "window.close": entry<NoArgs, null>(),
  "window.destroy": entry<NoArgs, null>(),
  "window.maximize": entry<NoArgs, null>(),
  "window.unmaximize": entry<NoArgs, null>(),
  "window.toggleMaximize": entry<NoArgs, null>(),
  "window.minimize": entry<NoArgs, null>(),
  "window.setFullscreen": entry<{ fullscreen: boolean }, null>(),
  "window.startDragging": entry<NoArgs, null>(),
  "window.isMaximized": entry<NoArgs, boolean>(),
  "window.isFullscreen": entry<NoArgs, boolean>(),
  "window.innerSize": entry<NoArgs, { width: number; height: number }>(),
  "path.videoDir": entry<NoArgs, string>(),
  "dialog.open": entry<
    { title?: string; directory?: boolean; multiple?: boolean; filters?: DialogFilter[]; defaultPath?: string },
    string | string[] | null
  >(),
  "dialog.save": entry<{ title?: string; defaultPath?: string; filters?: DialogFilter[] }, string | null>(),
  "dialog.ask": entry<{ message: string; title?: string; okLabel?: string; cancelLabel?: string; kind?: "warning" }, boolean>(),
  "dialog.message": entry<{ message: string; title?: string; okLabel?: string }, null>(),
} as const;

export type CommandName = keyof typeof commands;
export type ShellOpName = keyof typeof shellOps;

type ArgsIn<S> = S extends Entry<infer A, unknown> ? A : never;
type AnswerIn<S> = S extends Entry<unknown, infer R> ? R : never;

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
