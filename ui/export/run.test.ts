import { describe, expect, it } from "vitest";
import { subtitleFontFamily } from "../model/style";
import { checkDraft, planOutputs, runFraction, runInfo } from "./run";
import { clip, cue, draftWith, material } from "./testkit";

describe("export run plan", () => {
  const v = material("video", "/m/lecture.mp4", { width: 1920, height: 1080 });
  const a = material("audio", "/m/voice.mp3");

  it("names the outputs in the folder of the safe name, each only when it is made", () => {
    const d = draftWith({ materials: [v], visual: [clip(v, 0, 5)], cues: [cue(1, 2, "甲")] });
    d.cover = { source: "frame", time: 1 };
    Object.assign(d.export, { audio: true, audioFormat: "aac", subtitleFormat: "txt", format: "mov" });
    expect(planOutputs(d, d.export, "/out", "课")).toEqual({
      folder: "/out/课",
      name: "课",
      video: "/out/课/课.mov",
      cover: "/out/课/课-封面.jpg",
      audio: "/out/课/课.m4a",
      subtitles: "/out/课/课.txt",
    });
    d.cues = [];
    delete d.cover;
    Object.assign(d.export, { video: false, audioFormat: "wav" });
    expect(planOutputs(d, d.export, "/out", "课")).toEqual({ folder: "/out/课", name: "课", audio: "/out/课/课.wav" });
  });

  it("checks missing materials per clip, the built-in font, and an empty subtitle export, in that order", () => {
    const d = draftWith({ materials: [v, a], visual: [clip(v, 0, 5), clip(v, 5, 5)], audio: [clip(a, 0, 3)] });
    const missing = new Set([v.id, a.id]);
    expect(checkDraft(d, d.export, missing, true)).toBe("素材丢失：lecture.mp4、lecture.mp4、voice.mp3（在素材区点「关联」）");
    // A clip whose material is no longer in the draft, with or without a file of its own missing.
    const gone = material("image", "/m/gone.png");
    const withGone = draftWith({ materials: [v, a], visual: [clip(v, 0, 5), clip(gone, 65, 5)], audio: [clip(a, 0, 3)] });
    expect(checkDraft(withGone, withGone.export, new Set(), true)).toBe("这些片段的素材已经不在草稿里：画面轨 00:01:05（删掉这些片段再导出）");
    expect(checkDraft(withGone, withGone.export, new Set([a.id, gone.id]), true)).toBe(
      "素材丢失：voice.mp3（在素材区点「关联」）；这些片段的素材已经不在草稿里：画面轨 00:01:05（删掉这些片段再导出）",
    );
    Object.assign(d.export, { video: false, audio: false });
    expect(checkDraft(d, d.export, missing, true)).toBe("没有字幕可以导出");
    d.export.video = true;
    d.subtitleStyle.fontFamily = subtitleFontFamily;
    expect(checkDraft(d, d.export, new Set(), false)).toBe("内置的墨岚字体没加载上，导出来的字会是默认字体。请重新打开 App 再试。");
    expect(checkDraft(d, d.export, new Set(), true)).toBeNull();
    d.subtitleStyle.fontFamily = "Noto Sans CJK SC";
    expect(checkDraft(d, d.export, new Set(), false)).toBeNull();
  });

  it("weighs the video 1 and the audio file 0.15", () => {
    const both = { video: 1, audio: 0.15 };
    expect(runFraction(both, 0, "video", 0.5)).toBeCloseTo(0.5 / 1.15);
    expect(runFraction(both, 1, "audio", 0)).toBeCloseTo(1 / 1.15);
    expect(runFraction(both, 1, "audio", 2)).toBe(1);
    expect(runFraction({ video: 0, audio: 0.15 }, 0, "audio", 0.5)).toBeCloseTo(0.5);
    expect(runFraction({ video: 0, audio: 0 }, 0, "video", 0.5)).toBe(0);
  });

  it("describes the run in its card", () => {
    const d = draftWith({ materials: [v], visual: [clip(v, 0, 65)] });
    Object.assign(d.export, { bitrate: "recommended", res: 1080, fps: 60, codec: "hevc" });
    const soft = { h264_hw: "libx264", hevc: "libx265" };
    const rows = Object.fromEntries(runInfo("课", d.export, d, soft));
    expect(rows).toEqual({
      作品名称: "课",
      时长: "1 分 5 秒",
      大小: "75 MB（估计）",
      分辨率: "1080P(1920*1080)",
      码率: "9000Kbps",
      编码: "HEVC",
      格式: "MP4",
      色彩空间: "Rec.709 SDR",
      帧率: "60fps",
    });
    expect(Object.fromEntries(runInfo("课", d.export, d, { h264_hw: "x", hevc: "hevc_qsv" })).编码).toBe("HEVC（硬件）");
    Object.assign(d.export, { video: false, audio: true, audioFormat: "aac" });
    expect(runInfo("课", d.export, d, soft).slice(2)).toEqual([["格式", "AAC（.m4a）"], ["采样率", "44100 Hz"]]);
    Object.assign(d.export, { audio: false });
    expect(runInfo("课", d.export, d, soft).slice(2)).toEqual([["格式", "SRT"]]);
  });
});
