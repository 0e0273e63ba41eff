import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultBg, defaultSubtitleStyle, type Style } from "../model/style";
import {
  bgOffset,
  drawStyledText,
  fillBoldWidth,
  fontPx,
  hexToRgba,
  layingOutOnce,
  layoutText,
  measureTextBox,
  outlineExtent,
  snapTextPosition,
  strokeWidth,
  subtitleBand,
  wrapLines,
  type TextContext,
} from "./textrender";

type Op = { op: string; text?: string; x?: number; y?: number; shadow: string; alpha: number; lineWidth: number };

/**
 * A context without canvas letterSpacing (so the renderer's own spacing is used) where every
 * code point is 10 px wide, recording what gets painted.
 */
function fakeContext() {
  const ops: Op[] = [];
  const stack: Array<Record<string, unknown>> = [];
  const ctx = {
    font: "",
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 1,
    lineJoin: "miter",
    miterLimit: 10,
    globalAlpha: 1,
    shadowColor: "transparent",
    shadowBlur: 0,
    shadowOffsetX: 0,
    shadowOffsetY: 0,
    textAlign: "start",
    textBaseline: "alphabetic",
    measureText: (t: string) => ({ width: [...t].length * 10 }),
    save() {
      const { font, fillStyle, strokeStyle, lineWidth, globalAlpha, shadowColor } = ctx;
      stack.push({ font, fillStyle, strokeStyle, lineWidth, globalAlpha, shadowColor });
    },
    restore() {
      Object.assign(ctx, stack.pop());
    },
    translate() {},
    rotate() {},
    beginPath() {},
    roundRect: () => record("roundRect"),
    fill: () => record("fill"),
    fillRect: (x: number, y: number) => record("fillRect", undefined, x, y),
    fillText: (t: string, x: number, y: number) => record("fillText", t, x, y),
    strokeText: (t: string, x: number, y: number) => record("strokeText", t, x, y),
  };
  function record(op: string, text?: string, x?: number, y?: number) {
    ops.push({ op, text, x, y, shadow: ctx.shadowColor, alpha: ctx.globalAlpha, lineWidth: ctx.lineWidth });
  }
  return { ctx: ctx as unknown as TextContext, raw: ctx, ops };
}

const style = (over: Partial<Style> = {}): Style => ({ ...defaultSubtitleStyle, ...over });
const shadow = { on: true, color: "#102030", opacity: 0.5, blur: 0.1, distance: 0.1, angle: 90 };

describe("derived sizes of the default subtitle style", () => {
  it.each([
    [720, 52, 63.44, 3.9, 0.208],
    [1080, 78, 95.16, 5.85, 0.312],
  ])("at %i rows", (H, px, lineH, stroke, bold) => {
    const s = style();
    expect(fontPx(s, H)).toBeCloseTo(px, 9);
    expect(strokeWidth(s, px)).toBeCloseTo(stroke, 9);
    expect(fillBoldWidth(px)).toBeCloseTo(bold, 9);
    expect(outlineExtent(s, px)).toBeCloseTo(stroke + bold, 9);
    expect(layoutText(fakeContext().ctx, "字", s, (H * 16) / 9, H).lineH).toBeCloseTo(lineH, 9);
  });

  it("scale multiplies the font and strokeOn false drops the outline", () => {
    expect(fontPx(style({ scale: 1.5 }), 720)).toBeCloseTo(78, 9);
    expect(strokeWidth(style({ strokeOn: false }), 52)).toBe(0);
    expect(outlineExtent(style({ strokeOn: false }), 52)).toBeCloseTo(0.208, 9);
  });
});

describe("wrapLines", () => {
  it.each([
    ["two Latin words break between the words", "hello world", 80, ["hello", "world"]],
    ["an over-long word stays whole", "supercalifragilistic", 50, ["supercalifragilistic"]],
    ["an over-long word after words goes alone", "a supercalifragilistic b", 50, ["a", "supercalifragilistic", "b"]],
    ["CJK breaks anywhere", "一二三四五六七", 30, ["一二三", "四五六", "七"]],
    ["a line may begin with punctuation", "你好，世界", 20, ["你好", "，世", "界"]],
    ["leading white space stays on the first line", "  hi", 100, ["  hi"]],
    ["white space before a too-wide first word makes no empty line", "  supercalifragilistic", 50, ["supercalifragilistic"]],
    ["a line break is laid out like a blank", "hello\nworld", 200, ["hello\nworld"]],
    ["apostrophes stay inside the word", "don't stop", 60, ["don't", "stop"]],
    ["white space only yields no lines", " \n\t ", 100, []],
    ["empty text yields no lines", "", 100, []],
    ["trailing blanks go with the line end", "ab   cd", 40, ["ab", "cd"]],
  ])("%s", (_, text, maxW, lines) => {
    expect(wrapLines(fakeContext().ctx, text, maxW)).toEqual(lines);
  });

  it.each([
    ["CJK", "今天我们来聊一聊字幕校对的流程以及常见的问题", 50],
    ["Latin words growing across a break", "hello wonderful world of subtitles, don't stop", 60],
    ["blanks and line breaks", "ab  cd\nef   gh  ", 40],
    ["punctuation", "你好，世界。Yes, it's one-two!", 30],
  ])("typed on one character at a time (%s), lays out as the whole text would", (_, text, maxW) => {
    const { ctx } = fakeContext();
    const chars = [...text];
    for (let n = 1; n <= chars.length; n++) {
      const typed = chars.slice(0, n).join("");
      expect(wrapLines(ctx, typed, maxW), typed).toEqual(wrapLines(fakeContext().ctx, typed, maxW));
    }
    // A key taken back, another width, another font: laid out anew.
    expect(wrapLines(ctx, text.slice(0, 9), maxW)).toEqual(wrapLines(fakeContext().ctx, text.slice(0, 9), maxW));
    expect(wrapLines(ctx, text, maxW * 2)).toEqual(wrapLines(fakeContext().ctx, text, maxW * 2));
  });

  it("typed on after the face changed its widths under the same font, lays out anew", () => {
    const { ctx, raw } = fakeContext();
    expect(wrapLines(ctx, "一二三四五六", 40)).toEqual(["一二三四", "五六"]);
    raw.measureText = (t: string) => ({ width: [...t].length * 20 });
    expect(wrapLines(ctx, "一二三四五六七", 40)).toEqual(["一二", "三四", "五六", "七"]);
  });

  it("letter spacing counts in the widths when the engine lacks it", () => {
    const { ctx } = fakeContext();
    // 10 px font at 100 rows, spacing 0.5 × 10 px after each character: 15 px per character.
    const L = layoutText(ctx, "一二三四", style({ fontSizeRel: 0.1, letterSpacing: 0.5, maxWidthRel: 0.5 }), 100, 100);
    expect(L.lines).toEqual(["一二三", "四"]);
    expect(L.widths).toEqual([45, 15]);
    expect(L.w).toBe(45);
  });
});

describe("colour and offsets", () => {
  it.each([
    ["#AA4936", 0.5, "rgba(170,73,54,0.5)"],
    ["#ffffff", 1, "rgba(255,255,255,1)"],
    ["#000000", 0, "rgba(0,0,0,0)"],
  ])("hexToRgba(%s, %s)", (hex, a, out) => {
    expect(hexToRgba(hex, a)).toBe(out);
  });

  it.each([
    [{}, 0, 0],
    [{ offX: 1, offY: 1 }, 50, -20],
    [{ offX: 0, offY: 0 }, -50, 20],
    [{ offX: undefined, offY: 0.75 }, 0, -10],
  ])("bgOffset %j", (off, dx, dy) => {
    const { offX: _x, offY: _y, ...rest } = defaultBg;
    const r = bgOffset({ ...rest, ...off }, 100, 40);
    expect(r.dx + 0).toBeCloseTo(dx, 9);
    expect(r.dy + 0).toBeCloseTo(dy, 9);
  });
});

describe("measureTextBox", () => {
  const W = 1280;
  const H = 720;

  it("reaches the outline extent beyond the block", () => {
    const s = style();
    const L = layoutText(fakeContext().ctx, "字幕", s, W, H);
    const box = measureTextBox(fakeContext().ctx, "字幕", s, W, H);
    const o = 4.108;
    expect(box.x).toBeCloseTo(L.cx - L.w / 2 - o, 9);
    expect(box.y).toBeCloseTo(L.cy - L.h / 2 - o, 9);
    expect(box.w).toBeCloseTo(L.w + 2 * o, 9);
    expect(box.h).toBeCloseTo(L.h + 2 * o, 9);
  });

  it("grows symmetrically by the background offset", () => {
    const s = style({ bg: { ...defaultBg, on: true, offY: 1 } });
    const L = layoutText(fakeContext().ctx, "字幕", s, W, H);
    const box = measureTextBox(fakeContext().ctx, "字幕", s, W, H);
    const bh = L.h + 2 * 0.1 * L.px;
    const my = 0.1 * L.px + bh / 2;
    expect(box.h).toBeCloseTo(L.h + 2 * my, 9);
    expect(box.y + box.h / 2).toBeCloseTo(L.cy, 9);
    expect(box.w).toBeCloseTo(L.w + 2 * Math.max(4.108, 0.2 * L.px), 9);
  });

  it("of blank text is the outline extent around the block centre", () => {
    const box = measureTextBox(fakeContext().ctx, "   ", style({ x: 0, y: 0 }), W, H);
    expect(box).toEqual({ x: W / 2 - 4.108, y: H / 2 - 4.108, w: 2 * 4.108, h: 2 * 4.108 });
  });

  it("leaves the context as it found it", () => {
    const { ctx, raw } = fakeContext();
    raw.font = "10px serif";
    measureTextBox(ctx, "字幕", style({ letterSpacing: 0.3 }), W, H);
    expect(raw.font).toBe("10px serif");
    expect(wrapLines(ctx, "一二三", 30)).toEqual(["一二三"]);
  });

  it("after drawing the same caption inside layingOutOnce, lays it out no second time and gives the same box", () => {
    const text = "字幕校对的流程".repeat(30);
    const measured = (fn: (ctx: TextContext) => void) => {
      const { ctx, raw } = fakeContext();
      const spy = vi.spyOn(raw, "measureText");
      fn(ctx);
      return spy.mock.calls.length;
    };
    const s = style();
    const alone = measured((ctx) => measureTextBox(ctx, text, s, W, H));
    const drawn = measured((ctx) => drawStyledText(ctx, text, s, W, H));
    const fresh = measureTextBox(fakeContext().ctx, text, s, W, H);
    let box = fresh;
    const both = measured((ctx) =>
      layingOutOnce(() => {
        drawStyledText(ctx, text, s, W, H);
        box = measureTextBox(ctx, text, s, W, H);
      }),
    );
    expect(alone).toBeGreaterThan(100);
    expect(both).toBe(drawn);
    expect(box).toEqual(fresh);
    // Another style, another size, or after it ends: laid out anew.
    const other = measured((ctx) =>
      layingOutOnce(() => {
        drawStyledText(ctx, text, s, W, H);
        measureTextBox(ctx, text, style({ letterSpacing: 0.1 }), W, H);
        measureTextBox(ctx, text, s, W, H / 2);
      }),
    );
    const spaced = measured((ctx) => measureTextBox(ctx, text, style({ letterSpacing: 0.1 }), W, H));
    const half = measured((ctx) => measureTextBox(ctx, text, s, W, H / 2));
    expect(other).toBe(drawn + spaced + half);
    expect(measured((ctx) => measureTextBox(ctx, text, s, W, H))).toBe(alone);
  });
});

describe("drawStyledText", () => {
  const painted = (ops: Op[]) => ops.filter((o) => o.op !== "save");

  it.each(["", "   ", "\n\t"])("draws nothing for %j, not even a background box", (text) => {
    const { ctx, ops } = fakeContext();
    drawStyledText(ctx, text, style({ bg: { ...defaultBg, on: true } }), 1280, 720);
    expect(painted(ops)).toEqual([]);
  });

  it.each([
    [
      "with an outline the shadow goes with the outline alone",
      style({ shadow }),
      ["strokeText shadow", "strokeText plain", "fillText plain"],
    ],
    [
      "strokeOn false moves the shadow to the faux bold",
      style({ shadow, strokeOn: false }),
      ["strokeText shadow", "fillText plain"],
    ],
    ["without a shadow nothing casts one", style(), ["strokeText plain", "strokeText plain", "fillText plain"]],
    [
      "underline is drawn without shadow",
      style({ shadow, strokeOn: false, underline: true }),
      ["strokeText shadow", "fillText plain", "fillRect plain"],
    ],
  ])("%s", (_, s, expected) => {
    const { ctx, ops } = fakeContext();
    drawStyledText(ctx, "字", s, 1280, 720);
    expect(ops.map((o) => `${o.op} ${o.shadow === "transparent" ? "plain" : "shadow"}`)).toEqual(expected);
    if (s.shadow) expect(ops[0].shadow).toBe("rgba(16,32,48,0.5)");
  });

  it("strokeOpacity weakens only the outline and the widths are doubled per side", () => {
    const { ctx, ops } = fakeContext();
    drawStyledText(ctx, "字", style({ strokeOpacity: 0.5 }), 1280, 720);
    expect(ops.map((o) => o.alpha)).toEqual([0.5, 1, 1]);
    expect(ops[0].lineWidth).toBeCloseTo(2 * 4.108, 9);
    expect(ops[1].lineWidth).toBeCloseTo(2 * 0.208, 9);
  });

  it("aligns every line to the widest one", () => {
    const s = style({ maxWidthRel: 35 / 1280, strokeOn: false });
    for (const [align, ends] of [
      ["right", [30, 30]],
      ["left", [30, 10]],
      ["center", [30, 20]],
    ] as const) {
      const { ctx, ops } = fakeContext();
      drawStyledText(ctx, "一二三四", { ...s, align }, 1280, 720);
      const fills = ops.filter((o) => o.op === "fillText");
      // Block is 30 px wide, centred on the origin: ends measured from its left edge.
      expect(fills.map((o) => o.x! + 15 + [...o.text!].length * 10)).toEqual(ends);
    }
  });

  it("paints character by character at the spaced positions when the engine lacks letterSpacing", () => {
    const { ctx, ops } = fakeContext();
    drawStyledText(ctx, "一二", style({ fontSizeRel: 0.1, letterSpacing: 0.5, strokeOn: false }), 100, 100);
    const fills = ops.filter((o) => o.op === "fillText");
    // Line width 30 (two characters of 10 plus 5 spacing each), centred: starts at −15.
    expect(fills.map((o) => [o.text, o.x])).toEqual([
      ["一", -15],
      ["二", 0],
    ]);
  });
});

describe("a block never leaves the frame", () => {
  const W = 1280;
  const H = 720;
  // 10 px per character: 104 characters fill one line of the default 1,049.6 px wrap width.
  const text = (lines: number, s: Style = style()) => "字".repeat(Math.floor((s.maxWidthRel * W) / 10) * lines);
  const edges: Array<[string, Partial<Style>]> = [
    ["the default place", {}],
    ["bottom left corner", { x: -1, y: -1 }],
    ["top right corner", { x: 1, y: 1 }],
    ["top edge", { y: 1 }],
    ["left edge, half the width", { x: -1, maxWidthRel: 0.41 }],
    ["bottom edge with a background", { y: -1, bg: { ...defaultBg, on: true, offY: 0 } }],
    ["turned at the right edge", { x: 1, rotation: 10 }],
  ];
  const table = edges.flatMap(([name, over]) => [1, 2, 3, 4].map((n) => [`${name}, ${n} lines`, over, n] as const));
  it.each(table)("%s", (_, over, n) => {
    const s = style(over);
    const L = layoutText(fakeContext().ctx, text(n, s), s, W, H);
    expect(L.lines.length).toBe(n);
    const box = measureTextBox(fakeContext().ctx, text(n, s), s, W, H);
    const a = ((s.rotation ?? 0) * Math.PI) / 180;
    const [c, sn] = [Math.abs(Math.cos(a)), Math.abs(Math.sin(a))];
    const [hx, hy] = [c * box.w / 2 + sn * box.h / 2, sn * box.w / 2 + c * box.h / 2];
    const [cx, cy] = [box.x + box.w / 2, box.y + box.h / 2];
    expect(cx - hx).toBeGreaterThanOrEqual(-1e-9);
    expect(cy - hy).toBeGreaterThanOrEqual(-1e-9);
    expect(cx + hx).toBeLessThanOrEqual(W + 1e-9);
    expect(cy + hy).toBeLessThanOrEqual(H + 1e-9);
  });

  it("a one-line cue at the default place stays where it was; two lines move up by the overflow and a margin", () => {
    const s = style();
    const one = layoutText(fakeContext().ctx, text(1), s, W, H);
    expect([one.cx, one.cy]).toEqual([640, 678]);
    const two = layoutText(fakeContext().ctx, text(2), s, W, H);
    const px = fontPx(s, H);
    expect(two.cy + two.h / 2 + outlineExtent(s, px)).toBeCloseTo(H - 0.165 * px, 9);
    // The preview, the export images and the frames all draw there.
    const { ctx, ops } = fakeContext();
    const moved: number[] = [];
    (ctx as unknown as { translate: (x: number, y: number) => void }).translate = (_x, y) => void moved.push(y);
    drawStyledText(ctx, text(2), s, W, H);
    expect(moved).toEqual([two.cy]);
    expect(ops.length).toBeGreaterThan(0);
  });

  it("the export's band holds every cue of up to its number of lines", () => {
    for (const [H2, over] of [[720, {}], [1080, { y: -1 }], [360, { y: 1 }], [480, { bg: { ...defaultBg, on: true } }]] as const) {
      const s = style(over);
      const W2 = (H2 * 16) / 9;
      const band = subtitleBand(s, H2, 4);
      for (const n of [1, 2, 3, 4]) {
        const box = measureTextBox(fakeContext().ctx, "字".repeat(Math.floor((0.82 * W2) / 10) * n), s, W2, H2);
        expect(box.y).toBeGreaterThanOrEqual(band.top);
        expect(box.y + box.h).toBeLessThanOrEqual(band.top + band.height);
      }
    }
  });
});

describe("subtitleBand", () => {
  // Two lines would cross the bottom edge there and move up; one line stays put: the band holds both.
  it.each([
    [720, 572, 146],
    [1080, 860, 216],
    [480, 380, 100],
    [2160, 1724, 422],
  ])("default style at %i rows: top %i, height %i", (H, top, height) => {
    expect(subtitleBand(style(), H)).toEqual({ top, height });
  });

  it.each([
    ["rotation 5 gets the whole frame", style({ rotation: 5 }), 2, { top: 0, height: 1080 }],
    ["a shadow adds its distance and blur", style({ shadow }), 2, { top: 844, height: 236 }],
    ["one line around the centre", style({ y: 0 }), 1, { top: 482, height: 116 }],
    ["a background reaches by its padding and offset", style({ y: 0, bg: { ...defaultBg, on: true, offY: 1 } }), 2, { top: 330, height: 420 }],
  ])("%s", (_, s, lines, band) => {
    expect(subtitleBand(s, 1080, lines)).toEqual(band);
  });
});

describe("snapTextPosition", () => {
  const s = style({ x: 0.3, y: -0.4 });
  const box = { x: 0, y: 0, w: 400, h: 100 };
  it.each([
    ["left", -1 + 400 / 1920, -0.4],
    ["right", 1 - 400 / 1920, -0.4],
    ["hcenter", 0, -0.4],
    ["top", 0.3, 1 - (100 + 25.74) / 1080],
    ["bottom", 0.3, -1 + (100 + 25.74) / 1080],
    ["vcenter", 0.3, 0],
  ] as const)("%s", (where, x, y) => {
    const p = snapTextPosition(box, s, 1920, 1080, where);
    expect(p.x).toBeCloseTo(x, 9);
    expect(p.y).toBeCloseTo(y, 9);
  });
});

describe("outline tuning", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["Windows NT 10.0; Win64", { strokeGain: 0.67, fillBold: 0.009 }],
    ["X11; Linux x86_64", { strokeGain: 0.75, fillBold: 0.004 }],
    ["Macintosh; Intel Mac OS X 10_15_7", { strokeGain: 0.75, fillBold: 0.004 }],
  ])("is chosen once from the platform: %s", async (platform, tuning) => {
    vi.resetModules();
    vi.stubGlobal("navigator", { userAgent: `Mozilla/5.0 (${platform}) AppleWebKit/605.1.15`, maxTouchPoints: 0 });
    const { strokeTuning } = await import("./textrender");
    expect({ ...strokeTuning }).toEqual(tuning);
  });
});
