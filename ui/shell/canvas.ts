import { workerFrom } from "./worker";

/** A new W × H canvas painted black, with its 2d context; throws `failure` without one. */
export function blackCanvas(W: number, H: number, failure = "canvas 2d 不可用"): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error(failure);
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, W, H);
  return [canvas, ctx];
}

/** Longest wait for the encoding worker before the page encodes the picture itself. */
const WORKER_MS = 10_000;

// Encoding a full-size frame as PNG takes 30–60 ms, a frame or three of a page that does it
// itself. A worker does it on its own thread; the page only copies the pixels out.
// Given a frame, the worker draws the picture into it on black as well.
const ENCODER_SOURCE = `onmessage = async (e) => {
  const { id, bitmap, frame } = e.data;
  try {
    const canvas = new OffscreenCanvas(frame ? frame.W : bitmap.width, frame ? frame.H : bitmap.height);
    const ctx = canvas.getContext("2d");
    if (frame) {
      ctx.fillStyle = "#000";
      ctx.fillRect(0, 0, frame.W, frame.H);
      ctx.drawImage(bitmap, frame.x, frame.y, frame.w, frame.h);
    } else {
      ctx.drawImage(bitmap, 0, 0);
    }
    bitmap.close();
    postMessage({ id, blob: await canvas.convertToBlob({ type: "image/png" }) });
  } catch (err) {
    postMessage({ id, error: String(err) });
  }
};`;

let encoder: Worker | null = null;
/** Set once the worker failed: the page encodes on its own from then on. */
let encoderBroken = false;
let encodeSeq = 0;
const waiting = new Map<number, (blob: Blob | null) => void>();

function encoderWorker(): Worker | null {
  if (encoder || encoderBroken) return encoder;
  encoder = typeof OffscreenCanvas === "function" && typeof createImageBitmap === "function" ? workerFrom(ENCODER_SOURCE) : null;
  if (!encoder) {
    encoderBroken = true;
    return null;
  }
  encoder.onmessage = (e: MessageEvent<{ id: number; blob?: Blob; error?: string }>) => {
    const done = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    done?.(e.data.blob instanceof Blob ? e.data.blob : null);
  };
  encoder.onerror = () => {
    encoderBroken = true;
    encoder?.terminate();
    encoder = null;
    for (const done of waiting.values()) done(null);
    waiting.clear();
  };
  return encoder;
}

/** Where a picture goes in a W × H frame that is black around it. */
export interface Framed {
  W: number;
  H: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The worker's PNG of the picture (in `frame` when given), or null when it could not make one in time. */
async function encodeInWorker(source: HTMLCanvasElement | HTMLImageElement, frame?: Framed): Promise<Blob | null> {
  const worker = encoderWorker();
  if (!worker) return null;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(source);
  } catch {
    return null;
  }
  const id = ++encodeSeq;
  return new Promise<Blob | null>((resolve) => {
    const timer = setTimeout(() => {
      // A worker this slow is not asked again.
      encoderBroken = true;
      worker.terminate();
      if (encoder === worker) encoder = null;
      for (const done of waiting.values()) done(null);
      waiting.clear();
    }, WORKER_MS);
    waiting.set(id, (blob) => {
      clearTimeout(timer);
      resolve(blob);
    });
    worker.postMessage({ id, bitmap, frame }, [bitmap]);
  });
}

/** The canvas as a PNG file, encoded off the page's thread where the engine allows it. */
export async function encodePng(canvas: HTMLCanvasElement, failure = "图片编码失败"): Promise<Blob> {
  const fromWorker = await encodeInWorker(canvas);
  if (fromWorker) return fromWorker;
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error(failure))), "image/png");
    } catch (e) {
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
}

/**
 * A PNG of the picture in a frame that is black around it. The frame is drawn and encoded off
 * the page's thread where the engine allows it (a frame-sized canvas filled, drawn into and
 * copied out costs the page 10 ms and more); else on the page.
 */
export async function encodeFramedPng(img: HTMLImageElement, frame: Framed, failure = "图片编码失败"): Promise<Blob> {
  const fromWorker = await encodeInWorker(img, frame);
  if (fromWorker) return fromWorker;
  const [canvas, ctx] = blackCanvas(frame.W, frame.H, failure);
  ctx.drawImage(img, frame.x, frame.y, frame.w, frame.h);
  return encodePng(canvas, failure);
}
