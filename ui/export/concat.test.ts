import { describe, expect, it } from "vitest";
import { concatList, fixed3, planBandImages } from "./concat";
import { cue } from "./testkit";
import type { Cue } from "../model/types";

/** The entries after the header as [file, duration] pairs; the closing line checked apart. */
function entries(cues: Cue[], duration: number): [string, string][] {
  const text = concatList(planBandImages(cues, duration), duration);
  const lines = text.split("\n");
  expect(lines[0]).toBe("ffconcat version 1.0");
  expect(lines.slice(-2)).toEqual(["file blank.png", ""]);
  const out: [string, string][] = [];
  for (let i = 1; i < lines.length - 2; i += 2) {
    expect(lines[i]).toMatch(/^file /);
    expect(lines[i + 1]).toMatch(/^duration \d+\.\d{3}$/);
    out.push([lines[i].slice(5), lines[i + 1].slice(9)]);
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
    ["a gap under half a millisecond is left out", [cue(0, 2, "甲"), cue(2.0004, 3, "乙")], 3, [
      ["s00000.png", "2.000"], ["s00001.png", "1.000"],
    ]],
    ["a gap just over half a millisecond is kept", [cue(0, 2, "甲"), cue(2.0006, 3, "乙")], 3, [
      ["s00000.png", "2.000"], ["blank.png", "0.001"], ["s00001.png", "0.999"],
    ]],
    ["a cue past the end is cut at the end", [cue(1, 3, "甲"), cue(8, 12, "乙")], 10, [
      ["blank.png", "1.000"], ["s00000.png", "2.000"], ["blank.png", "5.000"], ["s00001.png", "2.000"],
    ]],
    ["a cue starting at the end is dropped", [cue(1, 3, "甲"), cue(10, 12, "乙")], 10, [
      ["blank.png", "1.000"], ["s00000.png", "2.000"], ["blank.png", "7.000"],
    ]],
    ["no cues", [], 7.25, [["blank.png", "7.250"]]],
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
    expect(total).toBeCloseTo(3, 3);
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
