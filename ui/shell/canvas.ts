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
