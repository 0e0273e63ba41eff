// drawStyledText of a two-line Chinese cue with outline at 1920 × 1080 in the real engine.
// "with raster" adds a one-pixel read-back, which makes the engine finish painting the call.
import { ensureSubtitleFont } from "../ui/playback/fonts";
import { defaultSubtitleStyle } from "../ui/model/style";
import { drawStyledText, layoutText } from "../ui/playback/textrender";
import { invoke } from "../ui/shell/bridge";

const W = 1920;
const H = 1080;
const cue = "今天我们一起去看海边的日出，顺便把昨天拍的素材整理成一条短片";
// The engine's clock ticks in whole milliseconds: time batches of draws and divide.
const batches = 30;
const perBatch = 20;

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

async function main(): Promise<void> {
  // The figures hold for the built-in font only: a page without it measures the fallback face.
  if (!(await ensureSubtitleFont())) console.log("BENCH FAILED: the built-in font did not load");
  const canvas = document.createElement("canvas");
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  const lines = layoutText(ctx, cue, defaultSubtitleStyle, W, H).lines.length;
  const batch = (readBack: boolean) => {
    const t0 = performance.now();
    for (let i = 0; i < perBatch; i++) {
      ctx.clearRect(0, 0, W, H);
      drawStyledText(ctx, cue, defaultSubtitleStyle, W, H);
      if (readBack) ctx.getImageData(W / 2, H - 100, 1, 1);
    }
    return (performance.now() - t0) / perBatch;
  };
  // Warm the glyph caches first.
  batch(true);
  const call: number[] = [];
  const raster: number[] = [];
  for (let b = 0; b < batches; b++) {
    call.push(batch(false));
    raster.push(batch(true));
  }
  console.log(
    `BENCH drawStyledText ${W}x${H} ${lines} lines outline: median ${median(call).toFixed(3)} ms, ` +
      `with raster ${median(raster).toFixed(3)} ms (${batches} batches of ${perBatch})`,
  );
  await invoke("exit_app", { code: 0 });
}

void main();
