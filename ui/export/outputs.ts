// Where the export's files go. A file is made under a temporary name in its own folder and takes
// its real name only when complete, so a cancelled, failed or disk-full run never leaves a
// truncated file there; and no output may be one of the files the export reads.
import { invoke } from "../shell/bridge";
import { isWindows } from "../shell/platformLayer";
import type { ExportJob } from "./job";

interface FileInfo {
  exists: boolean;
  size: number;
  mtime_ms: number;
}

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
 * Fails when `out` is one of `inputs`, however it is spelled. The host answers no resolved path,
 * so a name reached through a linked folder or a second hard link is recognised by what the file
 * system says of it: an existing output of the same size and modification time, to the
 * millisecond, as an input is taken for that input.
 */
export async function refuseOverInputs(out: string, inputs: readonly string[]): Promise<void> {
  const target = plainPath(out);
  if (inputs.some((p) => plainPath(p) === target)) throw new Error(overInputMessage(out));
  const info = await invoke<FileInfo>("file_info", { path: out });
  if (!info.exists) return;
  for (const p of new Set(inputs)) {
    const other = await invoke<FileInfo>("file_info", { path: p });
    if (other.exists && other.size === info.size && other.mtime_ms === info.mtime_ms) {
      throw new Error(overInputMessage(out));
    }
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

/**
 * Runs `make` on a temporary name for `out` and renames it to `out` when `done` says the result
 * is complete; otherwise, and when `make` fails, the temporary file is removed.
 */
export async function writeThenRename<T>(out: string, make: (part: string) => Promise<T>, done: (r: T) => boolean): Promise<T> {
  const part = partPath(out);
  const drop = () => invoke("remove_file", { path: part }).catch(() => undefined);
  let result: T;
  try {
    result = await make(part);
  } catch (e) {
    await drop();
    throw e;
  }
  if (!done(result)) {
    await drop();
    return result;
  }
  try {
    await invoke("rename_file", { from: part, to: out });
  } catch (e) {
    await drop();
    throw e;
  }
  return result;
}
