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
export async function renderSubtitleFrames(job: ExportJob, dir: string, token: CancelToken): Promise<SubtitleFrames> {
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

  const drawn = new Set<string>();
  for (const cue of plan.kept) {
    if (token.cancelled) throw new Error(cancelledMessage);
    if (drawn.has(cue.text)) continue;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.save();
    ctx.translate(0, -band.top);
    drawStyledText(ctx, cue.text, job.subStyle, job.width, job.height);
    ctx.restore();
    await writeFileBytes(joinPath(dir, plan.names.get(cue.text)!), await canvasToPng(canvas));
    drawn.add(cue.text);
  }
  const intro = job.intro?.seconds ?? 0;
  const schedule = bandFrames(bandSchedule(plan, job.duration), job.fps, intro);
  const concat = scheduleList(schedule, framesIn(job.duration + intro, job.fps), job.fps);
  return { concat, schedule, count: plan.names.size + 1, bandTop: band.top };
}

/** One free text item drawn on a transparent full frame. */
export async function writeTextImage(t: JobText, W: number, H: number, path: string): Promise<void> {
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  drawStyledText(context2d(canvas), t.text, t.style, W, H);
  await writeFileBytes(path, await canvasToPng(canvas));
}
