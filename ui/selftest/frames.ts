// The text-rendering frames: each configured text drawn by the program's one styled-text
// renderer on a black frame and written as `<name>.png`, for an outside tool to compare with
// references. Per-item stroke tuning applies to that item only.
import { canvasToPng } from "../export/subimages";
import { defaultSubtitleStyle, strokeTuning, type Style } from "../playback/textrender";
import { drawStyledText } from "../playback/textrender";
import { blackCanvas } from "../shell/canvas";
import { isObject, isPlainName, shown, type FramesItem, type SelftestConfig } from "./config";
import { driveSuite, hostCallMs, reportText, type SelftestHost, type SuiteDef } from "./run";
import { attempt, withDeadline } from "./steps";

/** Largest frame side; a bigger canvas fails to allocate in the engine anyway. */
export const maxSide = 8192;
export const frameMs = 30_000;

const tuningKeys = Object.keys(strokeTuning);

export function framesProblems(frames: unknown): string[] {
  if (!frames) return [];
  if (!isObject(frames)) return [];
  const out: string[] = [];
  const side = (v: unknown) => Number.isInteger(v) && (v as number) > 0 && (v as number) <= maxSide;
  if (!side(frames.width) || !side(frames.height))
    out.push(`frames 的 width、height 要 1 到 ${maxSide} 的整数，现在是 ${shown(frames.width)} × ${shown(frames.height)}`);
  if (!Array.isArray(frames.items)) {
    out.push(`frames.items 应该是数组，现在是 ${shown(frames.items)}`);
    return out;
  }
  frames.items.forEach((item: unknown, i: number) => {
    const bad = (what: string) => out.push(`frames.items[${i}] ${what}: ${shown(item)}`);
    if (!isObject(item)) return bad("应该是对象");
    if (typeof item.name !== "string" || !isPlainName(item.name)) bad("name 要一个不带路径的文件名");
    if (typeof item.text !== "string") bad("text 应该是文本");
    if (!isObject(item.style)) bad("style 应该是对象");
    if (item.tuning !== undefined) {
      const t = item.tuning;
      if (!isObject(t) || !Object.entries(t).every(([k, v]) => tuningKeys.includes(k) && typeof v === "number" && Number.isFinite(v)))
        bad(`tuning 只能有 ${tuningKeys.join("、")}，值是数字`);
    }
  });
  return out;
}

/** An item's style completed with the subtitle defaults, as a stored subtitle style is. */
export function itemStyle(item: FramesItem): Style {
  return { ...defaultSubtitleStyle, ...(item.style as Partial<Style>) };
}

/** Draws one item on a new black W × H canvas; `strokeTuning` is back as it was afterwards. */
export function drawFrame(item: FramesItem, W: number, H: number): HTMLCanvasElement {
  const saved = { ...strokeTuning };
  try {
    Object.assign(strokeTuning, item.tuning ?? {});
    const [canvas, ctx] = blackCanvas(W, H);
    drawStyledText(ctx, item.text, itemStyle(item), W, H);
    return canvas;
  } finally {
    Object.assign(strokeTuning, saved);
  }
}

export const framesSuite: SuiteDef = {
  name: "frames",
  reads: [],
  relativeOutDir: false,
  validate: (cfg) => framesProblems(cfg.frames),
  deadlineMs: (cfg) => 30_000 + (cfg.frames?.items?.length ?? 0) * frameMs,

  async body(ctx) {
    const { width: W, height: H, items } = ctx.cfg.frames!;
    for (const item of items) {
      if (ctx.over) return;
      const r = await attempt(
        async () => {
          const png = await canvasToPng(drawFrame(item, W, H));
          await withDeadline(ctx.host.writeFile(ctx.path(`${item.name}.png`), png), hostCallMs, "write_file");
        },
        frameMs,
        item.name,
      );
      if (!r.ok) ctx.steps.errors.push(`${item.name}: ${String(r.error)}`);
    }
  },

  async writeReport(ctx) {
    const items = ctx.cfg.frames?.items;
    const count = Array.isArray(items) ? items.length : 0;
    const text = reportText({ count, errors: ctx.steps.errors });
    await withDeadline(ctx.host.writeText(ctx.path("frames-done.json"), text), hostCallMs, "写 frames-done.json");
  },

  exitCode: (ctx) => (ctx.steps.failed ? 1 : 0),
};

export function runFrames(cfg: SelftestConfig, host?: SelftestHost): Promise<number> {
  return driveSuite(framesSuite, cfg, host);
}
