import { describe, expect, it } from "vitest";
import { transferFailureText } from "./transferwords";

// The host's texts (host/net) with libcurl's words, and the storage's XML page.
const page = (code: string) =>
  `<?xml version="1.0" encoding="UTF-8"?>\n<Error>\n  <Code>${code}</Code>\n  <Message>x</Message>\n  <RequestId>5f2a</RequestId>\n</Error>`;
const down = { label: "课.mp3", up: false };
const up = { label: "课.mp3", up: true, path: "/home/u/My Music/课.mp3" };

describe("a transfer's failure in the user's words", () => {
  it.each([
    ["libcurl's cut connection", "网络错误：transfer closed with 12234 bytes remaining to read", down, "下载 课.mp3 失败：网络错误，连接中途断了，没有传完"],
    ["an empty reply", "网络错误：Empty reply from server", up, "上传 课.mp3 失败：网络错误，服务器没有回答"],
    ["no such host", "网络错误：Could not resolve host: oss.example.com", down, "下载 课.mp3 失败：网络错误，找不到服务器，请检查网络"],
    ["words without a known cause, paths cut", "网络错误：odd failure at /home/u/x/y.part", down, "下载 课.mp3 失败：网络错误，odd failure at 「y.part」"],
    ["an expired link", `下载失败（HTTP 403）：${page("AccessDenied")}`, down, "下载 课.mp3 失败：下载链接被拒绝了（可能已经过期，或者电脑的日期时间不准），请重新下载（OSS 403 AccessDenied）"],
    ["the storage's own fault", `下载失败（HTTP 500）：${page("InternalError")}`, down, "下载 课.mp3 失败：云存储出错了，请稍后重新下载（OSS 500 InternalError）"],
    ["a refusal without a page", "下载失败（HTTP 404）：", down, "下载 课.mp3 失败：云端没有这个文件了（OSS 404）"],
    ["a file changed while sent", "/home/u/My Music/课.mp3：文件在上传时被改动了，没有传完，请重新上传", up, "课.mp3 在上传过程中被改动了，请重新上传"],
    ["a file that cannot be opened", "/home/u/My Music/课.mp3: Permission denied (os error 13)", up, "「课.mp3」读不了：没有读取的权限"],
    ["a read that fails mid-file", "/home/u/My Music/课.mp3：Input/output error (os error 5)", up, "「课.mp3」读不了：磁盘读写出错"],
    ["a cancel", "已取消", down, "已取消"],
  ])("%s", (_, text, of, want) => {
    expect(transferFailureText(new Error(text), of)).toBe(want);
  });
});
