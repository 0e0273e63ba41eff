// Playback in the real engine: the audio output's clock drives the position across chunk joins,
// the video element follows it, play(stopAt) rests at its stop, and the captions reach the
// overlay, drawn again once the built-in font has loaded.
//   ?hold=N keeps the window for N seconds at the end, showing video and a cue, for a screenshot.
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import type { Draft } from "../model/types";
import { defaultBg, defaultSubtitleStyle, defaultTextStyle } from "../model/style";
import { audioEngine } from "../playback/audio";
import { ensureSubtitleFont } from "../playback/fonts";
import { drawCaptions, drawSelectionFrame, player } from "../playback/player";
import { select } from "../editor/state";
import { initEditor } from "../editor/editor";
import { assert, assertEq, check, fixtureDir, run, withTimeout } from "./harness";
import { loadSkeleton } from "./skeleton";

const hold = Number(new URLSearchParams(location.search).get("hold") ?? 0);

function playbackDraft(): Draft {
  const d = newDraft("播放");
  d.export.res = 720;
  d.materials.push(
    { id: "noise", kind: "audio", name: "noise.wav", path: `${fixtureDir}/noise.wav`, size: 0, duration: 60 },
    {
      id: "video", kind: "video", name: "clip.mp4", path: `${fixtureDir}/clip.mp4`, size: 0, duration: 10,
      width: 640, height: 360, hasAudio: true,
    },
  );
  d.audio.push({ id: "a1", materialId: "noise", start: 0, in: 0, duration: 60, volume: 0.5, muted: false });
  d.visual.push({ id: "v1", materialId: "video", start: 25, in: 0, duration: 10, volume: 0.5, muted: false, scale: 1, x: 0, y: 0 });
  const lines = ["第一句：噪声从头响到尾", "第二句：视频从二十五秒开始", "第三句：跨过三十秒的块边界", "第四句：再跨过四十秒"];
  for (let i = 0; i < 8; i++) d.cues.push({ id: `q${i}`, start: 25 + 2.5 * i, end: 27 + 2.5 * i, text: lines[i % 4] });
  d.cues.unshift({ id: "early", start: 10, end: 13, text: "停在十二秒半" });
  return d;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const frame = () => new Promise((r) => requestAnimationFrame(r));
async function frames(n: number): Promise<void> {
  for (let i = 0; i < n; i++) await frame();
}

function pixels(canvas: HTMLCanvasElement): Uint8ClampedArray {
  return canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
}

function fingerprint(data: Uint8ClampedArray): string {
  let h = 2166136261;
  for (let i = 0; i < data.length; i++) h = Math.imul(h ^ data[i], 16777619);
  return (h >>> 0).toString(16);
}

function opaqueRows(data: Uint8ClampedArray, w: number, h: number): [number, number] {
  let first = -1;
  let last = -1;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      if (data[(y * w + x) * 4 + 3] > 0) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return [first, last];
}

// The real editor page, wired as the program wires it; the stage takes the centre of the window.
await loadSkeleton();
initEditor();
document.getElementById("home")!.hidden = true;
document.getElementById("editor")!.hidden = false;
// As the editor does when it shows its page: the preview's frames run while it is shown.
player.wake();
const overlay = document.getElementById("overlay") as HTMLCanvasElement;
store.load({ dir: fixtureDir, draft: playbackDraft() });
player.layout();
player.refresh();

check("the overlay is drawn again once the built-in font has loaded", async () => {
  await player.seek(26);
  await frames(2);
  const before = fingerprint(pixels(overlay));
  assert(await ensureSubtitleFont(), "the built-in font did not load");
  await frames(3);
  const after = fingerprint(pixels(overlay));
  const fresh = document.createElement("canvas");
  fresh.width = overlay.width;
  fresh.height = overlay.height;
  drawCaptions(fresh.getContext("2d")!, store.draft, fresh.width, fresh.height, player.time);
  assert(before !== after, "the overlay kept the fallback face");
  assertEq(after, fingerprint(pixels(fresh)), "overlay against a fresh drawing");
});

check("the current cue is drawn in the subtitle band, and nothing between cues", async () => {
  // The 1280 × 720 frame fits the stage area less 24 px each way, at the screen's pixel ratio.
  const area = document.querySelector(".stage-area")!.getBoundingClientRect();
  const scale = Math.min((area.width - 24) / 1280, (area.height - 24) / 720);
  const width = Math.max(16, Math.round(1280 * scale * devicePixelRatio));
  assertEq([overlay.width, overlay.height], [width, Math.max(9, Math.round((width * 720) / 1280))], "overlay size");
  await player.seek(28);
  await frames(2);
  const [top, bottom] = opaqueRows(pixels(overlay), overlay.width, overlay.height);
  // The default subtitle sits near the bottom of the frame.
  assert(top > overlay.height * 0.8 && bottom < overlay.height, `caption rows ${top}-${bottom} of ${overlay.height}`);
  await player.seek(24);
  await frames(2);
  assertEq(opaqueRows(pixels(overlay), overlay.width, overlay.height), [-1, -1], "rows drawn without a cue");
});

check("a cue typed into is drawn again around its caption alone, as a whole drawing would show it", async () => {
  await player.seek(28);
  const id = "q1";
  select({ kind: "cue", id });
  store.commit("edit", (d) => void (d.subtitleStyle.shadow = { on: true, color: "#000000", opacity: 0.8, blur: 0.3, distance: 0.2, angle: -45 }));
  player.refresh();
  await frames(2);
  const whole = () => {
    const fresh = document.createElement("canvas");
    fresh.width = overlay.width;
    fresh.height = overlay.height;
    const ctx = fresh.getContext("2d")!;
    drawCaptions(ctx, store.draft, fresh.width, fresh.height, player.time);
    drawSelectionFrame(ctx, store.draft, { kind: "cue", id }, fresh.width, fresh.height, player.time);
    return fingerprint(pixels(fresh));
  };
  // Keys typed on, a caption grown to three lines, then cut back to one short word and nothing.
  const long = "第二句：视频从二十五秒开始，一直说下去，说到一行放不下，再说到两行也放不下为止，还要再多说几个字";
  const texts = [...Array.from({ length: 12 }, (_, i) => long.slice(0, 8 + i * 6)), "短", "", "又有了"];
  for (const text of texts) {
    store.commit("edit", (d) => void (d.cues.find((c) => c.id === id)!.text = text), "typing");
    player.refresh();
    assertEq(fingerprint(pixels(overlay)), whole(), `the overlay after "${text}"`);
  }
  // A key at a time at the end of a long caption: only its changed lines are drawn again. With
  // a background, with each alignment, and with a text item under the caption.
  const looks: [string, (d: Draft) => void, string?][] = [
    ["a shadow", () => {}],
    ["a background, to the left", (d) => void Object.assign(d.subtitleStyle, { align: "left", bg: { ...defaultBg, on: true }, shadow: { ...d.subtitleStyle.shadow!, on: false } })],
    ["to the right", (d) => void Object.assign(d.subtitleStyle, { align: "right", bg: { ...defaultBg, on: false } })],
    ["narrow and centred, a wider text item across it", (d) => {
      Object.assign(d.subtitleStyle, { align: "center", maxWidthRel: 0.4 });
      const style = { ...defaultTextStyle, y: -0.6, fontSizeRel: 0.09, strokeOn: true, strokeColor: "#204080", maxWidthRel: 0.9 };
      d.texts.push({ id: "under", start: 0, duration: 60, text: "叠在字幕下面的一行比字幕宽的文字", style });
    }],
    // Accents and descenders on lines set close: each line's glyphs reach into the next one's.
    ["Latin on close lines", (d) => {
      d.texts = d.texts.filter((x) => x.id !== "under");
      Object.assign(d.subtitleStyle, { maxWidthRel: 0.5, lineSpacing: -0.3 });
    }, "ÅÉgjpqy Ågjpqy ÇÑgyj ÅÉgjpqy Ågjpqy ÇÑ gyjÅÉ gjpqy"],
  ];
  for (const [look, change, words = long] of looks) {
    store.commit("edit", change);
    store.commit("edit", (d) => void (d.cues.find((c) => c.id === id)!.text = words.slice(0, 30)), "typing");
    player.refresh();
    for (const ch of words.slice(0, 40)) {
      store.commit("edit", (d) => void (d.cues.find((c) => c.id === id)!.text += ch), "typing");
      player.drawOverlay();
      const text = store.draft.cues.find((c) => c.id === id)!.text;
      assertEq(fingerprint(pixels(overlay)), whole(), `${look}: the overlay after "${text}"`);
    }
  }
  select(null);
  store.commit("edit", (d) => {
    d.texts = d.texts.filter((x) => x.id !== "under");
    Object.assign(d.subtitleStyle, { align: "center", maxWidthRel: defaultSubtitleStyle.maxWidthRel, lineSpacing: defaultSubtitleStyle.lineSpacing, bg: { ...defaultBg, on: false }, shadow: { ...d.subtitleStyle.shadow!, on: false } });
  });
  player.refresh();
});

check("20 s from 25 s: the clock keeps wall time across chunk joins, the video follows", async () => {
  const video = player.els.get("video") as HTMLVideoElement;
  assert(video instanceof HTMLVideoElement, "no video element");
  await player.seek(25);
  const asked = performance.now();
  await withTimeout(player.play(), 5000, "play");
  assertEq(audioEngine.ctx?.state, "running", "audio output state");
  while (player.time <= 25 && performance.now() - asked < 5000) await sleep(5);
  const firstSoundMs = performance.now() - asked;
  const t0 = player.time;
  const w0 = performance.now();
  let maxDrift = 0;
  let samples = 0;
  let lastVideoTime = -1;
  while (player.time < 45 && performance.now() - w0 < 25000) {
    await sleep(100);
    const t = player.time;
    // Past the first half second the element has had its first seek and started.
    if (t > 25.5 && t < 34.5) {
      const drift = Math.abs(video.currentTime - (t - 25));
      maxDrift = Math.max(maxDrift, drift);
      samples++;
      lastVideoTime = video.currentTime;
    }
  }
  const t1 = player.time;
  const w1 = performance.now();
  player.pause();
  const rate = (t1 - t0) / ((w1 - w0) / 1000);
  console.log(
    `E2E INFO firstSound ${firstSoundMs.toFixed(0)} ms, rate ${rate.toFixed(4)} over ${(t1 - t0).toFixed(2)} s, ` +
      `lateStarts ${audioEngine.lateStarts}, video drift max ${maxDrift.toFixed(3)} s over ${samples} samples, ` +
      `output rate ${(audioEngine.ctx as unknown as AudioContext).sampleRate} Hz`,
  );
  assert(t1 >= 45 - 0.2, `played only to ${t1}`);
  assert(rate > 0.97 && rate < 1.03, `clock rate ${rate}`);
  assertEq(audioEngine.lateStarts, 0, "late starts");
  assert(samples > 50 && lastVideoTime > 8, `video did not play along (last ${lastVideoTime})`);
  assert(maxDrift <= 0.25, `video drifted ${maxDrift} s from the clock`);
  assert(video.paused, "video still playing after pause");
});

check("play(stopAt) rests exactly at its stop time", async () => {
  await player.seek(10);
  const states: boolean[] = [];
  const off = player.onState((s) => states.push(s));
  await withTimeout(player.play(12.5), 5000, "play");
  const until = performance.now() + 6000;
  while (player.playing && performance.now() < until) await sleep(20);
  off();
  assertEq(player.playing, false, "playing");
  assertEq(player.time, 12.5, "time");
  assertEq(player.t, 12.5, "position");
  assertEq(states, [true, false], "state changes");
});

if (hold > 0) {
  check("hold for a screenshot", async () => {
    await player.seek(28.4);
    await sleep(hold * 1000);
  });
}

void run();
