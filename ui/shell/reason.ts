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

const causes: Array<[RegExp, string]> = [
  [/No space left on device|Disk quota exceeded|os error (28|122)\)/i, "磁盘空间不足"],
  [/File too large|os error 27\)/i, "文件太大，这个磁盘存不下"],
  [/Read-only file system|os error 30\)/i, "磁盘是只读的，写不进去"],
  [/Permission denied|Operation not permitted|os error (13|1)\)/i, "没有写入的权限"],
  [/No such file or directory|os error 2\)/i, "文件或文件夹不存在了"],
  [/Input\/output error|os error 5\)/i, "磁盘读写出错"],
];

/** The text a failure carries. */
export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The cause of a failure in plain Chinese ("磁盘空间不足"), or null when its text names none known. */
export function knownCause(e: unknown): string | null {
  const text = messageOf(e).trim();
  const tool = missingTool(text);
  if (tool) return toolMissingText(tool);
  return causes.find(([re]) => re.test(text))?.[1] ?? null;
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

/** Full paths in a text, each shortened to its file's name in 「」. */
export function withoutPaths(text: string): string {
  return text.replace(/(?:^|(?<=[\s：:（(「]))\/(?:[^\s:：（）()「」]*\/)+([^\s:：（）()「」/]+)/g, "「$1」");
}

/**
 * The text of a failure: the cause in Chinese, with the file's name where the host named one
 * ("磁盘空间不足（「draft.json」）"); without a known cause, the system's text with its paths cut
 * to the files' names.
 */
export function reasonText(e: unknown): string {
  const text = messageOf(e).trim();
  const cause = knownCause(text);
  if (!cause) return withoutPaths(text) || "原因不明";
  const file = missingTool(text) ? null : fileNamed(text);
  return file ? `${cause}（「${file}」）` : cause;
}

/**
 * A failure about one file the user chose: "「课.srt」<doing>：磁盘空间不足", or the host's own
 * words about it with the path cut to the name.
 */
export function fileFailureText(e: unknown, path: string, doing: string): string {
  const text = messageOf(e).trim();
  const name = lastPart(path);
  const cause = knownCause(text);
  if (cause) return `「${name}」${doing}：${cause}`;
  if (text.startsWith(path + ": ")) return `「${name}」${doing}：${withoutPaths(text.slice(path.length + 2))}`;
  return withoutPaths(text) || `「${name}」${doing}`;
}
