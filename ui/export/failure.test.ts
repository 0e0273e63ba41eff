import { describe, expect, it } from "vitest";
import { changedSource, failureText, shortOutput, thrownFailureText, unreadableOutput } from "./failure";

// ffmpeg 5.1's own last lines for each cause, seen on this machine, with the export's paths.
const part = "/home/u/视频/课/.课.1765700000000-1.part.mp4";
const ctx = { out: "/home/u/视频/课/课.mp4", inputs: ["/m/lecture 1.mp4", "/m/broken.mp4"] };
const streamInfo = [
  "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)",
  "    Metadata:",
  "      handler_name    : SoundHandler",
  "      vendor_id       : [0][0][0][0]",
  "      encoder         : Lavc59.37.100 libx264",
].join("\n");

describe("an export run's failure, cause first", () => {
  it.each([
    ["a read-only folder", 1, `${streamInfo}\n${part}: Read-only file system`, "导出文件夹所在的磁盘是只读的，写不进去"],
    ["a folder without permission", 1, `${streamInfo}\n${part}: Permission denied`, "没有权限写入导出文件夹"],
    ["the folder gone", 1, `${streamInfo}\n${part}: No such file or directory`, "导出文件夹已经不在了"],
    ["ffmpeg killed by a signal", -1, streamInfo, "ffmpeg 没做完就被停下了"],
    ["ffmpeg stopped by SIGTERM", 255, "[libx264 @ 0x563c1282fe80] kb/s:219.04\n[aac @ 0x563c12832900] Qavg: 104.127\nExiting normally, received signal 15.", "ffmpeg 没做完就被停下了"],
    ["an unreadable source", 1, "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5655473b5080] moov atom not found\n/m/broken.mp4: Invalid data found when processing input", "「broken.mp4」读不了：文件损坏了"],
    ["a source gone", 1, "/m/lecture 1.mp4: No such file or directory", "「lecture 1.mp4」不在了"],
    ["a full disk, ffmpeg's exit 0 aside", 1, `[libx264 @ 0x1] kb/s:220.59\nError writing trailer of ${part}: No space left on device\nError closing file ${part}: No space left on device`, "磁盘空间不足"],
    ["the encoder refusing", 1, "[libx264 @ 0x55dd] width not divisible by 2 (321x181)\nError initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height\n[aac @ 0x55dd] 2 frames left in the queue on closing\nConversion failed!", "编码器不接受这次的设置"],
    ["the cover's conversion with its progress", 1, "frame=    1 fps=0.0 q=2.0 Lsize=N/A time=00:00:00.04 bitrate=N/A speed=0.5x\n/home/u/视频/课/.课-封面.1765700000000-2.part.jpg: No space left on device\nConversion failed!", "磁盘空间不足"],
    ["nothing said", 1, "", "ffmpeg 出错了（退出码 1）"],
    ["ffmpeg missing, for a run answered in its place", -1, "启动 ffmpeg 失败: No such file or directory (os error 2)", "找不到能用的 ffmpeg"],
  ])("%s", (_, code, tail, cause) => {
    const text = failureText(tail, code, ctx);
    expect(text.startsWith(cause)).toBe(true);
    // Neither the hidden temporary file, nor a full path, nor ffmpeg's progress or stream lines.
    expect(text).not.toMatch(/\.part|\/home\/|\/m\/|frame=|fps=|Lavc|Metadata|Conversion failed/);
  });

  it("names the user's file where ffmpeg named the temporary one", () => {
    expect(failureText(`Error writing trailer of ${part}: No space left on device`, 0, ctx)).toBe(
      "磁盘空间不足。ffmpeg 说：Error writing trailer of 「课.mp4」: No space left on device",
    );
  });

  it.each([
    ["a rename refused", `/home/u/视频/课/课.mp4: Permission denied (os error 13)`, "没有写入的权限（「课.mp4」）"],
    ["a temporary file on a full disk", `${part}: No space left on device (os error 28)`, "磁盘空间不足（「课.mp4」）"],
    ["ffmpeg missing", "启动 ffmpeg 失败: No such file or directory (os error 2)", "找不到能用的 ffmpeg"],
    ["a refusal of the page's own", "导出的文件不能覆盖导出要用的文件：/m/lecture.mp4", "导出的文件不能覆盖导出要用的文件：「lecture.mp4」"],
  ])("a step around ffmpeg: %s", (_, thrown, want) => {
    expect(thrownFailureText(new Error(thrown)).startsWith(want)).toBe(true);
  });

  it.each([
    // ffmpeg's stream listing names the encoder that made a source; that is no refusal of ours.
    ["stream metadata alone", 1, streamInfo, "ffmpeg 出错了（退出码 1）"],
    [
      "an output that does not read back",
      1,
      `${streamInfo}\n${unreadableOutput}[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found ${part}: Invalid data found when processing input`,
      "导出的文件没有写完整，读不回来",
    ],
    ["an output shorter than planned", 1, `${streamInfo}\n${shortOutput}声音只有 22.0 秒，应有 60.0 秒`, "导出的文件没有写完整：声音只有 22.0 秒，应有 60.0 秒"],
    // A source replaced by a file without sound: ffmpeg's complaint follows from the change.
    [
      "a source changed during the run",
      1,
      `[fc#0 @ 0x1] Stream specifier ':a' in filtergraph description matches no streams.\n${changedSource}/m/lecture 1.mp4`,
      "「lecture 1.mp4」在导出时被改动了",
    ],
    ["a source named like a cause", 1, "/m/No space left on device.mp4: Invalid data found when processing input", "「No space left on device.mp4」读不了"],
  ])("%s", (_, code, tail, cause) => {
    const named = { ...ctx, inputs: [...ctx.inputs, "/m/lecture 1.mp4", "/m/No space left on device.mp4"] };
    expect(failureText(tail, code, named)).toMatch(new RegExp(`^${cause.replace(/[()（）.]/g, "\\$&")}`));
  });

  it.each([
    ["a source outside the run's list", "/home/u/My Videos/课 1.mp4: No such file or directory", "「课 1.mp4」: No such file or directory"],
    [
      "the temporary file in a folder with blanks",
      "Error writing trailer of /home/u/My Videos/课 1/.课 1.1765700000000-1.part.mp4: No space left on device",
      "Error writing trailer of 「课 1.mp4」: No space left on device",
    ],
  ])("names a file with blanks whole: %s", (_, tail, said) => {
    const text = failureText(tail, 1, { out: "/home/u/My Videos/课 1/课 1.mp4", inputs: [] });
    expect(text.slice(text.indexOf("ffmpeg 说：") + "ffmpeg 说：".length)).toBe(said);
  });

  it("a look at a source refused is a refused read, at an output a refused write", () => {
    expect(thrownFailureText(new Error("/m/lecture 1.mp4: Permission denied (os error 13)"), ctx)).toBe("没有读取的权限（「lecture 1.mp4」）");
    expect(thrownFailureText(new Error("/home/u/视频/课/课.mp4: Permission denied (os error 13)"), ctx)).toBe("没有写入的权限（「课.mp4」）");
  });
});
