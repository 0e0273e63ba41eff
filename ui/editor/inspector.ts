// The right panel: edits the one subtitle style with the selected cue's text, a text item's text
// and style, or a clip's scale, position and volume. Every change is one "edit" commit whose key
// is per field, so a drag or a typed number is one undo step. The panel is built with DOM calls;
// values from the draft only ever reach it as control values, text nodes and checked colours.
import { clipEnd, clipRect, cueIndexAt, frameSize } from "../model/draft";
import { store } from "../model/store";
import type { Clip, Draft, Material, Selection, TextItem } from "../model/types";
import { setCueText } from "../edits/cues";
import { setImageScale } from "../edits/importer";
import { findItem } from "../edits/items";
import { inspectorKey } from "../edits/keys";
import { player } from "../playback/player";
import { defaultBg, defaultSubtitleStyle, defaultTextStyle, sizeUnitPx, subtitleFontFamily, type Style, type TextBackground } from "../playback/textrender";
import { measureTextBox, snapTextPosition, type SnapEdge } from "../playback/textrender";
import { canonicalFontFamily, fontDisplayName } from "../shell/platformLayer";
import { formatTenths } from "../timeline/cuelist";
import { h, icon, type Kid } from "./dom";
import "./inspector.css";

export const fontChoices: readonly { value: string; label: string }[] = [
  { value: subtitleFontFamily, label: "墨岚" },
  { value: "PingFang SC", label: fontDisplayName("PingFang SC", "苹方") },
  { value: "Songti SC", label: "宋体" },
  { value: "Kaiti SC", label: "楷体" },
];

export const stylePresets: readonly { name: string; color: string; outline: string | null }[] = [
  { name: "无", color: "#FFFFFF", outline: null },
  { name: "白字黑边", color: "#FFFFFF", outline: "#000000" },
  { name: "黑字白边", color: "#000000", outline: "#FFFFFF" },
  { name: "黄字黑边", color: "#FFDE00", outline: "#000000" },
  { name: "讲义红字白边", color: "#AA4936", outline: "#FFFFFF" },
  { name: "浅蓝字黑边", color: "#A8D8FF", outline: "#000000" },
  { name: "粉字白边", color: "#FF6EB4", outline: "#FFFFFF" },
];

export const colorPalette: readonly string[] = [
  "#FFFFFF", "#D9D9D9", "#A6A6A6", "#737373", "#404040", "#1F1F1F", "#000000", "#AA4936",
  "#FF4D4F", "#FF8A00", "#FFDE00", "#7ED321", "#00C853", "#19C3D1", "#2F80ED", "#8E44AD",
  "#FFC0CB", "#FFE7BA", "#FFFACD", "#D4F5C4", "#C8F2F5", "#A8D8FF", "#D9C8F5", "#8B5A2B",
];

const HEX = /^#[0-9a-fA-F]{6}$/;
export const isHexColor = (v: unknown): v is string => typeof v === "string" && HEX.test(v);

const num = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const colour = (v: unknown, fallback: string): string => (isHexColor(v) ? v.toUpperCase() : fallback);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const round = (v: number, decimals: number) => {
  const f = 10 ** decimals;
  return Math.round(v * f) / f;
};
const clamp = (v: number, lo?: number, hi?: number) => Math.min(hi ?? Infinity, Math.max(lo ?? -Infinity, v));

/** The background as drawn and as written back: the defaults overlaid with the stored values that are sound. */
export function bgOverlay(bg: unknown): TextBackground {
  const out: TextBackground = { ...defaultBg };
  if (!isObject(bg)) return out;
  if (typeof bg.on === "boolean") out.on = bg.on;
  if (isHexColor(bg.color)) out.color = bg.color;
  for (const k of ["opacity", "radius", "padX", "padY", "offX", "offY"] as const) {
    if (typeof bg[k] === "number" && Number.isFinite(bg[k])) out[k] = bg[k] as number;
  }
  return out;
}

type Mode = "sub" | "text" | "visual" | "audio";

interface Field {
  min?: number;
  max?: number;
  step: number;
  decimals: number;
  /** The value the control shows, from the stored record (whatever it holds). */
  shown(s: Record<string, unknown>, base: Style): number;
  /** Writes a value already checked and clamped; false when it is not to be stored. */
  store(s: Record<string, unknown>, v: number): void;
}

const pct = (min: number, max: number, get: (s: Record<string, unknown>, base: Style) => number, set: (s: Record<string, unknown>, v: number) => void): Field => ({
  min,
  max,
  step: 1,
  decimals: 0,
  shown: (s, b) => get(s, b) * 100,
  store: (s, v) => set(s, v / 100),
});

const bgField = (k: "opacity" | "radius" | "padX" | "padY" | "offX" | "offY"): Field =>
  pct(0, 100, (s) => bgOverlay(s.bg)[k] ?? 0.5, (s, v) => {
    s.bg = { ...bgOverlay(s.bg), [k]: v };
  });

const positiveScale = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 1);

/** Numeric fields of a style. Bounded ones clamp what is typed, so the stored value is one the control can show. */
export const styleFields: Record<string, Field> = {
  sizeUnits: {
    min: 1,
    max: 100,
    step: 0.1,
    decimals: 1,
    shown: (s, b) => (num(s.fontSizeRel, b.fontSizeRel) * 1080) / sizeUnitPx,
    store: (s, v) => void (s.fontSizeRel = (v * sizeUnitPx) / 1080),
  },
  letter: { step: 1, decimals: 0, shown: (s, b) => num(s.letterSpacing, b.letterSpacing) * 100, store: (s, v) => void (s.letterSpacing = v / 100) },
  line: { step: 1, decimals: 0, shown: (s, b) => num(s.lineSpacing, b.lineSpacing) * 100, store: (s, v) => void (s.lineSpacing = v / 100) },
  tscale: pct(10, 400, (s) => positiveScale(s.scale), (s, v) => void (s.scale = v)),
  posX: { step: 1, decimals: 0, shown: (s, b) => num(s.x, b.x) * 960, store: (s, v) => void (s.x = v / 960) },
  posY: { step: 1, decimals: 0, shown: (s, b) => num(s.y, b.y) * 540, store: (s, v) => void (s.y = v / 540) },
  rotation: { min: -180, max: 180, step: 0.01, decimals: 2, shown: (s) => num(s.rotation, 0), store: (s, v) => void (s.rotation = v) },
  strokeOpacity: pct(0, 100, (s) => num(s.strokeOpacity, 1), (s, v) => void (s.strokeOpacity = v)),
  strokeUnits: { min: 0, max: 100, step: 1, decimals: 0, shown: (s, b) => num(s.strokeRel, b.strokeRel) * 400, store: (s, v) => void (s.strokeRel = Math.max(0, v) / 400) },
  "bg.opacity": bgField("opacity"),
  "bg.radius": bgField("radius"),
  "bg.padY": bgField("padY"),
  "bg.padX": bgField("padX"),
  "bg.offY": bgField("offY"),
  "bg.offX": bgField("offX"),
};

export const clipFields: Record<string, Field> = {
  vscale: pct(5, 400, (s) => num(s.scale, 1), (s, v) => void (s.scale = v)),
  vx: { step: 1, decimals: 0, shown: (s) => num(s.x, 0) * 960, store: (s, v) => void (s.x = v / 960) },
  vy: { step: 1, decimals: 0, shown: (s) => num(s.y, 0) * 540, store: (s, v) => void (s.y = v / 540) },
  volume: pct(0, 200, (s) => num(s.volume, 1), (s, v) => void (s.volume = v)),
};

const colourKeys: Record<string, { get: (s: Record<string, unknown>, b: Style) => string; set: (s: Record<string, unknown>, v: string) => void }> = {
  color: { get: (s, b) => colour(s.color, b.color), set: (s, v) => void (s.color = v) },
  strokeColor: { get: (s, b) => colour(s.strokeColor, b.strokeColor), set: (s, v) => void (s.strokeColor = v) },
  "bg.color": { get: (s) => colour(bgOverlay(s.bg).color, defaultBg.color), set: (s, v) => void (s.bg = { ...bgOverlay(s.bg), color: v }) },
};

/** A value typed into a control with a range: limited to it. Fields without bounds pass as typed. */
export function clampToField(key: string, v: number): number {
  const f = styleFields[key] ?? clipFields[key];
  return f ? clamp(v, f.min, f.max) : v;
}

/** Index of the preset the style matches, or -1. */
export function presetIndex(s: Record<string, unknown>, base: Style): number {
  const c = colour(s.color, base.color);
  const strokeOn = s.strokeOn !== false;
  const sc = colour(s.strokeColor, base.strokeColor);
  return stylePresets.findIndex((p) => p.color === c && (p.outline === null ? !strokeOn : strokeOn && p.outline === sc));
}

export function decibelText(volume: number): string {
  return volume <= 0 ? "-∞ dB" : `${(20 * Math.log10(volume)).toFixed(1)} dB`;
}

/** Shown text of a number: rounded to the field's decimals, without trailing noise. */
function fmt(v: number, decimals: number): string {
  return String(round(v, decimals));
}

/** Angle from a centre to a point on the screen, in whole degrees, clockwise, 0 to the right. */
export function knobAngle(cx: number, cy: number, px: number, py: number): number {
  const a = Math.round((Math.atan2(py - cy, px - cx) * 180) / Math.PI);
  return a === -180 ? 180 : a;
}

// Icons of our own drawing

const ICONS = {
  reset: ["M15.5 10a5.5 5.5 0 1 1-1.6-3.9", "M14.5 3v3.5H11"],
  none: ["M10 3a7 7 0 1 1 0 14a7 7 0 1 1 0-14z", "M5 15 15 5"],
  tleft: ["M3 5h14", "M3 9h9", "M3 13h14", "M3 17h9"],
  tcenter: ["M3 5h14", "M5.5 9h9", "M3 13h14", "M5.5 17h9"],
  tright: ["M3 5h14", "M8 9h9", "M3 13h14", "M8 17h9"],
  left: ["M3 3v14", "M6 7h8v6H6z"],
  hcenter: ["M10 3v14", "M6 7h8v6H6z"],
  right: ["M17 3v14", "M6 7h8v6H6z"],
  top: ["M3 3h14", "M7 6h6v8H7z"],
  vcenter: ["M3 10h14", "M7 6h6v8H7z"],
  bottom: ["M3 17h14", "M7 6h6v8H7z"],
} as const;

const TEXT_ALIGNS = [
  ["left", "左对齐", ICONS.tleft],
  ["center", "居中", ICONS.tcenter],
  ["right", "右对齐", ICONS.tright],
] as const;

const FRAME_ALIGNS = [
  ["left", "左对齐"],
  ["hcenter", "水平居中"],
  ["right", "右对齐"],
  ["top", "顶对齐"],
  ["vcenter", "垂直居中"],
  ["bottom", "底对齐"],
] as const;

// Building blocks

function numberBox(key: string, width: number, o: { min?: number; max?: number; step: number; inc?: number; prefix?: string; unit?: string }): HTMLElement {
  return h(
    "div",
    { class: "numw", style: `width:${width}px` },
    h(
      "label",
      { class: o.unit ? "nbox has-unit" : "nbox" },
      o.prefix ? h("span", { class: "pre" }, o.prefix) : null,
      h("input", { type: "number", "data-f": key, min: o.min, max: o.max, step: o.step, "data-inc": o.inc ?? o.step }),
      o.unit ? h("span", { class: "unit" }, o.unit) : null,
    ),
    h(
      "span",
      { class: "stp" },
      h("button", { type: "button", "data-step": 1, title: "加", tabindex: -1 }, "▴"),
      h("button", { type: "button", "data-step": -1, title: "减", tabindex: -1 }, "▾"),
    ),
  );
}

function row(label: string | null, ...kids: Kid[]): HTMLElement {
  return h("div", { class: "row" }, label !== null ? h("span", { class: "lbl" }, label) : null, ...kids);
}

function sliderRow(label: string, key: string, f: Field, unit?: string): HTMLElement {
  return row(
    label,
    h("input", { type: "range", "data-f": key, min: f.min ?? 0, max: f.max ?? 100, step: f.step }),
    numberBox(key, 78, { min: f.min, max: f.max, step: f.step, inc: f.step < 1 ? 1 : f.step, unit }),
  );
}

function colourRow(label: string, key: string): HTMLElement {
  return row(
    label,
    h("span", { class: "cwrap" }, h("button", { type: "button", class: "swatch", "data-pop": key }), h("div", { class: "pop", "data-popfor": key, hidden: true })),
  );
}

/** The palette and hex row of a popover, made when it first opens: most popovers never are. */
function fillPopover(pop: HTMLElement, key: string, value: string): void {
  const grid = h("div", { class: "palette" });
  for (const c of colorPalette) {
    const b = h("button", { type: "button", "data-pick": c, "data-for": key, title: c });
    b.style.background = c;
    grid.append(b);
  }
  pop.replaceChildren(
    grid,
    h(
      "div",
      { class: "hexrow" },
      h("span", { class: "muted" }, "色号"),
      h("input", { type: "text", class: "hex", "data-f": key, spellcheck: "false", value: value.toUpperCase() }),
      h("label", { class: "more", title: "系统取色器" }, "更多", h("input", { type: "color", "data-f": key, value: value.toLowerCase() })),
    ),
  );
}

function section(key: string, title: string, withCheck: boolean, ...body: Kid[]): HTMLElement {
  return h(
    "div",
    { class: "sec", "data-sec": key },
    h(
      "div",
      { class: "sec-head" },
      withCheck ? h("input", { type: "checkbox", "data-f": key + ".on" }) : null,
      h("b", null, title),
      h("span", { class: "grow" }),
      h("button", { type: "button", class: "ib", "data-fold": key, title: "收起 / 展开" }, "▲"),
      h("button", { type: "button", class: "ib", "data-reset": key, title: "重置" }, icon(...ICONS.reset)),
    ),
    h("div", { class: "sec-body" }, ...body),
  );
}

function frameAlignRow(): HTMLElement {
  return row(
    null,
    h("span", { class: "seg six" }, ...FRAME_ALIGNS.map(([k, t]) => h("button", { type: "button", "data-align": k, title: t }, icon(...ICONS[k])))),
  );
}

function header(tab: string, sub?: string): HTMLElement {
  return h("div", { class: "insp-head" }, h("b", { class: "on" }, tab), sub !== undefined ? h("span", { class: "muted sub" }, sub) : null);
}

function posRow(kx: string, ky: string): HTMLElement {
  return row("位置", numberBox(kx, 88, { step: 1, prefix: "X" }), numberBox(ky, 88, { step: 1, prefix: "Y" }));
}

function styleBlock(): HTMLElement {
  const f = styleFields;
  return h(
    "div",
    { "data-style": true },
    row("字体", h("select", { "data-f": "fontFamily" }, ...fontChoices.map((c) => h("option", { value: c.value }, c.label)))),
    sliderRow("字号", "sizeUnits", f.sizeUnits),
    row(
      "样式",
      h(
        "span",
        { class: "seg" },
        h("button", { type: "button", "data-toggle": "bold", title: "加粗" }, h("b", null, "B")),
        h("button", { type: "button", "data-toggle": "underline", title: "下划线" }, h("u", null, "U")),
        h("button", { type: "button", "data-toggle": "italic", title: "斜体" }, h("i", null, "I")),
      ),
    ),
    colourRow("颜色", "color"),
    row("字间距", numberBox("letter", 74, { step: 1 }), h("span", { class: "lbl2" }, "行间距"), numberBox("line", 74, { step: 1 })),
    row("对齐方式", h("span", { class: "seg" }, ...TEXT_ALIGNS.map(([k, t, p]) => h("button", { type: "button", "data-set-align": k, title: t }, icon(...p))))),
    h("hr"),
    h("div", { class: "sub-title" }, "预设样式"),
    h(
      "div",
      { class: "presets" },
      ...stylePresets.map((p, i) => {
        const b = h("button", { type: "button", class: "preset", "data-preset": i, title: p.name });
        if (p.outline === null) b.append(icon(...ICONS.none));
        else {
          const t = h("span", { class: "pt" }, "T");
          t.style.color = p.color;
          t.style.webkitTextStroke = `2px ${p.outline}`;
          t.style.paintOrder = "stroke fill";
          b.append(t);
        }
        return b;
      }),
    ),
    h("hr"),
    section(
      "pos",
      "位置大小",
      false,
      sliderRow("缩放", "tscale", f.tscale, "%"),
      row("等比缩放", h("label", { class: "switch", title: "目前只支持等比缩放" }, h("input", { type: "checkbox", checked: true, disabled: true }), h("i"))),
      posRow("posX", "posY"),
      row(
        "平面旋转",
        numberBox("rotation", 88, { min: -180, max: 180, step: 0.01, inc: 1, unit: "°" }),
        h("span", { class: "knob", "data-knob": true, title: "拖动旋转" }, h("i")),
      ),
      frameAlignRow(),
    ),
    section("stroke", "描边", true, colourRow("颜色", "strokeColor"), sliderRow("不透明度", "strokeOpacity", f.strokeOpacity, "%"), sliderRow("粗细", "strokeUnits", f.strokeUnits)),
    section(
      "bg",
      "背景",
      true,
      colourRow("颜色", "bg.color"),
      sliderRow("不透明度", "bg.opacity", f["bg.opacity"], "%"),
      sliderRow("圆角", "bg.radius", f["bg.radius"], "%"),
      sliderRow("高度", "bg.padY", f["bg.padY"], "%"),
      sliderRow("宽度", "bg.padX", f["bg.padX"], "%"),
      sliderRow("上下偏移", "bg.offY", f["bg.offY"], "%"),
      sliderRow("左右偏移", "bg.offX", f["bg.offX"], "%"),
    ),
  );
}

function volumeControls(): Kid[] {
  return [
    sliderRow("音量", "volume", clipFields.volume, "%"),
    h("div", { class: "muted small db", "data-out": "db" }),
    row(null, h("label", { class: "chk" }, h("input", { type: "checkbox", "data-f": "muted" }), "静音")),
  ];
}

export function setRangeFill(el: HTMLInputElement): void {
  const min = el.min === "" ? 0 : Number(el.min);
  const max = el.max === "" ? 100 : Number(el.max);
  const span = max - min || 1;
  const v = clamp(Number(el.value), min, max);
  el.style.setProperty("--p", `${((v - min) / span) * 100}%`);
}

interface View {
  mode: Mode;
  sel: Selection | null;
  item: ReturnType<typeof findItem>;
  material?: Material;
}

export class Inspector {
  root: HTMLElement | null = null;
  getSel: () => Selection | null = () => null;
  readonly folded = new Set<string>();
  /** What the built panel is for; a refresh with the same shape only puts the values in. */
  private shape = "";
  /** The values last put in, apart from the text: a keystroke in a cue changes only the text box. */
  private values = "";
  private knobDrag: ((e: PointerEvent) => void) | null = null;

  attach(root: HTMLElement, getSel: () => Selection | null): void {
    this.root = root;
    this.getSel = getSel;
    root.addEventListener("input", (e) => this.onInput(e));
    root.addEventListener("change", (e) => this.onChange(e));
    root.addEventListener("click", (e) => this.onClick(e));
    root.addEventListener("pointerdown", (e) => this.knobDown(e));
    document.addEventListener("pointerdown", (e) => {
      const t = e.target;
      if (t instanceof Element && (t.closest(".pop") || t.closest("[data-pop]"))) return;
      this.closePopovers();
    });
  }

  private view(): View {
    const sel = this.getSel();
    const item = findItem(sel);
    if (!sel || !item || sel.kind === "cue") return { mode: "sub", sel: sel && item ? sel : null, item };
    if (sel.kind === "text") return { mode: "text", sel, item };
    const material = store.draft.materials.find((m) => m.id === (item as Clip).materialId);
    return { mode: sel.kind, sel, item, material };
  }

  /** The style being edited: the subtitle style (nothing or a cue selected), a text item's own, or none. */
  styleOf(draft: Draft): Style | null {
    const sel = this.getSel();
    const item = findItem(sel);
    if (!sel || !item || sel.kind === "cue") return draft.subtitleStyle ?? null;
    if (sel.kind === "text") return (item as TextItem).style ?? null;
    return null;
  }

  private baseStyle(): Style {
    return this.view().mode === "text" ? defaultTextStyle : defaultSubtitleStyle;
  }

  private styleRecord(): Record<string, unknown> {
    const s = this.styleOf(store.draft);
    return isObject(s) ? s : {};
  }

  refresh(force: boolean): void {
    const root = this.root;
    if (!root) return;
    if (!force) {
      const a = document.activeElement;
      if (a && root.contains(a) && (a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement || a instanceof HTMLSelectElement)) return;
    }
    this.render(force);
  }

  private shapeOf(v: View): string {
    const m = v.material;
    const sound = m?.kind === "video" ? (m.hasAudio === false ? "silent" : "sound") : "";
    const name = v.mode === "visual" || v.mode === "audio" ? (m?.name ?? "") : "";
    return JSON.stringify([v.mode, v.sel?.kind === "cue", m?.kind ?? "", sound, name]);
  }

  /** Builds the panel when what it is for changed, then puts in every value. */
  render(closePopovers = true): void {
    const root = this.root;
    if (!root) return;
    const v = this.view();
    const shape = this.shapeOf(v);
    const clip = v.mode === "visual" || v.mode === "audio" ? v.item : null;
    const values = JSON.stringify([this.styleOf(store.draft), clip]) ?? "";
    if (shape !== this.shape || !root.firstChild) {
      this.shape = shape;
      root.replaceChildren(...this.build(v));
    } else if (closePopovers) {
      this.closePopovers();
    } else if (values === this.values) {
      const box = root.querySelector<HTMLTextAreaElement>('textarea[data-f="text"]');
      const text = v.item && "text" in v.item ? String(v.item.text ?? "") : "";
      if (box && box.value !== text) box.value = text;
      return;
    }
    this.values = values;
    this.fill(v);
  }

  private build(v: View): Node[] {
    if (v.mode === "sub") {
      const cueSel = v.sel?.kind === "cue";
      return [
        header("文本"),
        h(
          "label",
          { class: "all", title: "字幕样式始终对全部字幕生效" },
          h("input", { type: "checkbox", "data-lock": true, checked: true }),
          "文本、排列、描边、背景应用到全部字幕",
        ),
        cueSel
          ? h("textarea", { class: "tbox", "data-f": "text", placeholder: "字幕内容", spellcheck: "false" })
          : h("textarea", { class: "tbox", disabled: true, placeholder: "选中一条字幕，可以在这里改字；下面的样式对所有字幕生效" }),
        styleBlock(),
      ];
    }
    if (v.mode === "text") {
      return [header("文本"), h("textarea", { class: "tbox", "data-f": "text", spellcheck: "false" }), styleBlock()];
    }
    const name = v.material?.name ?? "";
    if (v.mode === "visual") {
      const out: Node[] = [
        header("画面", name),
        section(
          "pos",
          "位置大小",
          false,
          sliderRow("缩放", "vscale", clipFields.vscale, "%"),
          row(
            null,
            h("button", { type: "button", class: "chip", "data-act": "scale79", title: "封面图常用：上面留标题、下面留字幕" }, "79%"),
            h("button", { type: "button", class: "chip", "data-act": "scale100" }, "100%"),
          ),
          posRow("vx", "vy"),
          frameAlignRow(),
        ),
      ];
      if (v.material?.kind === "video") {
        out.push(
          v.material.hasAudio === false
            ? section("vol", "原声", false, h("div", { class: "muted" }, "这段视频没有声音"))
            : section("vol", "原声", false, ...volumeControls()),
        );
      }
      return out;
    }
    return [header("音频", name), section("vol", "基础", false, ...volumeControls(), h("div", { class: "muted small", "data-out": "span" }))];
  }

  /** Puts the current values into the built controls (the focused one keeps what is typed). */
  private fill(v: View): void {
    const root = this.root;
    if (!root) return;
    const clip = v.mode === "visual" || v.mode === "audio" ? (v.item as unknown as Record<string, unknown>) : null;
    const s = this.styleRecord();
    const base = v.mode === "text" ? defaultTextStyle : defaultSubtitleStyle;
    for (const el of root.querySelectorAll<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>("[data-f]")) {
      const key = el.dataset.f ?? "";
      const value = this.shownValue(key, v, s, base, clip);
      if (value === null) continue;
      if (el instanceof HTMLInputElement && el.type === "checkbox") el.checked = value === "true";
      else if (el instanceof HTMLInputElement && el.type === "color") el.value = value.toLowerCase();
      else el.value = value;
      if (el instanceof HTMLInputElement && el.type === "range") setRangeFill(el);
    }
    for (const sw of root.querySelectorAll<HTMLElement>("[data-pop]")) {
      const key = sw.dataset.pop ?? "";
      const c = colourKeys[key]?.get(s, base) ?? "#FFFFFF";
      sw.style.background = c;
      sw.title = c;
    }
    for (const sec of root.querySelectorAll<HTMLElement>("[data-sec]")) {
      const key = sec.dataset.sec ?? "";
      const check = sec.querySelector<HTMLInputElement>(`:scope > .sec-head > input[type=checkbox]`);
      sec.classList.toggle("off", !!check && !check.checked);
      const folded = this.folded.has(key);
      sec.classList.toggle("folded", folded);
      const fold = sec.querySelector<HTMLElement>("[data-fold]");
      if (fold) fold.textContent = folded ? "▼" : "▲";
    }
    for (const b of root.querySelectorAll<HTMLElement>("[data-toggle]")) b.classList.toggle("on", s[b.dataset.toggle ?? ""] === true);
    const align = s.align === "left" || s.align === "right" ? s.align : "center";
    for (const b of root.querySelectorAll<HTMLElement>("[data-set-align]")) b.classList.toggle("on", b.dataset.setAlign === align);
    this.markPreset();
    this.turnKnob(num(s.rotation, 0));
    if (clip) this.showDecibels();
    const span = root.querySelector<HTMLElement>('[data-out="span"]');
    if (span && clip) {
      const c = v.item as Clip;
      span.textContent = `从素材第 ${formatTenths(num(c.in, 0))} 开始，时间线 ${formatTenths(num(c.start, 0))} → ${formatTenths(clipEnd(c))}`;
    }
  }

  private shownValue(key: string, v: View, s: Record<string, unknown>, base: Style, clip: Record<string, unknown> | null): string | null {
    if (key === "text") return typeof v.item === "object" && v.item && "text" in v.item ? String(v.item.text ?? "") : "";
    if (clip) {
      if (key === "muted") return String(clip.muted === true);
      const f = clipFields[key];
      return f ? fmt(f.shown(clip, base), f.decimals) : null;
    }
    if (key === "fontFamily") {
      const fam = canonicalFontFamily(typeof s.fontFamily === "string" ? s.fontFamily : base.fontFamily);
      return fontChoices.some((c) => c.value === fam) ? fam : "";
    }
    if (key === "stroke.on") return String(s.strokeOn !== false);
    if (key === "bg.on") return String(bgOverlay(s.bg).on);
    const c = colourKeys[key];
    if (c) return c.get(s, base);
    const f = styleFields[key];
    return f ? fmt(f.shown(s, base), f.decimals) : null;
  }

  private markPreset(): void {
    const root = this.root;
    if (!root) return;
    const i = presetIndex(this.styleRecord(), this.baseStyle());
    for (const b of root.querySelectorAll<HTMLElement>("[data-preset]")) b.classList.toggle("on", Number(b.dataset.preset) === i);
  }

  private turnKnob(deg: number): void {
    const knob = this.root?.querySelector<HTMLElement>("[data-knob]");
    if (knob) knob.style.setProperty("--a", `${deg}deg`);
  }

  private showDecibels(): void {
    const out = this.root?.querySelector<HTMLElement>('[data-out="db"]');
    const item = findItem(this.getSel()) as Clip | undefined;
    if (out && item) out.textContent = decibelText(num(item.volume, 1));
  }

  private closePopovers(): void {
    for (const p of this.root?.querySelectorAll<HTMLElement>(".pop") ?? []) p.hidden = true;
  }

  private key(field: string): string {
    return inspectorKey(this.getSel()?.id ?? "sub", field);
  }

  /** Commits a change of the edited style; a record that is not an object is replaced by the defaults first. */
  private commitStyle(mutate: (s: Record<string, unknown>) => void, key = ""): void {
    const sel = this.getSel();
    const item = findItem(sel);
    if (sel && item && (sel.kind === "visual" || sel.kind === "audio")) return;
    const textId = sel && item && sel.kind === "text" ? sel.id : null;
    store.commit(
      "edit",
      (d) => {
        if (textId) {
          const t = d.texts.find((x) => x.id === textId);
          if (!t) return;
          if (!isObject(t.style)) t.style = structuredClone(defaultTextStyle);
          mutate(t.style as unknown as Record<string, unknown>);
        } else {
          if (!isObject(d.subtitleStyle)) d.subtitleStyle = structuredClone(defaultSubtitleStyle);
          mutate(d.subtitleStyle as unknown as Record<string, unknown>);
        }
      },
      key,
    );
  }

  private commitClip(mutate: (c: Record<string, unknown>) => void, key = ""): void {
    const sel = this.getSel();
    if (!sel || (sel.kind !== "visual" && sel.kind !== "audio") || !findItem(sel)) return;
    store.commit(
      "edit",
      (d) => {
        const c = d[sel.kind as "visual" | "audio"].find((x) => x.id === sel.id);
        if (c) mutate(c as unknown as Record<string, unknown>);
      },
      key,
    );
  }

  private onInput(e: Event): void {
    const el = e.target;
    if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement)) return;
    const key = el.dataset.f;
    if (!key) return;
    const isCheck = el instanceof HTMLInputElement && el.type === "checkbox";
    const isNumber = el instanceof HTMLInputElement && (el.type === "number" || el.type === "range");
    let value: string | number | boolean = isCheck ? (el as HTMLInputElement).checked : el.value;
    if (isNumber) {
      const n = el.value.trim() === "" ? NaN : Number(el.value);
      if (!Number.isFinite(n)) return;
      value = clampToField(key, n);
    }
    if (key.toLowerCase().endsWith("color")) {
      if (!isHexColor(value)) return;
      value = value.toUpperCase();
    }
    this.syncTwins(el, key, value);
    const sel = this.getSel();
    const item = findItem(sel);
    if (key === "text") {
      if (!sel || !item) return;
      if (sel.kind === "cue") setCueText(sel.id, String(value));
      else if (sel.kind === "text") {
        const text = String(value);
        store.commit(
          "edit",
          (d) => {
            const t = d.texts.find((x) => x.id === sel.id);
            if (t) t.text = text;
          },
          this.key(key),
        );
      }
      return;
    }
    if (el.closest("[data-style]")) {
      const v = value;
      this.commitStyle((s) => {
        if (key === "fontFamily") s.fontFamily = String(v);
        else if (key === "stroke.on") s.strokeOn = v === true;
        else if (key === "bg.on") s.bg = { ...bgOverlay(s.bg), on: v === true };
        else if (colourKeys[key]) colourKeys[key].set(s, String(v));
        else {
          const f = styleFields[key];
          if (!f || typeof v !== "number") return;
          // Sizes and scales of 0 or less are never stored.
          if ((key === "sizeUnits" || key === "tscale") && !(v > 0)) return;
          f.store(s, v);
        }
      }, this.key(key));
      if (key.endsWith(".on")) el.closest("[data-sec]")?.classList.toggle("off", value !== true);
      if (key === "color" || key === "strokeColor" || key === "stroke.on") this.markPreset();
      return;
    }
    if (!sel || (sel.kind !== "visual" && sel.kind !== "audio")) return;
    const v = value;
    this.commitClip((c) => {
      if (key === "muted") c.muted = v === true;
      else {
        const f = clipFields[key];
        if (!f || typeof v !== "number") return;
        if (key === "vscale" && !(v > 0)) return;
        f.store(c, v);
      }
    }, this.key(key));
    if (key === "vscale") this.afterScale();
    this.showDecibels();
    player.refresh();
  }

  /** Leaving a number box shows the value that was stored: a typed value out of range comes back limited. */
  private onChange(e: Event): void {
    const el = e.target;
    if (!(el instanceof HTMLInputElement) || el.type !== "number" || !el.dataset.f) return;
    const n = Number(el.value);
    if (el.value.trim() === "" || !Number.isFinite(n)) {
      // Nothing was stored: the box shows the stored value again.
      this.render(true);
      return;
    }
    const c = clampToField(el.dataset.f, n);
    if (c !== n) el.value = String(c);
  }

  private syncTwins(src: Element, key: string, value: string | number | boolean): void {
    const root = this.root;
    if (!root) return;
    for (const el of root.querySelectorAll<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>("[data-f]")) {
      if (el.dataset.f !== key) continue;
      if (el instanceof HTMLInputElement && el.type === "checkbox") continue;
      if (el !== src) {
        if (el instanceof HTMLInputElement && el.type === "color") el.value = String(value).toLowerCase();
        else if (el instanceof HTMLInputElement && el.classList.contains("hex")) el.value = String(value).toUpperCase();
        else el.value = String(value);
      }
      if (el instanceof HTMLInputElement && el.type === "range") setRangeFill(el);
    }
    if (typeof value === "string" && isHexColor(value)) {
      for (const sw of root.querySelectorAll<HTMLElement>("[data-pop]")) {
        if (sw.dataset.pop !== key) continue;
        sw.style.background = value;
        sw.title = value.toUpperCase();
      }
    }
    if (key === "rotation" && typeof value === "number") this.turnKnob(value);
  }

  private send(input: HTMLInputElement): void {
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }

  private onClick(e: MouseEvent): void {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest(".all")) {
      e.preventDefault();
      return;
    }
    const b = t.closest<HTMLElement>("button");
    if (!b || !this.root?.contains(b)) return;
    const d = b.dataset;
    if (d.step) {
      const input = b.closest(".numw")?.querySelector<HTMLInputElement>("input[data-f]");
      if (!input) return;
      const cur = Number(input.value);
      let next = round((Number.isFinite(cur) && input.value.trim() !== "" ? cur : 0) + Number(input.dataset.inc ?? 1) * Number(d.step), 2);
      next = clamp(next, input.min === "" ? undefined : Number(input.min), input.max === "" ? undefined : Number(input.max));
      input.value = String(next);
      this.send(input);
    } else if (d.pop) {
      const pop = b.parentElement?.querySelector<HTMLElement>(".pop");
      if (!pop) return;
      const open = pop.hidden;
      this.closePopovers();
      if (open) {
        if (!pop.firstChild) fillPopover(pop, d.pop, b.title || "#FFFFFF");
        pop.hidden = false;
      }
    } else if (d.pick) {
      const hex = b.closest(".pop")?.querySelector<HTMLInputElement>("input.hex");
      if (hex && isHexColor(d.pick)) {
        hex.value = d.pick.toUpperCase();
        this.send(hex);
      }
      this.closePopovers();
    } else if (d.fold) {
      const key = d.fold;
      if (this.folded.has(key)) this.folded.delete(key);
      else this.folded.add(key);
      const folded = this.folded.has(key);
      b.closest("[data-sec]")?.classList.toggle("folded", folded);
      b.textContent = folded ? "▼" : "▲";
    } else if (d.reset) {
      this.reset(d.reset);
    } else if (d.preset !== undefined) {
      const p = stylePresets[Number(d.preset)];
      if (!p) return;
      this.commitStyle((s) => {
        s.color = p.color;
        s.strokeOn = p.outline !== null;
        if (p.outline !== null) s.strokeColor = p.outline;
      });
      this.render();
    } else if (d.toggle) {
      const k = d.toggle;
      this.commitStyle((s) => void (s[k] = !(s[k] === true)));
      this.render();
    } else if (d.setAlign) {
      const a = d.setAlign;
      this.commitStyle((s) => void (s.align = a));
      this.render();
    } else if (d.align) {
      const sel = this.getSel();
      const edge = d.align as SnapEdge;
      if (sel && (sel.kind === "visual" || sel.kind === "audio") && findItem(sel)) this.alignVisual(sel, edge);
      else this.alignText(edge);
      this.render();
    } else if (d.act === "scale79" || d.act === "scale100") {
      const scale = d.act === "scale79" ? 0.79 : 1;
      this.commitClip((c) => void (c.scale = scale));
      this.afterScale();
      player.refresh();
      this.render();
    }
  }

  reset(key: string): void {
    const sel = this.getSel();
    const clipSel = sel && (sel.kind === "visual" || sel.kind === "audio") && findItem(sel);
    if (clipSel) {
      if (key === "pos") this.commitClip((c) => Object.assign(c, { scale: 1, x: 0, y: 0 }));
      else if (key === "vol") this.commitClip((c) => Object.assign(c, { volume: 1, muted: false }));
      player.refresh();
    } else {
      const text = sel?.kind === "text" && !!findItem(sel);
      if (key === "pos") this.commitStyle((s) => Object.assign(s, { scale: 1, rotation: 0, x: 0, y: text ? 0 : defaultSubtitleStyle.y }));
      else if (key === "stroke") {
        this.commitStyle((s) =>
          Object.assign(s, { strokeColor: defaultSubtitleStyle.strokeColor, strokeRel: defaultSubtitleStyle.strokeRel, strokeOpacity: 1 }),
        );
      } else if (key === "bg") this.commitStyle((s) => void (s.bg = { ...defaultBg, on: isObject(s.bg) && s.bg.on === true }));
    }
    this.render();
  }

  alignText(edge: SnapEdge): void {
    const draft = store.draft;
    const style = this.styleOf(draft);
    if (!isObject(style)) return;
    const { W, H } = frameSize(draft.ratio, draft.export.res);
    const sel = this.getSel();
    const item = findItem(sel);
    let sample = "";
    if (sel?.kind === "text" && item) sample = (item as TextItem).text;
    else sample = draft.cues[cueIndexAt(draft.cues, player.time)]?.text ?? "";
    if (!sample) sample = "字幕样例";
    const ctx = document.createElement("canvas").getContext("2d");
    if (!ctx) return;
    const sound: Style = { ...(sel?.kind === "text" ? defaultTextStyle : defaultSubtitleStyle), ...style };
    const box = measureTextBox(ctx, sample, sound, W, H);
    const { x, y } = snapTextPosition(box, sound, W, H, edge);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    this.commitStyle((s) => Object.assign(s, { x, y }));
  }

  alignVisual(sel: Selection, edge: SnapEdge): void {
    const clip = findItem(sel) as Clip | undefined;
    const m = clip && store.draft.materials.find((x) => x.id === clip.materialId);
    if (!clip || !m) return;
    const { W, H } = frameSize(store.draft.ratio, store.draft.export.res);
    const r = clipRect(m, { ...clip, x: 0, y: 0 }, W, H);
    const c = r.w / W;
    const l = r.h / H;
    const set: Partial<Clip> =
      edge === "left" ? { x: -1 + c } : edge === "hcenter" ? { x: 0 } : edge === "right" ? { x: 1 - c } : edge === "top" ? { y: 1 - l } : edge === "vcenter" ? { y: 0 } : { y: -1 + l };
    this.commitClip((x) => Object.assign(x, set));
    player.refresh();
  }

  /** A picture's scale set here is the one the next placed picture starts with. */
  private afterScale(): void {
    const clip = findItem(this.getSel()) as Clip | undefined;
    const m = clip && store.draft.materials.find((x) => x.id === clip.materialId);
    if (clip && m?.kind === "image" && typeof clip.scale === "number" && clip.scale > 0) setImageScale(clip.scale);
  }

  private knobDown(e: PointerEvent): void {
    const knob = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-knob]") : null;
    if (!knob) return;
    e.preventDefault();
    const input = knob.parentElement?.querySelector<HTMLInputElement>('input[data-f="rotation"]');
    if (!input) return;
    const put = (ev: PointerEvent) => {
      const r = knob.getBoundingClientRect();
      input.value = String(knobAngle(r.left + r.width / 2, r.top + r.height / 2, ev.clientX, ev.clientY));
      this.send(input);
    };
    put(e);
    if (this.knobDrag) window.removeEventListener("pointermove", this.knobDrag);
    this.knobDrag = put;
    window.addEventListener("pointermove", put);
    window.addEventListener(
      "pointerup",
      () => {
        window.removeEventListener("pointermove", put);
        if (this.knobDrag === put) this.knobDrag = null;
      },
      { once: true },
    );
  }
}

export const inspector = new Inspector();
