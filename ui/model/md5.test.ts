// The page's MD5 of a text against Node's over the same UTF-8 bytes, at the padding's edges.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { md5Hex } from "./md5";

describe("md5Hex", () => {
  it.each([
    ["empty", ""],
    ["55 bytes", "a".repeat(55)],
    ["56 bytes", "a".repeat(56)],
    ["64 bytes", "a".repeat(64)],
    ["119 bytes", "b".repeat(119)],
    ["Chinese and an emoji", "校对稿「字幕」😀\n".repeat(37)],
    ["a draft's JSON", JSON.stringify({ name: "第一部", cues: Array.from({ length: 500 }, (_, i) => ({ id: `c${i}`, text: `第${i}句` })) })],
  ])("%s", (_, text) => {
    expect(md5Hex(text)).toBe(createHash("md5").update(text, "utf8").digest("hex"));
  });
});
