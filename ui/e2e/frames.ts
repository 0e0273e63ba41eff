// The text-rendering frames against the program's own preview: the frames suite writes PNGs
// through the real host, and each must show what the player's caption overlay draws for the
// same cue in the same style at the same size.
import { newDraft } from "../model/draft";
import { DraftStore } from "../model/store";
import { ensureSubtitleFont } from "../playback/fonts";
import { Player, type PlaybackClock } from "../playback/player";
import { defaultBg, defaultSubtitleStyle, strokeTuning, type Style } from "../playback/textrender";
import type { FramesItem } from "../selftest/config";
import { runFrames } from "../selftest/frames";
import { hostCommands } from "../selftest/run";
import { invokeBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { assert, assertEq, check, fixtureDir, run } from "./harness";

const W = 1280;
const H = 720;
const cue = "这是一条很长的字幕，用来比较自检画面和预览画面是不是一模一样。";

const items: FramesItem[] = [
  { name: "default", text: cue, style: { ...defaultSubtitleStyle } },
  {
    name: "boxed",
    text: "Boxed 带底框，左对齐",
    style: { ...defaultSubtitleStyle, align: "left", y: 0.4, letterSpacing: 0.1, bg: { ...defaultBg, on: true, color: "#2050A0", opacity: 0.8 } },
  },
  { name: "tuned", text: cue, style: { ...defaultSubtitleStyle, strokeRel: 0.2 }, tuning: { strokeGain: 1.4 } },
  { name: "after-tuned", text: cue, style: { ...defaultSubtitleStyle, strokeRel: 0.2 } },
];

const silentClock: PlaybackClock = {
  start: async () => {},
  stop: () => {},
  now: () => 0,
  setGains: () => {},
  started: false,
} as unknown as PlaybackClock;

/** The player's caption overlay for a draft holding only `text` as a cue, laid on black. */
function preview(text: string, style: Style): ImageData {
  const d = newDraft("frames");
  d.cues = [{ id: "c1", start: 0, end: 5, text }];
  d.subtitleStyle = style;
  const store = new DraftStore(async () => null);
  store.load({ dir: "", draft: d });
  const p = new Player(silentClock, store);
  p.t = 1;
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const ctx = c.getContext("2d", { willReadFrequently: true })!;
  ctx.fillStyle = "#000";
  ctx.fillRect(0, 0, W, H);
  ctx.drawImage(p.overlaySnapshot(W, H), 0, 0);
  return ctx.getImageData(0, 0, W, H);
}

async function frameFile(name: string): Promise<ImageData> {
  const bytes = await invokeBytes("read_file", { path: joinPath(fixtureDir, `${name}.png`) });
  const bmp = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
  assertEq([bmp.width, bmp.height], [W, H], `${name}.png size`);
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const ctx = c.getContext("2d", { willReadFrequently: true })!;
  ctx.drawImage(bmp, 0, 0);
  return ctx.getImageData(0, 0, W, H);
}

/** Largest channel difference, and how many pixels differ by more than `tol`. */
function diff(a: ImageData, b: ImageData, tol: number): { max: number; over: number; lit: number } {
  let max = 0;
  let over = 0;
  let lit = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    let px = 0;
    for (let k = 0; k < 3; k++) px = Math.max(px, Math.abs(a.data[i + k] - b.data[i + k]));
    if (px > tol) over++;
    if (a.data[i] + a.data[i + 1] + a.data[i + 2] > 0) lit++;
    max = Math.max(max, px);
  }
  return { max, over, lit };
}

let code = -1;
const tuningBefore = { ...strokeTuning };

check("the built-in font is registered", async () => {
  assertEq(await ensureSubtitleFont(), true, "loaded");
});

check("the frames suite writes every frame through the host and reports no errors", async () => {
  code = await runFrames({ outDir: fixtureDir, frames: { width: W, height: H, items } }, { ...hostCommands, exit: () => {} });
  assertEq(code, 0, "exit code");
  const done = JSON.parse(new TextDecoder().decode(await invokeBytes("read_file", { path: joinPath(fixtureDir, "frames-done.json") })));
  assertEq(done, { count: items.length, errors: [] }, "frames-done.json");
  assertEq({ ...strokeTuning }, tuningBefore, "strokeTuning afterwards");
});

for (const item of items.filter((i) => !i.tuning)) {
  check(`frame "${item.name}" matches the preview of the same cue`, async () => {
    const d = diff(await frameFile(item.name), preview(item.text, item.style as unknown as Style), 2);
    assert(d.lit > 2000, `frame is nearly empty (${d.lit} lit pixels)`);
    // Laying the overlay on black rounds edge pixels once more than drawing on black does.
    assert(d.over === 0, `${d.over} pixels differ by more than 2 (largest ${d.max})`);
  });
}

check("a tuned item changes its own frame only", async () => {
  const tuned = await frameFile("tuned");
  const after = await frameFile("after-tuned");
  assert(diff(tuned, after, 2).over > 500, "the tuning changed nothing");
  const plain = diff(after, preview(items[3].text, items[3].style as unknown as Style), 2);
  assert(plain.over === 0, `the item after the tuned one differs from the preview in ${plain.over} pixels`);
});

void run();
