// A failure of the host as the user reads it: the cause in plain Chinese first when the system's
// text names a known one, the system's own words after it.

const causes: Array<[RegExp, string]> = [
  [/No space left on device|Disk quota exceeded|os error (28|122)\)/i, "磁盘空间不足"],
  [/Read-only file system|os error 30\)/i, "磁盘是只读的，写不进去"],
  [/Permission denied|Operation not permitted|os error (13|1)\)/i, "没有写入的权限"],
  [/No such file or directory|os error 2\)/i, "文件或文件夹不存在了"],
];

/** The text a failure carries. */
export function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The cause of a failure in plain Chinese when the system's text names a known one. */
export function knownCause(e: unknown): string | null {
  const text = messageOf(e).trim();
  return causes.find(([re]) => re.test(text))?.[1] ?? null;
}

/** The text of a failure: "磁盘空间不足（<the system's text>）", or the system's text alone. */
export function reasonText(e: unknown): string {
  const text = messageOf(e).trim();
  const cause = knownCause(text);
  if (!cause) return text || "原因不明";
  return `${cause}（${text}）`;
}
