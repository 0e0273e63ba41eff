// The built-in subtitle font: one load for callers that overlap, a retry after a failure, the
// console line on failure, and glyphs really drawn from the file once registered.
import { ensureSubtitleFont, subtitleFontState } from "../playback/fonts";
import { assert, assertEq, check, run } from "./harness";

const sources: string[] = [];
const RealFontFace = window.FontFace;
window.FontFace = class extends RealFontFace {
  constructor(family: string, source: string | BufferSource, descriptors?: FontFaceDescriptors) {
    super(family, source, descriptors);
    sources.push(String(source));
  }
};

const errors: unknown[][] = [];
const realError = console.error;
console.error = (...args: unknown[]) => {
  errors.push(args);
  realError(...args);
};

check("a failed load answers false, logs, and the next call loads again", async () => {
  const answers = await Promise.all([ensureSubtitleFont("/fonts/missing.ttf"), ensureSubtitleFont("/fonts/missing.ttf")]);
  assertEq(answers, [false, false], "answers");
  assertEq(sources.length, 1, "overlapping calls share one load");
  assertEq(errors.length, 1, "one console line");
  assertEq(errors[0][0], "内置墨岚字体加载失败", "console text");
  assertEq(await ensureSubtitleFont("/fonts/missing.ttf"), false, "second failure");
  assertEq(sources.length, 2, "loaded again after the failure");
  assertEq(subtitleFontState.loaded, false, "state");
});

check("the built-in font loads once and stays loaded", async () => {
  const answers = await Promise.all([ensureSubtitleFont(), ensureSubtitleFont()]);
  assertEq(answers, [true, true], "answers");
  assertEq(sources.slice(2), ['url("/fonts/FZMorvessa.ttf")'], "one load of the served file");
  assertEq(await ensureSubtitleFont(), true, "later call");
  assertEq(sources.length, 3, "no further load");
  assertEq(subtitleFontState.loaded, true, "state");
});

check("text in VMMorvessa is drawn from the file, not the fallback face", () => {
  assert(document.fonts.check('48px "VMMorvessa"'), "font set has the family");
  const ctx = document.createElement("canvas").getContext("2d")!;
  const width = (family: string) => {
    ctx.font = `48px ${family}`;
    return ctx.measureText("Velunmira 字幕 123").width;
  };
  const builtIn = width('"VMMorvessa"');
  const fallback = width('"NoSuchFamily"');
  assert(Math.abs(builtIn - fallback) > 1, `same width ${builtIn} as the fallback face`);
  assert(Math.abs(builtIn - width('"LXGW WenKai"')) < 0.5, `width ${builtIn} differs from the installed LXGW WenKai`);
});

void run();
