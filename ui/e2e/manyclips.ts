// The preview of a long draft of many files in the real engine: 200 distinct files, each its own
// clip. The stage keeps elements only near the playhead, and playing across clip boundaries each
// clip's element is there and shows its file's picture the moment its clip starts: never black,
// never the clip before. Timing is not judged here (bench/manyfiles.sh plays in real time): the
// clock is the check's own and holds just before each boundary until the next clip's element has
// loaded, so a run on a busy machine waits instead of failing; what must hold is that the element
// was made ahead of its clip, waits at its first frame, and is shown at the boundary.
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import type { Draft } from "../model/types";
import { Player, type PlaybackClock } from "../playback/player";
import type { AudioSource } from "../playback/audio";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";
import { loadSkeleton } from "./skeleton";

const FILES = 200;
const LENGTH = 0.4;
/** RGB of file n, as made by the setup (colour n % 8). */
const COLOURS: Array<[number, number, number]> = [
  [255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0], [255, 0, 255], [0, 255, 255], [255, 255, 255], [255, 165, 0],
];
/** The most stage elements at any time: the clip under the playhead, three ahead, one behind. */
const MOST = 5;

/** A clock this check moves by hand. */
class HandClock implements PlaybackClock {
  at = 0;
  started = false;
  async start(t: number, _sources: readonly AudioSource[]): Promise<void> {
    this.at = t;
    this.started = true;
  }
  stop(): void {
    this.started = false;
  }
  now(): number {
    return this.at;
  }
  setGains(): void {}
}

function manyFiles(): Draft {
  const d = newDraft("两百个文件");
  for (let n = 0; n < FILES; n++) {
    d.materials.push({ id: `m${n}`, kind: "video", name: `file-${n}.mp4`, path: `${fixtureDir}/file-${n}.mp4`, size: 1, duration: 0.5, width: 320, height: 180, hasAudio: false });
    // Odd clips start 0.1 s into their file: the element waits there, not at the file's start.
    d.visual.push({ id: `c${n}`, materialId: `m${n}`, start: n * LENGTH, in: (n % 2) * 0.1, duration: LENGTH, volume: 1, muted: false, scale: 1, x: 0, y: 0 });
  }
  return d;
}

await loadSkeleton();
document.getElementById("home")!.hidden = true;
document.getElementById("editor")!.hidden = false;
const stage = document.getElementById("stage") as HTMLElement;
const clock = new HandClock();
const player = new Player(clock, store);
player.stage = stage;
player.overlay = document.getElementById("overlay") as HTMLCanvasElement;
store.load({ dir: fixtureDir, draft: manyFiles() });
player.refresh();

/** Elements taken off the stage. */
const removed: HTMLVideoElement[] = [];
new MutationObserver((records) => {
  for (const r of records) for (const n of r.removedNodes) if (n instanceof HTMLVideoElement) removed.push(n);
}).observe(stage, { childList: true });
const videos = () => [...stage.querySelectorAll<HTMLVideoElement>("video.stage-media")];
let most = 0;
const count = () => (most = Math.max(most, videos().length));
const elementOf = (n: number) => player.els.get(`m${n}`) as HTMLVideoElement | undefined;
/** The element's picture as it would be painted now, its middle pixel; alpha 0: none yet. */
function pixelOf(v: HTMLVideoElement): [number, number, number, number] {
  const c = document.createElement("canvas");
  c.width = c.height = 8;
  const ctx = c.getContext("2d", { willReadFrequently: true })!;
  ctx.drawImage(v, 0, 0, 8, 8);
  const [r, g, b, a] = ctx.getImageData(4, 4, 1, 1).data;
  return [r, g, b, a];
}
/** Loaded at `at` with its picture there to paint (the engine may say it has data a moment before). */
const loaded = (v: HTMLVideoElement | undefined, at: number) =>
  !!v && v.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA && !v.seeking && Math.abs(v.currentTime - at) < 0.05 && pixelOf(v)[3] > 0;
const near = (a: number[], b: [number, number, number]) => a[3] > 0 && b.every((x, i) => Math.abs(x - a[i]) < 60);
const shown = () => videos().filter((v) => !v.hidden);

check("the clip under a seek to the middle shows its file; the stage holds only the clips near it", async () => {
  await player.seek(100 * LENGTH + 0.1);
  count();
  const v = elementOf(100);
  assert(v, "no element for the clip under the seek");
  assert(shown().length === 1 && shown()[0] === v, `${shown().length} elements shown, not clip 100's alone`);
  assert(await waitUntil(() => loaded(v, 0.1), 20_000), `clip 100's element never loaded (readyState ${v.readyState}, at ${v.currentTime})`);
  assert(near(pixelOf(v), COLOURS[100 % 8]), `clip 100 shows ${pixelOf(v)}`);
  const kept = [...player.els.keys()].sort();
  assertEq(kept, ["m100", "m101", "m102", "m103", "m99"], "the materials kept");
  assert(videos().length <= MOST, `${videos().length} elements on the stage`);
});

check("playing across 30 boundaries: each clip's element is ready before its clip starts and shows it at once; at most five elements", async () => {
  await player.play();
  const wentEarly: number[] = [];
  for (let n = 101; n <= 130; n++) {
    const start = n * LENGTH;
    const first = (n % 2) * 0.1;
    // Shortly before the boundary: the next clip's element was made ahead and waits, hidden, at
    // its first frame. Held here until it has loaded (a fresh element needs a moment to load
    // its file), however busy the machine.
    clock.at = start - 0.1;
    player.tick();
    count();
    const next = elementOf(n);
    assert(next, `no element for clip ${n} 0.1 s before it starts`);
    assert(next.hidden, `clip ${n}'s element shown before its clip`);
    if (!loaded(next, first)) wentEarly.push(n);
    assert(await waitUntil(() => loaded(next, first), 20_000), `clip ${n}'s element never got ready (readyState ${next.readyState}, at ${next.currentTime}, seeking ${next.seeking})`);
    // The boundary: in the same turn, the new clip's own picture is on the stage.
    clock.at = start + 0.001;
    player.tick();
    count();
    assert(shown().length === 1 && shown()[0] === next, `at clip ${n}'s start ${shown().length} elements shown, not its own alone`);
    assert(next.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA, `clip ${n} shown without a picture`);
    // A jump at the boundary would empty its decoder: black until it lands.
    assert(!next.seeking, `clip ${n}'s element jumps at its start`);
    const c = pixelOf(next);
    assert(near(c, COLOURS[n % 8]), `clip ${n} shows ${c}, its file is ${COLOURS[n % 8]} (rgba; readyState ${next.readyState}, seeking ${next.seeking}, paused ${next.paused}, at ${next.currentTime})`);
    // What went out of reach let go of its file.
    const gone = elementOf(n - 2);
    assert(gone === undefined, `clip ${n - 2}'s element still kept at clip ${n}`);
  }
  player.pause();
  assert(most <= MOST, `${most} elements on the stage at once`);
  console.log(`E2E INFO most elements at once ${most}; boundaries whose element was still loading 0.1 s before: ${wentEarly.length ? wentEarly.join(",") : "none"}`);
});

check("every element that left the stage let go of its file", async () => {
  assert(removed.length >= 25, `only ${removed.length} elements left the stage`);
  const holding = removed.filter((v) => v.getAttribute("src") !== null);
  assertEq(holding.length, 0, "elements off the stage still naming their files");
});

void run();
