import { describe, expect, it } from "vitest";
import { concatList, fixed3, planBandImages } from "./concat";
import { cue } from "./testkit";
import type { Cue } from "../model/types";

/** The entries after the header as [file, duration] pairs at 30 fps; the closing lines checked apart. */
function entries(cues: Cue[], duration: number, intro = 0): [string, string][] {
  const text = concatList(planBandImages(cues, duration), duration, 30, intro);
  const lines = text.split("\n");
  expect(lines[0]).toBe("ffconcat version 1.0");
  expect(lines.slice(-3)).toEqual(["file blank.png", "option framerate 30", ""]);
  const out: [string, string][] = [];
  for (let i = 1; i < lines.length - 3; i += 3) {
    expect(lines[i]).toMatch(/^file /);
    expect(lines[i + 1]).toBe("option framerate 30");
    expect(lines[i + 2]).toMatch(/^duration \d+\.(\d{3}|\d{6})$/);
    out.push([lines[i].slice(5), lines[i + 2].slice(9)]);
  }
  return out;
}

describe("fixed3", () => {
  it.each([
    [3 - 0.0005, "2.999"],
    [8 - 0.0005, "8.000"],
    [8 - 0.0005 + 0.1, "8.100"],
    [0, "0.000"],
    [1.0005, "1.000"],
    [2.5, "2.500"],
  ])("%d → %s", (x, s) => expect(fixed3(x)).toBe(s));
});

describe("concat list", () => {
  it.each<[string, Cue[], number, [string, string][]]>([
    ["two cues in 10 s", [cue(1, 3, "甲"), cue(4, 6, "乙")], 10, [
      ["blank.png", "1.000"], ["s00000.png", "2.000"], ["blank.png", "1.000"], ["s00001.png", "2.000"], ["blank.png", "4.000"],
    ]],
    ["touching cues get no blank between them", [cue(0, 2, "甲"), cue(2, 5, "乙")], 5, [
      ["s00000.png", "2.000"], ["s00001.png", "3.000"],
    ]],
    ["a gap holding no frame is left out", [cue(0, 2.01, "甲"), cue(2.02, 3, "乙")], 3, [
      ["s00000.png", "2.033333"], ["s00001.png", "0.966667"],
    ]],
    ["a cue starting just after a frame waits for the next one", [cue(0, 2, "甲"), cue(2.0006, 3, "乙")], 3, [
      ["s00000.png", "2.000"], ["blank.png", "0.033333"], ["s00001.png", "0.966667"],
    ]],
    ["edges between frames move to the next frame", [cue(0.01, 0.05, "甲"), cue(0.07, 0.12, "乙")], 1, [
      ["blank.png", "0.033333"], ["s00000.png", "0.033334"], ["blank.png", "0.033333"], ["s00001.png", "0.033333"],
      ["blank.png", "0.866667"],
    ]],
    ["a cue ending on a frame leaves that frame", [cue(0.07, 0.1, "甲"), cue(0.5, 1, "乙")], 1, [
      ["blank.png", "0.500"], ["s00001.png", "0.500"],
    ]],
    ["a cue between two frames shows on none", [cue(0.01, 0.02, "甲"), cue(0.5, 1, "乙")], 1, [
      ["blank.png", "0.500"], ["s00001.png", "0.500"],
    ]],
    ["a cue past the end is cut at the end", [cue(1, 3, "甲"), cue(8, 12, "乙")], 10, [
      ["blank.png", "1.000"], ["s00000.png", "2.000"], ["blank.png", "5.000"], ["s00001.png", "2.000"],
    ]],
    ["a cue starting at the end is dropped", [cue(1, 3, "甲"), cue(10, 12, "乙")], 10, [
      ["blank.png", "1.000"], ["s00000.png", "2.000"], ["blank.png", "7.000"],
    ]],
    ["no cues: the output's 218 frames", [], 7.25, [["blank.png", "7.266667"]]],
    ["repeated text reuses its image", [cue(0, 1, "甲"), cue(2, 3, "乙"), cue(4, 5, "甲")], 6, [
      ["s00000.png", "1.000"], ["blank.png", "1.000"], ["s00001.png", "1.000"], ["blank.png", "1.000"],
      ["s00000.png", "1.000"], ["blank.png", "1.000"],
    ]],
  ])("%s", (_, cues, duration, expected) => {
    expect(entries(cues, duration)).toEqual(expected);
  });

  it("lists the whole timeline once, however the cues fall", () => {
    const cues = [cue(0.1, 0.35, "a"), cue(0.35, 1.2, "b"), cue(2.0001, 2.5, "c"), cue(2.9, 9, "d")];
    const total = entries(cues, 3).reduce((s, [, d]) => s + Number(d), 0);
    expect(total).toBeCloseTo(3, 6);
  });

  it("puts every edge on its output frame, the cover intro included, without drift", () => {
    // 120 edges off the frame grid; the demuxer adds the durations up in microseconds.
    const cues = Array.from({ length: 60 }, (_, i) => cue(i * 1.013 + 0.011, i * 1.013 + 0.6 + (i % 7) * 0.0107, `第${i}句`));
    for (const [fps, intro] of [[30, 0.1], [24, 0.1], [25, 0], [60, 0.1]]) {
      const lines = concatList(planBandImages(cues, 62), 62, fps, intro).split("\n");
      let us = 0;
      let name = "";
      const shown: [string, number, number][] = [];
      for (const line of lines) {
        if (line.startsWith("file ")) name = line.slice(5);
        if (!line.startsWith("duration ")) continue;
        const d = Math.round(Number(line.slice(9)) * 1e6);
        const [a, b] = [(us * fps) / 1e6, ((us + d) * fps) / 1e6];
        expect(Math.abs(a - Math.round(a))).toBeLessThan(1e-3);
        if (name !== "blank.png") shown.push([name, Math.round(a), Math.round(b)]);
        us += d;
      }
      expect(shown).toEqual(
        cues.map((c, i) => [`s${String(i).padStart(5, "0")}.png`, Math.ceil((c.start + intro) * fps - 1e-6), Math.ceil((c.end + intro) * fps - 1e-6)]),
      );
      expect((us * fps) / 1e6).toBeCloseTo(Math.ceil((62 + intro) * fps - 1e-6), 6);
    }
  });
});

describe("band image plan", () => {
  it.each<[string, Cue[], number, string[]]>([
    ["three texts", [cue(0, 1, "一"), cue(1, 2, "二"), cue(2, 3, "三")], 3, ["一", "二", "三"]],
    ["repeated text counts once", [cue(0, 1, "一"), cue(1, 2, "二"), cue(2, 3, "一")], 3, ["一", "二"]],
    ["a cue that starts at the end draws nothing", [cue(0, 1, "一"), cue(3, 4, "二")], 3, ["一"]],
    ["no cues", [], 3, []],
  ])("%s", (_, cues, duration, texts) => {
    const plan = planBandImages(cues, duration);
    expect([...plan.names.keys()]).toEqual(texts);
    expect([...plan.names.values()]).toEqual(texts.map((_, i) => `s${String(i).padStart(5, "0")}.png`));
  });
});
