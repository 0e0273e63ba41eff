// Why an ffmpeg run of the export failed, as the user reads it: the cause in Chinese first, the
// user's file names rather than the hidden temporary files' paths, and a few of ffmpeg's own
// lines after it for whoever wants them.
import { baseName } from "../model/library";
import { fileNamed, knownCause, messageOf, missingTool, pathsTakenOut, toolMissingText, withoutPaths } from "../shell/reason";

export interface FailureContext {
  /** The output's own path (under its real name, not the temporary one). */
  out?: string;
  /** The files the run reads. */
  inputs?: readonly string[];
}

/** The line a run's tail gets for an output that ffmpeg ended with 0 and that does not read back. */
export const unreadableOutput = "导出的文件读不回来：";
/** The line a run's tail gets for an output shorter than planned, followed by what it holds. */
export const shortOutput = "导出的文件比计划的短：";
/** The line a run's tail gets for a file it reads that changed while it ran, followed by its path. */
export const changedSource = "导出时被改动了：";

const name = (path: string) => baseName(path) || path;

/** Progress and statistics that say nothing about a failure. */
const noise = /^(frame|size|fps|bitrate|out_time|progress|speed)=|\bfps=\s*[\d.]+\s.*\btime=|^\[[^\]]+\] (kb\/s|Qavg|frame [IPB]|mb [IPB]|i[48]c? |ref [PB]|Weighted|coded y|8x8|direct|consecutive|final ratefactor)|^(Stream #|Input #|Output #|Metadata:|Duration:|Side data|Stream mapping|Press \[q\]|cpb:)|^(encoder|handler_name|vendor_id|major_brand|minor_version|compatible_brands|creation_time|title|comment|language)\s*:/i;

/** Lines of ffmpeg that tell something went wrong. */
const telling = /error|fail|invalid|denied|not permitted|no such|read-only|no space|quota|too large|could not|cannot|unable|unknown|not found|refus|signal|incompatible|not supported|unrecognized/i;

/**
 * An output's temporary name (".课 1.1700000000-3.part.mp4") as the user's name ("课 1.mp4"),
 * its folder with it, blanks in either and all.
 */
function partsNamed(text: string): string {
  return text.replace(/(?:(?<=^|[\s'"「（(：])\/[^\n:：'"]*)?\/\.([^/\n:：'"]+?)\.\d+-\d+\.part(\.[A-Za-z0-9]+)?/g, "「$1$2」");
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut > 0 ? path.slice(0, cut) : "";
}

/** A line as shown: paths as file names, at most 160 characters. */
function shown(line: string, ctx: FailureContext): string {
  let t = line;
  for (const p of ctx.inputs ?? []) if (p) t = t.split(p).join(`「${name(p)}」`);
  const folder = ctx.out ? folderOf(ctx.out) : "";
  if (folder) t = t.split(folder + "/").join("/");
  t = withoutPaths(partsNamed(t)).replace(/\[([\w,]+) @ 0x[0-9a-f]+\] /g, "");
  return t.length > 160 ? t.slice(0, 159) + "…" : t;
}

/**
 * The cause of a failed run in Chinese: `code` ffmpeg's exit code (-1 for an end by a signal),
 * `tail` the last lines of its error output.
 */
export function failureCause(tail: string, code: number, ctx: FailureContext = {}): string {
  const lines = tail.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "" && !noise.test(l));
  const inputs = (ctx.inputs ?? []).filter((p) => p !== "");
  const inputOf = (line: string) => inputs.find((p) => line.includes(p));
  // A line's words, its paths taken out: a file named "No space left" is no full disk.
  const words = (line: string) => pathsTakenOut(inputs.reduce((l, p) => l.split(p).join(""), line));
  const find = (re: RegExp) => lines.filter((l) => re.test(words(l))).pop();
  // A run that could not start (the stretches' sound run answers so) names the program.
  const tool = missingTool(tail);
  if (tool) return toolMissingText(tool);
  // A source that changed under the run explains whatever ffmpeg made of it.
  const changed = lines.find((l) => l.startsWith(changedSource));
  if (changed) return `「${name(changed.slice(changedSource.length))}」在导出时被改动了`;
  if (code === -1 || find(/received signal \d+|Killed/i)) return "ffmpeg 没做完就被停下了（被系统或别的程序结束了）";
  if (find(/No space left on device|Disk quota exceeded/i)) return "磁盘空间不足";
  if (find(/File too large/i)) return "文件太大，导出文件夹所在的磁盘存不下";
  if (find(/Read-only file system/i)) return "导出文件夹所在的磁盘是只读的，写不进去";
  const denied = find(/Permission denied|Operation not permitted/i);
  if (denied) {
    const input = inputOf(denied);
    return input ? `没有权限读「${name(input)}」` : "没有权限写入导出文件夹";
  }
  const gone = find(/No such file or directory/i);
  if (gone) {
    const input = inputOf(gone);
    return input ? `「${name(input)}」不在了` : "导出文件夹已经不在了";
  }
  const unreadable = lines.filter((l) => inputOf(l) && telling.test(words(l))).pop();
  if (unreadable) return `「${name(inputOf(unreadable)!)}」读不了：文件损坏了，或者不是视频、声音或图片文件`;
  if (find(/Input\/output error/i)) return "磁盘读写出错";
  if (lines.some((l) => l.startsWith(unreadableOutput))) return "导出的文件没有写完整，读不回来";
  const short = lines.find((l) => l.startsWith(shortOutput));
  if (short) return `导出的文件没有写完整：${short.slice(shortOutput.length)}`;
  if (find(/encoder|Error initializing output stream|Incompatible pixel format|not supported|Error setting option|Unrecognized option/i)) {
    return "编码器不接受这次的设置";
  }
  return code > 0 ? `ffmpeg 出错了（退出码 ${code}）` : "ffmpeg 出错了";
}

/**
 * The message of a failed run: the cause, then what ffmpeg said of it (its telling lines, at
 * most two, shortened), never its progress lines nor the temporary files' paths.
 */
export function failureText(tail: string, code: number, ctx: FailureContext = {}): string {
  const cause = failureCause(tail, code, ctx);
  const lines = tail.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "" && !noise.test(l));
  const told = lines.filter((l) => telling.test(l) && !/^Conversion failed!?$/i.test(l));
  const said = [...new Set(told.slice(-2).map((l) => shown(l, ctx)))];
  return said.length > 0 ? `${cause}。ffmpeg 说：${said.join(" ")}` : `${cause}。`;
}

/**
 * A failure thrown by a step around ffmpeg (a host call, a rename): its cause in Chinese with the
 * user's file name, or its own words with the paths cut to names. The steps write, but for the
 * look at a file the export reads.
 */
export function thrownFailureText(e: unknown, ctx: FailureContext = {}): string {
  const text = messageOf(e).trim();
  const read = (ctx.inputs ?? []).some((p) => p !== "" && text.startsWith(p + ": "));
  const cause = knownCause(text, read ? "read" : "write");
  if (!cause) return withoutPaths(partsNamed(text)) || "原因不明";
  const file = fileNamed(text)?.replace(/^\.(.+?)\.\d+-\d+\.part(\.[A-Za-z0-9]+)?$/, "$1$2");
  return file && !missingTool(text) ? `${cause}（「${file}」）` : cause;
}
