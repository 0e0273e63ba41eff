import { describe, expect, it } from "vitest";
import { newDraft } from "../model/draft";
import { cutUtf8, durationText, estimateBytes, hasHardware, isAbsolutePath, sanitizeFileName, sizeText, usesHardware } from "./names";

describe("export folder name", () => {
  it.each([
    ["a/b:c", "a_b_c"],
    ["...", "导出"],
    ["CON", "CON_"],
    ["lpt1", "lpt1_"],
    ["com12", "com12"],
    [" 讲课.", "讲课"],
    ["a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"],
    ["行一\n行二\t", "行一_行二_"],
    ["..隐藏 . .", "隐藏"],
    ["", "导出"],
    ["100%", "100%"],
  ])("%j → %j", (name, safe) => {
    expect(sanitizeFileName(name)).toBe(safe);
  });

  it("stays within 200 bytes of UTF-8 and never splits a character", () => {
    for (const name of ["字".repeat(90), "a" + "字".repeat(90), "😀".repeat(60), "x".repeat(300), "字".repeat(66) + " . x"]) {
      const safe = sanitizeFileName(name);
      const bytes = new TextEncoder().encode(safe).length;
      expect(bytes).toBeLessThanOrEqual(200);
      expect(bytes).toBeGreaterThan(190);
      expect(name.startsWith(safe.slice(0, 10))).toBe(true);
      expect(safe).not.toMatch(/[\uD800-\uDBFF]$/);
      expect(safe).not.toMatch(/[. ]$/);
    }
    expect(cutUtf8("ab字", 4)).toBe("ab");
    expect(cutUtf8("ab字", 5)).toBe("ab字");
  });
});

describe("texts of the dialog", () => {
  it.each([
    [3725, "1 时 2 分 5 秒"],
    [65, "1 分 5 秒"],
    [5, "5 秒"],
    [3600, "1 时 0 分 0 秒"],
    [59.6, "1 分 0 秒"],
  ])("duration %d s", (s, text) => expect(durationText(s)).toBe(text));

  it.each([
    [2.5e9, "2.50 GB"],
    [1e9, "1.00 GB"],
    [12_400_000, "12 MB"],
    [10, "1 MB"],
  ])("size %d bytes", (b, text) => expect(sizeText(b)).toBe(text));

  it("estimates the main output: the video, else the audio file, else none", () => {
    const e = { ...newDraft("x").export };
    expect(estimateBytes(e, 10)).toBe(((1000 + 192) * 1000 * 10) / 8);
    Object.assign(e, { bitrate: "recommended", res: 1080, fps: 60 });
    expect(estimateBytes(e, 8)).toBe((9000 + 192) * 1000);
    Object.assign(e, { video: false, audio: true, audioFormat: "wav", audioFileRate: 48000 });
    expect(estimateBytes(e, 2)).toBe(48000 * 4 * 2);
    Object.assign(e, { audioFormat: "mp3", audioFileKbps: 320 });
    expect(estimateBytes(e, 2)).toBe(80_000);
    Object.assign(e, { audio: false, subtitles: true });
    expect(estimateBytes(e, 2)).toBeNull();
  });

  it("calls an encoder hardware only where the host lists one", () => {
    const soft = { h264_hw: "libx264", hevc: "libx265" };
    const hard = { h264_hw: "h264_nvenc", hevc: "hevc_nvenc" };
    expect(usesHardware({ codec: "h264", hwEncode: true }, soft)).toBe(false);
    expect(usesHardware({ codec: "hevc", hwEncode: false }, soft)).toBe(false);
    expect(usesHardware({ codec: "h264", hwEncode: false }, hard)).toBe(false);
    expect(usesHardware({ codec: "h264", hwEncode: true }, hard)).toBe(true);
    expect(usesHardware({ codec: "hevc", hwEncode: false }, hard)).toBe(true);
    expect(hasHardware("hevc", null)).toBe(false);
  });

  it("takes only absolute folders", () => {
    expect(isAbsolutePath("/home/a", false)).toBe(true);
    expect(isAbsolutePath("./out", false)).toBe(false);
    expect(isAbsolutePath("out", false)).toBe(false);
    expect(isAbsolutePath("C:\\Videos", true)).toBe(true);
    expect(isAbsolutePath("Videos", true)).toBe(false);
  });
});
