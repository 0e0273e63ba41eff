// The styled-text renderer on real canvases: what it paints stays inside what it measures, the
// hand-made letter spacing lays out like the engine's own, blank text paints nothing.
import { ensureSubtitleFont } from "../playback/fonts";
import { defaultBg, defaultSubtitleStyle, type Style } from "../playback/style";
import { drawStyledText, layoutText, measureTextBox, type Box, type TextContext } from "../playback/textrender";
import { assert, assertEq, check, run } from "./harness";

function canvas(W: number, H: number): CanvasRenderingContext2D {
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  return c.getContext("2d", { willReadFrequently: true })!;
}

/** Smallest box holding every pixel with any coverage, or null for an empty canvas. */
function ink(ctx: CanvasRenderingContext2D): Box | null {
  const { width: W, height: H } = ctx.canvas;
  const data = ctx.getImageData(0, 0, W, H).data;
  let x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      if (data[(y * W + x) * 4 + 3] === 0) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

/** Whether painted pixels stay inside the box; one pixel of slack for edge smoothing. */
function inside(painted: Box, box: Box): boolean {
  return (
    painted.x >= Math.floor(box.x) - 1 &&
    painted.y >= Math.floor(box.y) - 1 &&
    painted.x + painted.w <= Math.ceil(box.x + box.w) + 1 &&
    painted.y + painted.h <= Math.ceil(box.y + box.h) + 1
  );
}

const fmt = (b: Box | null) => (b ? `${b.x.toFixed(1)},${b.y.toFixed(1)} ${b.w.toFixed(1)}×${b.h.toFixed(1)}` : "none");

const cue = "这是一条很长的字幕，用来检查换行以后的两行文字都在测量的框里面。";
const style = (over: Partial<Style>): Style => ({ ...defaultSubtitleStyle, ...over });

/** The same context with canvas letterSpacing hidden, as on an engine without it. */
function withoutNativeSpacing(ctx: CanvasRenderingContext2D): TextContext {
  return new Proxy(ctx, {
    has: (t, k) => k !== "letterSpacing" && k in t,
    get: (t, k) => {
      const v = Reflect.get(t, k, t);
      return typeof v === "function" ? v.bind(t) : v;
    },
    set: (t, k, v) => Reflect.set(t, k, v, t),
  });
}

check("the built-in font is registered", async () => {
  assertEq(await ensureSubtitleFont(), true, "loaded");
});

const cases: Array<[string, string, Style, number, number]> = [
  ["default cue, two lines with outline", cue, style({}), 1920, 1080],
  ["default cue at 720 rows", cue, style({}), 1280, 720],
  [
    "background box pushed to a corner",
    cue,
    style({ bg: { ...defaultBg, on: true, offX: 0.95, offY: 0.05, padX: 0.5, padY: 0.3, radius: 0.3 }, y: 0 }),
    1920,
    1080,
  ],
  ["letter spacing, left aligned, Latin words", "Subtitles wrap between words, never inside them.", style({ letterSpacing: 0.15, align: "left", maxWidthRel: 0.5, x: -0.2, y: 0.3 }), 1920, 1080],
  ["no outline, right aligned, faded stroke", cue, style({ strokeOn: false, align: "right", fontFamily: "PingFang SC", y: 0.5 }), 1920, 1080],
  ["thick transparent outline", "字", style({ strokeRel: 0.4, strokeOpacity: 0.3, scale: 2, y: 0 }), 1920, 1080],
];

for (const [name, text, s, W, H] of cases) {
  check(`painted pixels lie inside the measured box: ${name}`, () => {
    const ctx = canvas(W, H);
    const box = measureTextBox(ctx, text, s, W, H);
    drawStyledText(ctx, text, s, W, H);
    const painted = ink(ctx);
    assert(painted, "nothing painted");
    assert(inside(painted, box), `painted ${fmt(painted)} outside ${fmt(box)}`);
    // The box is tight, not merely large: the ink reaches most of it (an offset background
    // grows the box on both sides by design).
    if (!s.bg?.on) assert(painted.w > box.w * 0.8 && painted.h > box.h * 0.6, `painted ${fmt(painted)} much smaller than ${fmt(box)}`);
  });
}

check("a quarter turn turns the measured box about the block centre", () => {
  const W = 1920, H = 1080;
  const s = style({ rotation: 90, y: 0 });
  const ctx = canvas(W, H);
  const box = measureTextBox(ctx, cue, s, W, H);
  assertEq(JSON.stringify(measureTextBox(ctx, cue, { ...s, rotation: 0 }, W, H)), JSON.stringify(box), "unrotated box");
  drawStyledText(ctx, cue, s, W, H);
  const cx = box.x + box.w / 2, cy = box.y + box.h / 2;
  const turned = { x: cx - box.h / 2, y: cy - box.w / 2, w: box.h, h: box.w };
  const painted = ink(ctx)!;
  assert(inside(painted, turned), `painted ${fmt(painted)} outside ${fmt(turned)}`);
});

check("blank text paints nothing, not even its background box", () => {
  const ctx = canvas(640, 360);
  for (const text of ["", "   ", "\n"]) drawStyledText(ctx, text, style({ bg: { ...defaultBg, on: true } }), 640, 360);
  assertEq(ink(ctx), null, "ink");
});

check("drawing leaves the context as it found it", () => {
  const ctx = canvas(640, 360);
  ctx.font = "10px serif";
  ctx.fillStyle = "#123456";
  ctx.letterSpacing = "3px";
  drawStyledText(ctx, cue, style({ letterSpacing: 0.5, rotation: 10, shadow: { on: true, color: "#000000", opacity: 1, blur: 0.1, distance: 0.1, angle: 45 } }), 640, 360);
  assertEq([ctx.font, ctx.fillStyle, ctx.letterSpacing, ctx.shadowColor, ctx.getTransform().isIdentity], ["10px serif", "#123456", "3px", "rgba(0, 0, 0, 0)", true], "state");
});

check("hand-made letter spacing lays out like the engine's own", () => {
  const W = 1920, H = 1080;
  for (const [text, spacing] of [
    [cue, 0.2],
    ["Hello, spaced words wrap the same way here.", 0.1],
    ["混合 Latin 与中文，spacing 负值", -0.05],
  ] as const) {
    const s = style({ letterSpacing: spacing, maxWidthRel: 0.4 });
    const native = canvas(W, H);
    const manual = canvas(W, H);
    const a = layoutText(native, text, s, W, H);
    const b = layoutText(withoutNativeSpacing(manual), text, s, W, H);
    assertEq(b.lines, a.lines, `lines of ${text}`);
    a.widths.forEach((w, i) => assert(Math.abs(w - b.widths[i]) < 0.5, `width ${i}: native ${w}, by hand ${b.widths[i]}`));
    drawStyledText(native, text, s, W, H);
    drawStyledText(withoutNativeSpacing(manual), text, s, W, H);
    const pa = ink(native)!, pb = ink(manual)!;
    assert(
      Math.abs(pa.x - pb.x) <= 1 && Math.abs(pa.w - pb.w) <= 2 && pa.y === pb.y && pa.h === pb.h,
      `painted native ${fmt(pa)}, by hand ${fmt(pb)}`,
    );
  }
});

// Cues of one to four lines at the default style and at the edges of the position range: drawn
// on a canvas with room around the frame, no pixel lands outside the frame; a one-line cue at
// the default place keeps its place.
check("every painted pixel of 1–4 line cues lies inside the frame", () => {
  const W = 1280, H = 720, room = 200;
  const line = "这是一条很长的字幕用来检查换行以后的文字都在画面里面不会掉出去的";
  const places: Array<[string, Partial<Style>]> = [
    ["default", {}],
    ["bottom left", { x: -1, y: -1 }],
    ["top right", { x: 1, y: 1 }],
    ["top", { y: 1 }],
    ["right, background", { x: 1, bg: { ...defaultBg, on: true } }],
  ];
  const bad: string[] = [];
  for (const [place, over] of places) {
    const s = style(over);
    for (const n of [1, 2, 3, 4]) {
      const probe = canvas(W, H);
      // The longest text of the line's characters that still wraps to n lines.
      let text = "";
      for (let i = 0; layoutText(probe, text + line[i % line.length], s, W, H).lines.length <= n; i++) text += line[i % line.length];
      const lines = layoutText(probe, text, s, W, H).lines.length;
      const ctx = canvas(W + 2 * room, H + 2 * room);
      ctx.translate(room, room);
      drawStyledText(ctx, text, s, W, H);
      const p = ink(ctx);
      if (lines !== n || !p || p.x < room || p.y < room || p.x + p.w > room + W || p.y + p.h > room + H) {
        bad.push(`${place} ${n} lines (${lines}): painted ${fmt(p && { ...p, x: p.x - room, y: p.y - room })}`);
      }
    }
  }
  assertEq(bad, [], "cues reaching outside the frame");
  const one = layoutText(canvas(W, H), "一行字幕", style({}), W, H);
  assertEq([one.cx, one.cy], [640, 678], "one line at the default place");
});

void run();
