// The one styled-text renderer: the preview, the cover, the export images and the frames
// self-test all draw through it, so the same Style gives the same pixels everywhere.
// Everything works in frame pixels of a W × H canvas; positions run −1..1 from the centre, y up.
import { cssFontFamily, isWindows } from "../shell/platformLayer";
import type { Style, TextBackground } from "../model/style";

export {
  defaultBg,
  defaultSubtitleStyle,
  defaultTextStyle,
  sizeUnitPx,
  subtitleFontFamily,
  type Style,
  type TextAlign,
  type TextBackground,
  type TextShadow,
} from "../model/style";

/** Outline gain and faux-bold thickening; read on every drawing call. */
export const strokeTuning = { strokeGain: 0.75, fillBold: 0.004 };

/** The platform layer calls this once it knows whether it runs on Windows. */
export function tuneStrokeForPlatform(isWindows: boolean): void {
  strokeTuning.strokeGain = isWindows ? 0.67 : 0.75;
  strokeTuning.fillBold = isWindows ? 0.009 : 0.004;
}

tuneStrokeForPlatform(isWindows);

export type TextContext = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface TextLayout {
  px: number;
  lines: string[];
  widths: number[];
  lineH: number;
  w: number;
  h: number;
  cx: number;
  cy: number;
  /** The font, spacing and width the lines were broken for (see wrapLines). */
  fit: string;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function fontPx(style: Style, H: number): number {
  return style.fontSizeRel * H * (style.scale || 1);
}

export function fillBoldWidth(px: number): number {
  return strokeTuning.fillBold * px;
}

export function strokeWidth(style: Style, px: number): number {
  return style.strokeOn === false ? 0 : style.strokeRel * px * strokeTuning.strokeGain;
}

/** How far the drawn glyphs reach beyond the plain glyph outline. */
export function outlineExtent(style: Style, px: number): number {
  return fillBoldWidth(px) + strokeWidth(style, px);
}

export function hexToRgba(hex: string, alpha: number): string {
  const n = parseInt(hex.slice(1, 7), 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
}

export function bgOffset(bg: TextBackground, boxW: number, boxH: number): { dx: number; dy: number } {
  return { dx: ((bg.offX ?? 0.5) - 0.5) * boxW, dy: -((bg.offY ?? 0.5) - 0.5) * boxH };
}

// Engines without canvas letterSpacing get it by hand: widths grow by the spacing after every
// character and lines are painted one character at a time, at the same positions.
const manualSpacing = new WeakMap<TextContext, number>();

function hasNativeSpacing(ctx: TextContext): boolean {
  return "letterSpacing" in ctx;
}

function setSpacing(ctx: TextContext, px: number): void {
  if (hasNativeSpacing(ctx)) ctx.letterSpacing = `${px}px`;
  else manualSpacing.set(ctx, px);
}

function extraSpacing(ctx: TextContext): number {
  return hasNativeSpacing(ctx) ? 0 : (manualSpacing.get(ctx) ?? 0);
}

/** Measured width of a text, letter spacing included. */
export function textWidth(ctx: TextContext, text: string): number {
  const s = extraSpacing(ctx);
  const w = ctx.measureText(text).width;
  return s === 0 ? w : w + s * [...text].length;
}

function paintLine(ctx: TextContext, text: string, x: number, y: number, how: "fill" | "stroke"): void {
  const s = extraSpacing(ctx);
  if (s === 0) {
    if (how === "fill") ctx.fillText(text, x, y);
    else ctx.strokeText(text, x, y);
    return;
  }
  // Measuring the prefix keeps the font's kerning between the characters.
  let prefix = "";
  let i = 0;
  for (const ch of text) {
    const at = x + ctx.measureText(prefix).width + s * i;
    if (how === "fill") ctx.fillText(ch, at, y);
    else ctx.strokeText(ch, at, y);
    prefix += ch;
    i++;
  }
}

/** Keeps the context's state, hand-made letter spacing included, across `fn`. */
function preserving<T>(ctx: TextContext, fn: () => T): T {
  const spacing = manualSpacing.get(ctx);
  ctx.save();
  try {
    return fn();
  } finally {
    ctx.restore();
    if (spacing === undefined) manualSpacing.delete(ctx);
    else manualSpacing.set(ctx, spacing);
  }
}

export function applyFont(ctx: TextContext, style: Style, H: number): number {
  const px = fontPx(style, H);
  const parts: string[] = [];
  if (style.italic) parts.push("italic");
  if (style.bold) parts.push("bold");
  parts.push(`${px}px`, cssFontFamily(style.fontFamily));
  ctx.font = parts.join(" ");
  setSpacing(ctx, style.letterSpacing * px);
  return px;
}

// A Latin word (letters, digits and the punctuation that sticks to them), a run of white space,
// or any other single code point: each CJK character is a break opportunity of its own.
const tokenPattern = /[A-Za-z0-9'.,!?;-]+|\s+|[^]/gu;

/** Where a context's last wrap stood before its text's last token, and what its widths hung on. */
interface WrapState {
  text: string;
  fit: string;
  /** Where in the text that last token begins: the tokens before it need not be found again. */
  at: number;
  lines: string[];
  current: string;
}
const lastWraps = new WeakMap<TextContext, WrapState>();

export function wrapLines(ctx: TextContext, text: string, maxW: number): string[] {
  return wrapFitting(ctx, text, maxW).lines;
}

/**
 * What was measured of a context's lines under one fit, kept while it holds (a few hundred
 * lines at most): typing changes one line of a long caption, the others keep their measures.
 */
function keptPerFit<T>() {
  const kept = new WeakMap<TextContext, { fit: string; of: Map<string, T> }>();
  return (ctx: TextContext, fit: string, line: string, measure: () => T): T => {
    let k = kept.get(ctx);
    if (!k || k.fit !== fit || k.of.size >= 512) {
      k = { fit, of: new Map() };
      kept.set(ctx, k);
    }
    let v = k.of.get(line);
    if (v === undefined) {
      v = measure();
      k.of.set(line, v);
    }
    return v;
  };
}

/** A line's width under the fit the context's lines were just wrapped to. */
const keptWidth = keptPerFit<number>();
const lineWidth = (ctx: TextContext, fit: string, line: string) => keptWidth(ctx, fit, line, () => textWidth(ctx, line));

function wrapFitting(ctx: TextContext, text: string, maxW: number): { lines: string[]; fit: string } {
  // The font, the spacing and the width; a probe's width, as a face that finishes loading
  // changes the widths under the same font.
  const spacing = hasNativeSpacing(ctx) ? ctx.letterSpacing : extraSpacing(ctx);
  const fit = `${ctx.font}\n${spacing}\n${maxW}\n${textWidth(ctx, "字a")}`;
  let lines: string[] = [];
  let current = "";
  let at = 0;
  // Typing at the end: of a text that starts with the one wrapped before, every token before
  // that one's last is the same (only the last can grow), so are the lines they made. A long
  // caption is then not broken anew from its start at every key.
  const known = lastWraps.get(ctx);
  if (known && known.fit === fit && known.text !== "" && text.startsWith(known.text)) {
    lines = known.lines.slice();
    current = known.current;
    at = known.at;
  }
  // Tokens cover the text end to end, so those from a token's start are found from there alone.
  const tokens = text.slice(at).match(tokenPattern) ?? [];
  const close = (line: string) => {
    // White space before a too-wide first word must not become a line of its own.
    if (line.trim() !== "") lines.push(line.trimEnd());
  };
  for (let i = 0; i < tokens.length; i++) {
    if (i === tokens.length - 1) lastWraps.set(ctx, { text, fit, at, lines: lines.slice(), current });
    const token = tokens[i];
    at += token.length;
    const candidate = current + token;
    if (current !== "" && textWidth(ctx, candidate) > maxW) {
      close(current);
      current = token.trimStart();
    } else {
      current = candidate;
    }
  }
  close(current);
  return { lines, fit };
}

/** What a block keeps from a frame edge that it had to be moved away from, in font px. */
export const edgeMarginRel = 0.165;

/**
 * The centre of a block of half size `half` along one axis of `size` px: where the style puts
 * it, unless the block would cross an edge; then moved inward by the overflow and `margin`
 * more. A block too large for the frame is centred.
 */
function keepInside(c: number, half: number, size: number, margin: number): number {
  if (c - half >= 0 && c + half <= size) return c;
  const lo = half + margin;
  const hi = size - half - margin;
  return lo <= hi ? Math.min(Math.max(c, lo), hi) : size / 2;
}

/** How far the box of a w × h block reaches beyond it: outline or background, whichever is more. */
function blockMargins(style: Style, px: number, w: number, h: number): { mx: number; my: number } {
  const o = outlineExtent(style, px);
  if (!style.bg?.on) return { mx: o, my: o };
  const { dx, dy } = backgroundBox(style.bg, px, w, h);
  return { mx: Math.max(o, style.bg.padX * px + Math.abs(dx)), my: Math.max(o, style.bg.padY * px + Math.abs(dy)) };
}

/**
 * A text never leaves the frame: a block whose box (turned with the text) would cross an edge
 * moves inward by the overflow, keeping a small margin. A block inside the frame stays exactly
 * where its style puts it.
 */
function placeInFrame(style: Style, px: number, w: number, h: number, W: number, H: number): { cx: number; cy: number } {
  const { mx, my } = blockMargins(style, px, w, h);
  let hx = w / 2 + mx;
  let hy = h / 2 + my;
  if (style.rotation) {
    const a = (style.rotation * Math.PI) / 180;
    const [c, s] = [Math.abs(Math.cos(a)), Math.abs(Math.sin(a))];
    [hx, hy] = [c * hx + s * hy, s * hx + c * hy];
  }
  const margin = edgeMarginRel * px;
  return {
    cx: keepInside(W / 2 + (style.x * W) / 2, hx, W, margin),
    cy: keepInside(H / 2 - (style.y * H) / 2, hy, H, margin),
  };
}

/** Layouts made inside `layingOutOnce`, by text, style and frame size. */
let layoutMemo: Map<string, TextLayout> | null = null;

/**
 * Runs `fn` with every text laid out once however often it is drawn and measured in it: the
 * preview draws a caption and then measures it again for the frame around it, and a long
 * caption's line breaking is a good part of its drawing.
 */
export function layingOutOnce<T>(fn: () => T): T {
  const outer = layoutMemo;
  layoutMemo ??= new Map();
  try {
    return fn();
  } finally {
    layoutMemo = outer;
  }
}

export function layoutText(ctx: TextContext, text: string, style: Style, W: number, H: number): TextLayout {
  const key = layoutMemo ? `${W}\n${H}\n${hasNativeSpacing(ctx)}\n${JSON.stringify(style)}\n${text}` : "";
  const known = layoutMemo?.get(key);
  if (known) {
    // The caller draws in the font the layout set.
    applyFont(ctx, style, H);
    return known;
  }
  const px = applyFont(ctx, style, H);
  const { lines, fit } = wrapFitting(ctx, text, style.maxWidthRel * W);
  const widths = lines.map((line) => lineWidth(ctx, fit, line));
  const lineH = px * (1.2 + style.lineSpacing);
  const w = widths.length ? Math.max(...widths) : 0;
  const h = lines.length * lineH;
  const layout = { px, lines, widths, lineH, w, h, fit, ...placeInFrame(style, px, w, h, W, H) };
  layoutMemo?.set(key, layout);
  return layout;
}

function backgroundBox(bg: TextBackground, px: number, w: number, h: number): { bw: number; bh: number; dx: number; dy: number } {
  const bw = w + 2 * bg.padX * px;
  const bh = h + 2 * bg.padY * px;
  return { bw, bh, ...bgOffset(bg, bw, bh) };
}

/** Unrotated bounds of the block, outline and background box included; shadow excluded. */
export function measureTextBox(ctx: TextContext, text: string, style: Style, W: number, H: number): Box {
  const L = preserving(ctx, () => layoutText(ctx, text, style, W, H));
  const { mx, my } = blockMargins(style, L.px, L.w, L.h);
  return { x: L.cx - L.w / 2 - mx, y: L.cy - L.h / 2 - my, w: L.w + 2 * mx, h: L.h + 2 * my };
}

/** Glyph bounds of a line under one fit, from the middle of the line, drawn from its left. */
const keptInk = keptPerFit<{ up: number; down: number; l: number; r: number }>();
const inkBounds = (ctx: TextContext, fit: string, line: string) =>
  keptInk(ctx, fit, line, () => {
    const m = ctx.measureText(line);
    return { up: m.actualBoundingBoxAscent, down: m.actualBoundingBoxDescent, l: m.actualBoundingBoxLeft, r: m.actualBoundingBoxRight };
  });

/** Where a line of width `width` starts in a block `w` wide, from the block's centre. */
function lineStart(align: Style["align"], w: number, width: number): number {
  return align === "left" ? -w / 2 : align === "right" ? w / 2 - width : -width / 2;
}

/** Whether two boxes share any area. */
export function meets(a: Box, b: Box): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/**
 * One line of a text where drawStyledText puts it, unrotated: its width and its band of the
 * block, and `ink`, every pixel its glyphs and their outline touch (the band's width and the
 * glyphs' measured bounds: a line of text overhangs its band by a little).
 */
export interface PlacedLine extends Box {
  text: string;
  ink: Box;
}

export function placedLines(ctx: TextContext, text: string, style: Style, W: number, H: number): PlacedLine[] {
  return preserving(ctx, () => {
    const L = layoutText(ctx, text, style, W, H);
    const align = style.align ?? "center";
    // As the lines are painted: their bounds are measured from where they are drawn.
    ctx.textAlign = "left";
    ctx.textBaseline = "middle";
    return L.lines.map((line, i) => {
      const left = lineStart(align, L.w, L.widths[i]);
      const x = L.cx + left;
      const y = L.cy - L.h / 2 + L.lineH * i;
      return { text: line, x, y, w: L.widths[i], h: L.lineH, ink: lineInk(ctx, L.fit, line, style, L.px, x, y + L.lineH / 2, L.widths[i]) };
    });
  });
}

/**
 * The pixels a line painted from (x, mid) touches, in the font the context has: its glyphs'
 * measured bounds and its advance, widened by the outline and a pixel of smoothing. Unknown
 * bounds (an engine without them, letter spacing painted by hand) give the band widened by a
 * quarter of the font's size.
 */
function lineInk(ctx: TextContext, fit: string, line: string, style: Style, px: number, x: number, mid: number, width: number): Box {
  const o = outlineExtent(style, px) + 1;
  const { up, down, l, r } = inkBounds(ctx, fit, line);
  const known = [up, down, l, r].every((v) => Number.isFinite(v)) && extraSpacing(ctx) === 0;
  const half = (1.2 / 2 + 0.25) * px;
  const top = known ? mid - Math.max(up, 0) : mid - half;
  const bottom = known ? mid + Math.max(down, 0) : mid + half;
  const left = known ? Math.min(x, x - l) : x - 0.25 * px;
  const right = known ? Math.max(x + width, x + r) : x + width + 0.25 * px;
  return { x: left - o, y: top - o, w: right - left + 2 * o, h: bottom - top + 2 * o };
}

/**
 * Draws a styled text. With `within`, a region of the canvas that is all that will be kept
 * (the caller clips to it), lines that cannot reach it are not painted: stroking the glyphs of
 * a long caption costs the engine as much clipped away as shown.
 */
export function drawStyledText(ctx: TextContext, text: string, style: Style, W: number, H: number, within?: Box): void {
  preserving(ctx, () => {
    const L = layoutText(ctx, text, style, W, H);
    if (L.lines.length === 0) return;
    const { px, lines, widths, lineH, w, h } = L;
    ctx.translate(L.cx, L.cy);
    if (style.rotation) ctx.rotate((style.rotation * Math.PI) / 180);
    ctx.textAlign = "left";
    ctx.textBaseline = "middle";
    const align = style.align ?? "center";
    const lineLeft = (i: number) => lineStart(align, w, widths[i]);
    const lineMid = (i: number) => -h / 2 + lineH * (i + 0.5);

    const bg = style.bg;
    if (bg?.on) {
      const { bw, bh, dx, dy } = backgroundBox(bg, px, w, h);
      ctx.beginPath();
      ctx.roundRect(-bw / 2 + dx, -bh / 2 + dy, bw, bh, (bg.radius * Math.min(bw, bh)) / 2);
      ctx.fillStyle = hexToRgba(bg.color, bg.opacity);
      ctx.fill();
    }

    const d = strokeWidth(style, px);
    const f = fillBoldWidth(px);
    const shadow = style.shadow;
    const shadowOff = () => {
      ctx.shadowColor = "transparent";
    };
    const shadowOn = () => {
      if (!shadow?.on) return shadowOff();
      const a = (shadow.angle * Math.PI) / 180;
      ctx.shadowColor = hexToRgba(shadow.color, shadow.opacity);
      ctx.shadowBlur = shadow.blur * px;
      ctx.shadowOffsetX = Math.cos(a) * shadow.distance * px;
      ctx.shadowOffsetY = -Math.sin(a) * shadow.distance * px;
    };
    const baseAlpha = ctx.globalAlpha;

    // How far a line's painting reaches beyond its band: outline, shadow, slanted and tall glyphs.
    const reach = outlineExtent(style, px) + (shadow?.on ? (2 * shadow.blur + shadow.distance) * px : 0) + 0.25 * px + 2;
    const cut = within && !style.rotation ? within : null;
    lines.forEach((line, i) => {
      const x = lineLeft(i);
      const y = lineMid(i);
      if (cut) {
        // Lines whose glyphs cannot reach the region are not painted; of those near it, the
        // glyphs' measured bounds decide.
        const band = { x: L.cx + x - reach, y: L.cy + y - lineH / 2 - reach, w: widths[i] + 2 * reach, h: lineH + 2 * reach };
        if (!meets(band, cut)) return;
        const spread = shadow?.on ? (2 * shadow.blur + shadow.distance) * px : 0;
        const ink = lineInk(ctx, L.fit, line, style, px, L.cx + x, L.cy + y, widths[i]);
        if (!meets({ x: ink.x - spread, y: ink.y - spread, w: ink.w + 2 * spread, h: ink.h + 2 * spread }, cut)) return;
      }
      if (d > 0) {
        shadowOn();
        ctx.globalAlpha = baseAlpha * (style.strokeOpacity ?? 1);
        ctx.lineJoin = "round";
        ctx.miterLimit = 2;
        ctx.lineWidth = 2 * (f + d);
        ctx.strokeStyle = style.strokeColor;
        paintLine(ctx, line, x, y, "stroke");
        ctx.globalAlpha = baseAlpha;
      }
      // With an outline the shadow belongs to the outline alone.
      if (d > 0) shadowOff();
      else shadowOn();
      if (f > 0) {
        ctx.lineJoin = "round";
        ctx.lineWidth = 2 * f;
        ctx.strokeStyle = style.color;
        paintLine(ctx, line, x, y, "stroke");
        shadowOff();
      }
      ctx.fillStyle = style.color;
      paintLine(ctx, line, x, y, "fill");
      if (style.underline) {
        shadowOff();
        ctx.fillRect(x, y + 0.55 * px, widths[i], Math.max(1, 0.06 * px));
      }
    });
  });
}

export type SnapEdge = "left" | "hcenter" | "right" | "top" | "vcenter" | "bottom";

/** The style position that puts a measured block against a frame edge or centre line. */
export function snapTextPosition(box: Box, style: Style, W: number, H: number, where: SnapEdge): { x: number; y: number } {
  const m = 0.165 * fontPx(style, H);
  let { x, y } = style;
  if (where === "left") x = -1 + box.w / W;
  else if (where === "right") x = 1 - box.w / W;
  else if (where === "hcenter") x = 0;
  else if (where === "top") y = 1 - (box.h + 2 * m) / H;
  else if (where === "bottom") y = -1 + (box.h + 2 * m) / H;
  else y = 0;
  return { x, y };
}

/**
 * Frame rows an export subtitle image covers: any cue of up to `lines` lines around the style's
 * centre row, each where the renderer places it (a block that would cross the frame's edge
 * moves inward, so the band grows to hold it).
 */
export function subtitleBand(style: Style, H: number, lines = 2): { top: number; height: number } {
  if (style.rotation) return { top: 0, height: H };
  const r = fontPx(style, H);
  const lineH = r * (1.2 + style.lineSpacing);
  let top = H;
  let bottom = 0;
  for (let n = 1; n <= Math.max(1, lines); n++) {
    const blockH = n * lineH;
    let reach = 0;
    if (style.bg?.on) {
      const { dy } = bgOffset(style.bg, 0, blockH + 2 * style.bg.padY * r);
      reach = style.bg.padY * r + Math.abs(dy);
    }
    let extent = Math.max(outlineExtent(style, r), reach);
    if (style.shadow?.on) extent += (style.shadow.distance + style.shadow.blur) * r;
    const half = blockH / 2 + extent + 4;
    // Only the rows matter here, and they do not depend on the block's width.
    const centre = placeInFrame(style, r, 0, blockH, 1, H).cy;
    top = Math.min(top, centre - half);
    bottom = Math.max(bottom, centre + half);
  }
  const t = Math.max(0, 2 * Math.floor(top / 2));
  const b = Math.min(H, 2 * Math.ceil(bottom / 2));
  return { top: t, height: b - t };
}
