// A failure of the host as the user reads it: the cause in plain Chinese where the system's text
// names a known one, and the file by its name, never the host's English text with a full path.

/** What to do when ffmpeg or ffprobe is missing or cannot run; the package is Debian's name. */
export function toolMissingText(tool: string): string {
  return `找不到能用的 ${tool}（读写视频和声音都要用它）。请安装 ffmpeg：Debian、Ubuntu 上运行 sudo apt install ffmpeg`;
}

/** The host's text for a helper program that could not be started: "启动 ffprobe 失败: …". */
const toolStart = /启动 (ffmpeg|ffprobe) 失败/;

/** The program named by a failure to start it, or null. */
export function missingTool(e: unknown): string | null {
  return toolStart.exec(messageOf(e))?.[1] ?? null;
}

/**
 * What the failed call was doing to the file: a refused read and a refused write are different
 * faults to the user (one cannot open the file, the other cannot save it); "any" where the call
 * did both and the text does not tell which.
 */
export type Access = "read" | "write" | "any";

const refused: Record<Access, string> = { read: "没有读取的权限", write: "没有写入的权限", any: "没有读写的权限" };

type Cause = string | ((access: Access) => string);

const noRoom = "磁盘空间不足";
const tooLarge = "文件太大，这个磁盘存不下";
const readOnly = "磁盘是只读的，写不进去";
const gone = "文件或文件夹不存在了";
const diskError = "磁盘读写出错";
const permission: Cause = (access) => refused[access];

/** Causes by the system's error number: the code says what happened, whatever the text around it. */
const byCode = new Map<number, Cause>([
  [28, noRoom],
  [122, noRoom],
  [27, tooLarge],
  [30, readOnly],
  [13, permission],
  [1, permission],
  [2, gone],
  [5, diskError],
]);

/** Causes by the system's words, for texts without a code (ffmpeg's, a library's). */
const byWords: Array<[RegExp, Cause]> = [
  [/No space left on device|Disk quota exceeded/i, noRoom],
  [/File too large/i, tooLarge],
  [/Read-only file system/i, readOnly],
  [/Permission denied|Operation not permitted/i, permission],
  [/No such file or directory/i, gone],
  [/Input\/output error/i, diskError],
];

/** The text a failure carries. */
export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The system's error number a text ends with ("… (os error 13)"), or null. */
function errorCode(text: string): number | null {
  const all = [...text.matchAll(/\(os error (\d+)\)/g)];
  return all.length > 0 ? Number(all[all.length - 1][1]) : null;
}

/**
 * A path as the host and ffmpeg write one: from a separator at the start of the text or after a
 * blank, a quote or a bracket, up to the ": " (or "：", "；", a quote, a closing 」 or ）) that
 * follows it, the next path or the end of its line. It may hold blanks ("/home/u/My Videos/课
 * 1.mp4: …").
 */
const wholePath = /(?:^|(?<=[\s"'「（(：]))(?:\/|[A-Za-z]:\\)(?:(?!\s(?:\/|[A-Za-z]:\\))[^\n'"])*?(?=: |：|[；」）'"]|$)/gm;
const bareSegment = /(?:^|(?<=[\s：:（(「]))\/(?:[^\s:：（）()「」]*\/)+([^\s:：（）()「」/]+)/g;

/** The text with its paths taken out: words in a file's or a folder's name are no cause. */
export function pathsTakenOut(text: string): string {
  return text.replace(wholePath, "").replace(bareSegment, "");
}

/**
 * The cause of a failure in plain Chinese ("磁盘空间不足"), or null when its text names none known:
 * from the system's error number first, then from its words, never from the words of a path.
 */
export function knownCause(e: unknown, access: Access = "any"): string | null {
  const text = messageOf(e).trim();
  const tool = missingTool(text);
  if (tool) return toolMissingText(tool);
  const code = errorCode(text);
  let cause = code !== null ? byCode.get(code) : undefined;
  if (cause === undefined) {
    const words = pathsTakenOut(text);
    cause = byWords.find(([re]) => re.test(words))?.[1];
  }
  if (cause === undefined) return null;
  return typeof cause === "string" ? cause : cause(access);
}

/** The last part of a path, either separator. */
function lastPart(path: string): string {
  return path.split(/[\\/]/).filter((p) => p !== "").pop() ?? path;
}

/**
 * The file a host text names: the host answers "<path>: <the system's text>" for a file it could
 * not read or write. Null when it names none.
 */
export function fileNamed(e: unknown): string | null {
  const m = /^(\/.*|[A-Za-z]:\\.*): ([^:]*\(os error \d+\)|[^:/\\]+)$/s.exec(messageOf(e).trim());
  return m ? lastPart(m[1]) : null;
}

/** Full paths in a text, each shortened to its file's name in 「」, blanks in it and all. */
export function withoutPaths(text: string): string {
  return text
    .replace(wholePath, (path) => (/[\\/]/.test(path.slice(1)) ? `「${lastPart(path)}」` : path))
    .replace(bareSegment, "「$1」");
}

/**
 * The text of a failure: the cause in Chinese, with the file's name where the host named one
 * ("磁盘空间不足（「draft.json」）"); without a known cause, the system's text with its paths cut
 * to the files' names.
 */
export function reasonText(e: unknown, access: Access): string {
  const text = messageOf(e).trim();
  const cause = knownCause(text, access);
  if (!cause) return withoutPaths(text) || "原因不明";
  const file = missingTool(text) ? null : fileNamed(text);
  return file ? `${cause}（「${file}」）` : cause;
}

/**
 * A failure about one file the user chose: "「课.srt」<doing>：磁盘空间不足", or the host's own
 * words about it with the path cut to the name. `name` is how the user knows the file, its own
 * name unless given.
 */
export function fileFailureText(e: unknown, path: string, doing: string, access: Access, name = lastPart(path)): string {
  const text = messageOf(e).trim();
  const cause = knownCause(text, access);
  if (cause) return `「${name}」${doing}：${cause}`;
  if (text.startsWith(path + ": ")) return `「${name}」${doing}：${withoutPaths(text.slice(path.length + 2))}`;
  return withoutPaths(text) || `「${name}」${doing}`;
}
