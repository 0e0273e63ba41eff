import { describe, expect, it } from "vitest";
import { fileFailureText, knownCause, reasonText, withoutPaths, type Access } from "./reason";

// The host's texts as it answers them: "<path>: <the system's text> (os error N)".
describe("the cause of a failure", () => {
  it.each<[string, string, Access, string | null]>([
    ["a refused read", "/m/locked.srt: Permission denied (os error 13)", "read", "没有读取的权限"],
    ["a refused write", "/m/out/x.srt: Permission denied (os error 13)", "write", "没有写入的权限"],
    ["a refusal that may be either", "Operation not permitted (os error 1)", "any", "没有读写的权限"],
    // The code says what happened, whatever the names around it say.
    ["a folder named like another cause", "/m/File too large demo/b.wav: Permission denied (os error 13)", "read", "没有读取的权限"],
    ["a full disk in a folder named like a refusal", "/m/Permission denied/b.wav: No space left on device (os error 28)", "write", "磁盘空间不足"],
    ["the code of the end, not a number in a name", "/m/(os error 30)/b.wav: No such file or directory (os error 2)", "read", "文件或文件夹不存在了"],
    // Without a code, the words; never the words of a path.
    ["ffmpeg's words after a path named like a cause", "/m/No space left on device/b.wav: Permission denied", "read", "没有读取的权限"],
    ["a path with a cause in its name and nothing else known", "/m/Read-only file system/b.wav: Invalid data found", "read", null],
    ["a path at the end of ffmpeg's line", "Error opening input file /m/No space left on device.mp4", "read", null],
    ["a missing program", "启动 ffmpeg 失败: No such file or directory (os error 2)", "read", "找不到能用的 ffmpeg"],
  ])("%s", (_, text, access, want) => {
    const cause = knownCause(new Error(text), access);
    if (want === null) expect(cause).toBeNull();
    else expect(cause?.startsWith(want)).toBe(true);
  });

  it("names the file the host named, its whole name with blanks", () => {
    expect(reasonText(new Error("/d/My Drafts/a b/draft.json: No space left on device (os error 28)"), "write")).toBe(
      "磁盘空间不足（「draft.json」）",
    );
    expect(fileFailureText(new Error("/m/课 1/locked.srt: Permission denied (os error 13)"), "/m/课 1/locked.srt", "读不了", "read")).toBe(
      "「locked.srt」读不了：没有读取的权限",
    );
    expect(fileFailureText(new Error("/m/My Videos/x.srt: Is a directory (os error 21)"), "/m/My Videos/x.srt", "读不了", "read", "字幕")).toBe(
      "「字幕」读不了：Is a directory (os error 21)",
    );
  });

  it.each([
    ["/home/u/My Videos/课 1.mp4: No such file or directory", "「课 1.mp4」: No such file or directory"],
    ["Error writing trailer of /home/u/My Videos/课 1.mp4: No space left on device", "Error writing trailer of 「课 1.mp4」: No space left on device"],
    ["[concat @ 0x1] Impossible to open '/tmp/a b/subs.ffconcat'", "[concat @ 0x1] Impossible to open '「subs.ffconcat」'"],
    ["导出的文件不能覆盖导出要用的文件：/m/lecture.mp4", "导出的文件不能覆盖导出要用的文件：「lecture.mp4」"],
    ["文件不存在：/m/a3.wav；不支持的文件：x.doc", "文件不存在：「a3.wav」；不支持的文件：x.doc"],
    ["两个：/a/x.wav /b/y.wav", "两个：「x.wav」 「y.wav」"],
    ["no path here: only words", "no path here: only words"],
  ])("paths cut to their names: %s", (text, want) => {
    expect(withoutPaths(text)).toBe(want);
  });
});
