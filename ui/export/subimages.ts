// The pictures ffmpeg lays over the video: one band image per distinct subtitle text and one
// full-frame image per free text item, drawn by the same renderer as the preview.
import { writeFileBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { drawStyledText, layoutText, subtitleBand } from "../playback/textrender";
import { bandFrames, bandSchedule, blankImage, framesIn, planBandImages, scheduleList } from "./concat";
import type { FrameEntry } from "./concat";
import type { CancelToken, ExportJob, JobText } from "./job";

export { writeFileBytes };

export const cancelledMessage = "已取消";

/** Band images being encoded and written at once. */
const pngsInFlight = 4;

export async function canvasToPng(canvas: HTMLCanvasElement): Promise<Uint8Array<ArrayBuffer>> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("toBlob 失败");
  return new Uint8Array(await blob.arrayBuffer());
}

function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas 2d 不可用");
  return ctx;
}

export interface SubtitleFrames {
  concat: string;
  /** The band's schedule on the output's frames (cover intro included), for exports in pieces. */
  schedule: FrameEntry[];
  count: number;
  bandTop: number;
}

/**
 * Writes blank.png and the band images into dir. The band is tall enough for the most lines any
 * kept cue wraps to (at least two), so a long cue shows whole, as it does in the preview. The
 * list runs on the output's clock, cover intro included, each image on its first frame.
 */
export async function renderSubtitleFrames(
  job: ExportJob,
  dir: string,
  token: CancelToken,
  onDrawn: (done: number, total: number) => void = () => {},
): Promise<SubtitleFrames> {
  const plan = planBandImages(job.cues, job.duration);
  const canvas = document.createElement("canvas");
  const ctx = context2d(canvas);
  let lines = 2;
  for (const text of plan.names.keys()) {
    lines = Math.max(lines, layoutText(ctx, text, job.subStyle, job.width, job.height).lines.length);
  }
  const band = subtitleBand(job.subStyle, job.height, lines);
  canvas.width = job.width;
  canvas.height = band.height;
  await writeFileBytes(joinPath(dir, blankImage), await canvasToPng(canvas));

  // A few images are encoded and written while the next are drawn, each on a canvas of its own.
  const inFlight = new Map<HTMLCanvasElement, Promise<void>>();
  const spare: HTMLCanvasElement[] = [];
  const drawn = new Set<string>();
  try {
    for (const cue of plan.kept) {
      if (token.cancelled) throw new Error(cancelledMessage);
      if (drawn.has(cue.text)) continue;
      drawn.add(cue.text);
      onDrawn(drawn.size - 1, plan.names.size);
      if (inFlight.size >= pngsInFlight) {
        const [done] = await Promise.race([...inFlight].map(([c, p]) => p.then(() => [c] as const)));
        inFlight.delete(done);
        spare.push(done);
      }
      const c = spare.pop() ?? Object.assign(document.createElement("canvas"), { width: job.width, height: band.height });
      const cctx = context2d(c);
      cctx.clearRect(0, 0, c.width, c.height);
      cctx.save();
      cctx.translate(0, -band.top);
      drawStyledText(cctx, cue.text, job.subStyle, job.width, job.height);
      cctx.restore();
      const path = joinPath(dir, plan.names.get(cue.text)!);
      inFlight.set(
        c,
        canvasToPng(c).then(async (png) => {
          await writeFileBytes(path, png);
        }),
      );
    }
    await Promise.all(inFlight.values());
  } finally {
    // Nothing is left writing into the folder, whatever stopped the loop.
    await Promise.allSettled(inFlight.values());
  }
  const intro = job.intro?.seconds ?? 0;
  const schedule = bandFrames(bandSchedule(plan, job.duration), job.fps, intro);
  const concat = scheduleList(schedule, framesIn(job.duration + intro, job.fps), job.fps);
  return { concat, schedule, count: plan.names.size + 1, bandTop: band.top };
}

/** Where a text image has ink, with a clear margin, on even rows and columns. */
export interface InkBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * The box around every pixel with any alpha, widened by `margin` clear pixels and out to even
 * edges (a 4:2:0 picture pairs rows and columns), within the frame; null without ink. Laid over
 * the video at its place, the box's picture blends to exactly what the whole frame's does: the
 * pixels left out are clear, and the scaler's chroma taps reach only clear pixels either way.
 */
export function inkBox(alpha: (x: number, y: number) => number, W: number, H: number, margin = 8): InkBox | null {
  const rowHasInk = (y: number) => {
    for (let x = 0; x < W; x++) if (alpha(x, y) !== 0) return true;
    return false;
  };
  let top = 0;
  while (top < H && !rowHasInk(top)) top++;
  if (top === H) return null;
  let bottom = H - 1;
  while (!rowHasInk(bottom)) bottom--;
  let left = W;
  let right = -1;
  for (let y = top; y <= bottom; y++) {
    for (let x = 0; x < left; x++) if (alpha(x, y) !== 0) left = x;
    for (let x = W - 1; x > right; x--) if (alpha(x, y) !== 0) right = x;
  }
  const even = (v: number) => v - (v & 1);
  const x0 = even(Math.max(0, left - margin));
  const y0 = even(Math.max(0, top - margin));
  const x1 = Math.min(W, even(right + margin + 2));
  const y1 = Math.min(H, even(bottom + margin + 2));
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/**
 * One free text item drawn on a transparent full frame. With `crop` set, the file holds only
 * the part inside its ink box and the box is the answer (the whole frame, and null, when
 * nothing shows); without it the answer is undefined.
 */
export async function writeTextImage(t: JobText, W: number, H: number, path: string, crop = false): Promise<InkBox | null | undefined> {
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  const ctx = context2d(canvas);
  drawStyledText(ctx, t.text, t.style, W, H);
  if (!crop) {
    await writeFileBytes(path, await canvasToPng(canvas));
    return undefined;
  }
  const data = ctx.getImageData(0, 0, W, H).data;
  const box = inkBox((x, y) => data[(y * W + x) * 4 + 3], W, H);
  if (!box) {
    await writeFileBytes(path, await canvasToPng(canvas));
    return null;
  }
  // A copy at whole pixels moves the stored pixels as they are, so the file holds the very
  // values the whole frame's file would.
  const part = document.createElement("canvas");
  part.width = box.w;
  part.height = box.h;
  context2d(part).drawImage(canvas, box.x, box.y, box.w, box.h, 0, 0, box.w, box.h);
  await writeFileBytes(path, await canvasToPng(part));
  return box;
}
