// Where the export's files go. A file is made under a temporary name in its own folder and takes
// its real name only when complete (in a run, only when the run ends without a cancel), so a
// cancelled, failed or disk-full run never leaves a truncated file there nor replaces one; and no
// output may be one of the files the export reads.
import { invoke, writeFileBytes } from "../shell/bridge";
import { isWindows, joinPath } from "../shell/platformLayer";
import type { FileInfo } from "../shell/commands";
import type { ExportJob } from "./job";

export function overInputMessage(path: string): string {
  return `导出的文件不能覆盖导出要用的文件：${path}`;
}

/** Every file an export reads: the draft's materials, the sound sources, the cover picture. */
export function exportInputs(job: ExportJob): string[] {
  const paths = [
    ...(job.materialPaths ?? []),
    ...job.visuals.map((v) => v.path),
    ...job.audios.map((a) => a.path),
    ...(job.intro ? [job.intro.path] : []),
  ];
  return [...new Set(paths)];
}

/** The files ffmpeg reads for a job: the pictures and sounds on the timeline and the cover opening. */
export function readFiles(job: ExportJob): string[] {
  return [...new Set([...job.visuals.map((v) => v.path), ...job.audios.map((a) => a.path), ...(job.intro ? [job.intro.path] : [])])];
}

/** The files a run reads as they were when it began: size, time and identity of each. */
export type SourceStates = ReadonlyMap<string, FileInfo>;

/** How `paths` are now, a few looks at a time; a file that is not there (or not to be looked at) is left out. */
export async function sourceStates(paths: readonly string[]): Promise<Map<string, FileInfo>> {
  const states = new Map<string, FileInfo>();
  for (let i = 0; i < paths.length; i += 8) {
    await Promise.all(
      paths.slice(i, i + 8).map(async (path) => {
        const info = await within(invoke<FileInfo>("file_info", { path })).catch(() => null);
        if (info?.exists) states.set(path, info);
      }),
    );
  }
  return states;
}

/**
 * The first file that is no longer what it was when the run began (another size, time or file:
 * cut short by a copy over it, replaced, still being downloaded), or null. A file gone since is
 * the run's own to tell: ffmpeg had it open, or says it could not.
 */
export async function changedSince(before: SourceStates): Promise<string | null> {
  const now = await sourceStates([...before.keys()]);
  for (const [path, was] of before) {
    const is = now.get(path);
    if (!is) continue;
    if (is.size !== was.size || is.mtime_ms !== was.mtime_ms || (is.id !== undefined && was.id !== undefined && is.id !== was.id)) return path;
  }
  return null;
}

/** A path with `//`, `/./` and `/../` taken out, as the file system reads it short of links. */
export function plainPath(path: string): string {
  const p = isWindows ? path.replaceAll("\\", "/") : path;
  const absolute = p.startsWith("/");
  const parts: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === ".." && parts.length > 0 && parts.at(-1) !== "..") parts.pop();
    else if (part !== ".." || !absolute) parts.push(part);
  }
  const out = (absolute ? "/" : "") + parts.join("/");
  return isWindows ? out.toLowerCase() : out;
}

/**
 * Fails when `out` is one of `inputs`, however it is spelled: the same text once `//`, `./` and
 * `..` are taken out, or the same file to the file system (its device and inode), which also
 * catches linked folders and second hard links.
 */
export async function refuseOverInputs(out: string, inputs: readonly string[]): Promise<void> {
  const target = plainPath(out);
  if (inputs.some((p) => plainPath(p) === target)) throw new Error(overInputMessage(out));
  const info = await invoke<FileInfo>("file_info", { path: out });
  if (!info.exists) return;
  for (const p of new Set(inputs)) {
    const other = await invoke<FileInfo>("file_info", { path: p });
    if (!other.exists) continue;
    const same = info.id && other.id
      ? info.id === other.id
      : other.size === info.size && other.mtime_ms === info.mtime_ms;
    if (same) throw new Error(overInputMessage(out));
  }
}

let partSeq = 0;

/**
 * The temporary name of an output, in the output's own folder (so the rename stays on one file
 * system) and hidden there; the extension stays last, for ffmpeg chooses the format by it.
 */
export function partPath(out: string): string {
  const cut = Math.max(out.lastIndexOf("/"), isWindows ? out.lastIndexOf("\\") : -1);
  const dir = out.slice(0, cut + 1);
  const name = out.slice(cut + 1);
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  return `${dir}.${stem}.${Date.now()}-${++partSeq}.part${ext}`;
}

/** Host calls of the clean-up; a host that stops answering must not hold the run forever. */
function within<T>(p: Promise<T>, ms = 30_000): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error("主程序没有回应")), ms);
    p.then(
      (v) => (clearTimeout(t), resolve(v)),
      (e) => (clearTimeout(t), reject(e)),
    );
  });
}

const removePart = (part: string) => within(invoke("remove_file", { path: part })).then(
  () => forgetPart(part),
  () => undefined,
);

let notes: Promise<string> | undefined;

/** Where the temporary names of unfinished outputs are noted: the data folder's `exporting`. */
function notesDir(): Promise<string> {
  if (!notes) {
    notes = invoke<string>("app_data_dir").then((dir) => joinPath(dir, "exporting"));
    notes.catch(() => (notes = undefined)); // asked again next time
  }
  return notes;
}

function noteOf(part: string): Promise<string> | null {
  const token = /\.(\d+-\d+)\.part(\.[^./\\]*)?$/.exec(part)?.[1];
  if (!token) return null;
  return notesDir().then((dir) => joinPath(dir, token));
}

/** The identity ("device:inode") of what is at `path` now, or "" when there is nothing. */
async function identityOf(path: string): Promise<string> {
  const info = await within(invoke<FileInfo>("file_info", { path }));
  return info.exists ? (info.id ?? "") : "";
}

/**
 * Makes an output's temporary file with `content`. It lies in the user's own folder, where nothing
 * may be judged by its name alone: the host notes it with its identity in the data folder before
 * it has a name there (`note`), so a run killed at any moment leaves a note of every such file it
 * made, and the next start removes each only while it is still that one. ffmpeg writes into the
 * file that is there (an empty one made for it), which keeps its identity. A note that cannot be
 * written (a full data folder) only costs that clean-up, not the export.
 */
async function makePart(part: string, content: string): Promise<void> {
  await within(invoke("write_text", { path: part, note: true, content }));
}

/** `folder` and the folders above it that do not exist yet, the deepest first. */
export async function missingFolders(folder: string): Promise<string[]> {
  const out: string[] = [];
  let f = folder.replace(/[\\/]+$/, "");
  while (f !== "" && out.length < 64 && !(await within(invoke<FileInfo>("file_info", { path: f }))).exists) {
    out.push(f);
    const cut = Math.max(f.lastIndexOf("/"), isWindows ? f.lastIndexOf("\\") : -1);
    if (cut <= 0) break;
    f = f.slice(0, cut);
  }
  return out;
}

/** The folders an export run made for its outputs. */
export interface MadeFolders {
  /** Removes those left empty, the deepest first; one that holds anything stays. */
  drop(): Promise<void>;
  /** The run has ended: its folders are the user's now. */
  forget(): Promise<void>;
}

/**
 * Makes `folder` and those above it that are missing, and notes them with their identities
 * while the run goes on: a run killed before any output took its name leaves them empty, and the
 * next start removes them (only while each is still the folder made here, and empty).
 */
export async function makeOutputFolder(folder: string): Promise<MadeFolders> {
  const made = await missingFolders(folder);
  await within(invoke("make_dir", { path: folder }));
  let note: string | null = null;
  if (made.length > 0) {
    try {
      const ids = await Promise.all(made.map((f) => identityOf(f)));
      note = joinPath(await notesDir(), `folders-${Date.now()}-${++partSeq}`);
      const folders = made.map((path, i) => ({ path, id: ids[i] })).filter((f) => f.id !== "");
      await within(invoke("write_text_atomic", { path: note, content: JSON.stringify({ folders }) }));
    } catch {
      // As for an output's note: only the clean-up after a kill is lost.
      note = null;
    }
  }
  const forget = async () => {
    if (note) await within(invoke("remove_file", { path: note })).catch(() => undefined);
    note = null;
  };
  return {
    async drop() {
      for (const f of made) await invoke("remove_empty_dir", { path: f }).catch(() => undefined);
      await forget();
    },
    forget,
  };
}

async function forgetPart(part: string): Promise<void> {
  try {
    const note = await noteOf(part);
    if (note) await within(invoke("remove_file", { path: note }));
  } catch {
    // A note left behind names a file that is gone or has its name: the next start clears it.
  }
}

/**
 * A file the run itself reads and then drops (a picture it must keep as it was when the run
 * began), named `name` in a working folder of the cache's own, which the next start clears after
 * a killed run: nothing of it in the user's folder. Answers its path.
 */
export async function writeScratch(name: string, bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const dir = await within(invoke<string>("make_temp_dir"));
  const path = joinPath(dir, name);
  try {
    await within(writeFileBytes(path, bytes));
  } catch (e) {
    await dropScratch(path);
    throw e;
  }
  return path;
}

export async function dropScratch(path: string): Promise<void> {
  const cut = Math.max(path.lastIndexOf("/"), isWindows ? path.lastIndexOf("\\") : -1);
  await within(invoke("remove_temp_dir", { path: path.slice(0, cut) })).catch(() => undefined);
}

/** Makes a text output under its temporary name, noted before it has that name. */
export async function writeTextPart(part: string, content: string): Promise<void> {
  await makePart(part, content);
}

/**
 * Finished outputs of one run, held under their temporary names until the run ends: a cancelled
 * run removes them, so the folder is left as it was (a file of the same name from before
 * included); any other end puts them in place.
 */
export class Staging {
  private held: Array<{ part: string; out: string }> = [];

  hold(part: string, out: string): void {
    this.held.push({ part, out });
  }

  /**
   * Renames every held file to its name, in the order they were made; each is its own: one that
   * cannot be renamed loses its temporary file and the others still go. Answers the failures.
   */
  async place(): Promise<Array<{ out: string; error: unknown }>> {
    const failed: Array<{ out: string; error: unknown }> = [];
    for (const { part, out } of this.held.splice(0)) {
      try {
        await within(invoke("rename_file", { from: part, to: out }));
        await forgetPart(part);
      } catch (error) {
        failed.push({ out, error });
        await removePart(part);
      }
    }
    return failed;
  }

  async discard(): Promise<void> {
    for (const { part } of this.held.splice(0)) await removePart(part);
  }
}

/**
 * Runs `make` on a temporary name for `out` and, when `done` says the result is complete, renames
 * it to `out`, or hands it to `staging` to be put in place when the run ends. An incomplete result
 * and a failing `make` lose the temporary file. `made`: `make` makes the file itself (as
 * writeTextPart does); else an empty one is made for it first, for ffmpeg to write into.
 */
export async function writeThenRename<T>(
  out: string,
  make: (part: string) => Promise<T>,
  done: (r: T) => boolean,
  staging?: Staging,
  made = false,
): Promise<T> {
  const part = partPath(out);
  if (!made) {
    try {
      await makePart(part, "");
    } catch {
      // ffmpeg makes the file itself then; only the note of it is missing.
    }
  }
  let result: T;
  try {
    result = await make(part);
  } catch (e) {
    await removePart(part);
    throw e;
  }
  if (!done(result)) {
    await removePart(part);
    return result;
  }
  if (staging) {
    staging.hold(part, out);
    return result;
  }
  try {
    await within(invoke("rename_file", { from: part, to: out }));
  } catch (e) {
    await removePart(part);
    throw e;
  }
  await forgetPart(part);
  return result;
}
