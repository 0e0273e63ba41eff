// Shared by the editor benchmarks: the app's page mounted and the editor wired up, the wait for
// the frames that show a step to the user, where the time went, and the spread of timed rounds.
//
// The editor's views follow the store once a frame, and the timeline draws on the frame after it
// is asked to, so a step's result is on screen only some frames after the step returns. A timed
// window that ends when the step returns measures the commit and leaves out the redraw; the
// helpers here end it when those frames' work is done: their layout forced and the canvases read
// back in the frame callback, then a task posted there, which runs once the engine has rendered
// that frame (the engine's rendering comes after the frame callbacks). They fail when the views
// do not follow.
import "../ui/style/main.css";
import page from "../ui/index.html?raw";
import { initEditor } from "../ui/editor/editor";
import { newDraft } from "../ui/model/draft";
import type { Draft } from "../ui/model/types";
import { inspector } from "../ui/editor/inspector";
import { store } from "../ui/model/store";
import { player } from "../ui/playback/player";
import { wireDataClose } from "../ui/shell/confirm";
import { initPlatform } from "../ui/shell/platformLayer";
import { cueList } from "../ui/timeline/cuelist";
import { timeline } from "../ui/timeline/timeline";

/** The app's markup without its scripts, then the platform, the close guard and the editor. */
export function mountEditorPage(): void {
  const doc = new DOMParser().parseFromString(page, "text/html");
  for (const s of doc.querySelectorAll("script")) s.remove();
  document.body.replaceChildren(...[...doc.body.childNodes].map((n) => document.importNode(n, true)));
  initPlatform();
  wireDataClose();
  initEditor();
  watchViews();
}

export function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `p50 ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (${s.length} rounds)`;
}

export const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** Just after a frame has been drawn, where an input event would come at the latest. */
export const afterFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// Where the time went: named parts summed over rounds, with how often each ran, printed per
// round and cleared.

const parts = new Map<string, { ms: number; calls: number }>();
/** The same, inside timed steps only. */
const stepParts = new Map<string, { ms: number; calls: number }>();

function addPart(name: string, ms: number): void {
  const p = parts.get(name) ?? { ms: 0, calls: 0 };
  p.ms += ms;
  p.calls++;
  parts.set(name, p);
}

export function timePart<T>(name: string, fn: () => T): T {
  const t0 = performance.now();
  try {
    return fn();
  } finally {
    addPart(name, performance.now() - t0);
  }
}

/**
 * Times every call of the named methods as a part of its own, after `before` when given; what
 * they do is unchanged.
 */
export function timeCalls(calls: ReadonlyArray<readonly [name: string, obj: object, key: string, before?: () => void]>): void {
  for (const [name, obj, key, before] of calls) {
    const o = obj as Record<string, (...a: unknown[]) => unknown>;
    const orig = o[key].bind(obj);
    o[key] = (...a: unknown[]) => {
      before?.();
      return timePart(name, () => orig(...a));
    };
  }
}

/** Times each store listener but the helper's own change counter as "listener N". */
export function timeListeners(): void {
  const list = [...store.listeners];
  store.listeners.clear();
  let i = 0;
  for (const fn of list) {
    if (fn === countChange) store.listeners.add(fn);
    else {
      const name = `listener ${i++}`;
      store.listeners.add((k) => timePart(name, () => fn(k)));
    }
  }
}

/**
 * Each part's time per round, and how many calls a round made where that is not one: of the
 * timed steps alone when there were any since the last print (the setting up between them left
 * out), else of everything since then.
 */
export function breakdown(label: string, rounds: number, digits = 1): void {
  const from = stepParts.size ? stepParts : parts;
  const each = [...from].map(([k, { ms, calls }]) => {
    const per = calls / rounds;
    return `${k} ${(ms / rounds).toFixed(digits)}${Math.abs(per - 1) < 0.05 ? "" : ` (×${per.toFixed(1)})`}`;
  });
  console.log(`BENCH   ${label} per round (ms): ${each.join(", ")}`);
  clearTimings();
}

export function clearTimings(): void {
  parts.clear();
  stepParts.clear();
}

/** The time each part has taken so far, for a caller that slices it by frame. */
export function partTotals(): Map<string, number> {
  return new Map([...parts].map(([k, v]) => [k, v.ms]));
}

/** What the parts took between two totals, largest first, those of 1 ms and more. */
export function partsBetween(before: Map<string, number>, after: Map<string, number>): string {
  return [...after]
    .map(([k, v]) => [k, v - (before.get(k) ?? 0)] as const)
    .filter(([, v]) => v >= 1)
    .sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k} ${v.toFixed(0)}`)
    .join(", ");
}

// Which change of the store the views and the timeline last took in.

let changes = 0;
let viewsAt = 0;
let timelineAt = 0;
const countChange = () => void changes++;

function watchViews(): void {
  // First, so that a view brought up to date inside a later listener (an undo) sees its count.
  const rest = [...store.listeners];
  store.listeners.clear();
  store.listeners.add(countChange);
  for (const fn of rest) store.listeners.add(fn);
  // The list is updated or rebuilt only when the editor brings every view up to date.
  const viewsNow = () => void (viewsAt = changes);
  timeCalls([
    ["cueList.update", cueList, "update", viewsNow],
    ["cueList.updateCues", cueList, "updateCues", viewsNow],
    ["cueList.render", cueList, "render", viewsNow],
    ["timeline.draw", timeline, "draw", () => void (timelineAt = changes)],
    ["player.refresh", player, "refresh"],
    ["inspector.refresh", inspector, "refresh"],
  ]);
  // The stage's captions are looked at every frame and drawn when what they show changed: only
  // the calls that drew count.
  const drawOverlay = player.drawOverlay.bind(player);
  player.drawOverlay = () => {
    const before = player.overlayKey;
    const t0 = performance.now();
    drawOverlay();
    if (player.overlayKey !== before) addPart("captions drawn", performance.now() - t0);
  };
}

const canvasPixel = (id: string) =>
  void (document.getElementById(id) as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, 1, 1);

/** Makes the engine finish what the views queued: the layout of the page and the stage's raster. */
function finishViews(): void {
  timePart("layout", () => void document.getElementById("cue-list")!.getBoundingClientRect().height);
  timePart("overlay raster", () => canvasPixel("overlay"));
}

/** When, on the page's clock, the frames that show a change were done. */
export interface Seen {
  /** The end of the work of the frame in which the cue list, the stage and the panel showed it. */
  views: number;
  /** The end of the work of the frame in which the timeline had drawn it as well. */
  all: number;
  /** When the first of those frames began. */
  firstFrame: number;
}

/** How long a step took to show. */
export interface Shown {
  /** From the step's start until the views showed it. */
  views: number;
  /** From the step's start until every view, the timeline included, showed it. */
  all: number;
  /** The time between the step's end and the start of its first frame: the frame's own pace,
   * which a step just before a frame would not wait. */
  wait: number;
}

const SHOWN_DEADLINE_MS = 5000;

/**
 * The end of the current frame's work: called in a frame callback, resolves with the time a task
 * posted there runs, after the engine has rendered the frame.
 */
export const frameDone = () => new Promise<number>((resolve) => setTimeout(() => resolve(performance.now()), 0));

/**
 * Resolves when the frames that show the store as it is now have run and their work is done,
 * checked in each frame's callback; `missing`, when given, names what the page does not show yet
 * (null once it does). Rejects when that has not happened within the deadline: a view that does
 * not follow is a fault to see, never a figure. With `plain`, the frame's layout and rasters are
 * left to the engine as on a page in use (no layout forced, no canvas read back): the clock a
 * key's frame is timed by beside the idle page's.
 */
export function whenShown(missing?: () => string | null, plain = false): Promise<Seen> {
  const target = changes;
  const start = performance.now();
  let firstFrame = -1;
  let views: Promise<number> | null = null;
  return new Promise<Seen>((resolve, reject) => {
    const check = (ts: number) => {
      try {
        if (firstFrame < 0) firstFrame = ts;
        let lacking: string | null = null;
        if (!views) {
          lacking = viewsAt < target ? "the cue list, stage and panel did not take in the change" : (missing?.() ?? null);
          if (lacking === null) {
            if (!plain) finishViews();
            views = frameDone();
          }
        }
        if (views) {
          lacking = timeline.pending || timelineAt < target ? "the timeline did not draw the change" : null;
          if (lacking === null) {
            if (!plain) timePart("timeline raster", () => canvasPixel("timeline"));
            // Posted after the views' own task: that one has run by then.
            const shown = views;
            void frameDone().then(async (all) => resolve({ views: await shown, all, firstFrame }), reject);
            return;
          }
        }
        if (performance.now() - start > SHOWN_DEADLINE_MS) throw new Error(`not shown within ${SHOWN_DEADLINE_MS} ms: ${lacking}`);
        requestAnimationFrame(check);
      } catch (e) {
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    };
    // Asked for after the step, so it runs after the frame callbacks the step asked for.
    requestAnimationFrame(check);
  });
}

/** Runs one step and times it until the frames that show it have run (see whenShown). */
export async function untilShown(step: () => unknown, missing?: () => string | null): Promise<Shown> {
  const before = new Map([...parts].map(([k, v]) => [k, { ...v }]));
  const t0 = performance.now();
  await step();
  const t1 = performance.now();
  const seen = await whenShown(missing);
  for (const [k, v] of parts) {
    const was = before.get(k) ?? { ms: 0, calls: 0 };
    if (v.calls === was.calls) continue;
    const p = stepParts.get(k) ?? { ms: 0, calls: 0 };
    p.ms += v.ms - was.ms;
    p.calls += v.calls - was.calls;
    stepParts.set(k, p);
  }
  return { views: seen.views - t0, all: seen.all - t0, wait: Math.max(0, seen.firstFrame - t1) };
}

/** Until on screen, and the same less the wait for the first frame. */
export function shownFigures(xs: Shown[], which: "views" | "all"): string {
  return `${stats(xs.map((x) => x[which]))}; less the wait for its first frame ${stats(xs.map((x) => x[which] - x.wait))}`;
}

export function shownLine(label: string, xs: Shown[], which: "views" | "all"): string {
  return `BENCH ${label}: ${shownFigures(xs, which)}`;
}

/**
 * The idle page's own figure: an empty step timed the same way, right after a frame as the
 * benchmarks' steps are. What is left is the frame's pace and the cost of a frame with nothing
 * to show on this machine now.
 */
export async function idleShown(rounds = 40): Promise<string> {
  const xs: Shown[] = [];
  for (let i = 0; i < rounds; i++) {
    await afterFrame();
    xs.push(await untilShown(() => {}));
  }
  return `BENCH   idle page, an empty step until its frame: ${stats(xs.map((x) => x.all))}; less the wait ${stats(xs.map((x) => x.all - x.wait))}`;
}

/**
 * A key typed into the focused cue field the way the engine types one: inserted at the caret,
 * with its own input events. (A value set by script repaints the whole view for a focused
 * field, which a real key does not: bench/focusfield.sh.)
 */
export function typeKey(): HTMLInputElement {
  const input = document.activeElement;
  if (!(input instanceof HTMLInputElement)) throw new Error(`no cue field has the focus (${input?.tagName})`);
  const before = input.value;
  document.execCommand("insertText", false, "字");
  if (input.value === before) throw new Error("the key went nowhere");
  return input;
}

/** The editor benchmarks' draft: 5,000 cues 3 s apart and 200 clips of files that are not there. */
export const CUES = 5000;
const SPAN = 3;
const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";

export function bigDraft(): Draft {
  const d = newDraft("基准");
  const per = (CUES * SPAN) / 100;
  for (let i = 0; i < 100; i++) {
    d.materials.push({ id: `a${i}`, kind: "audio", name: `录音${i}.m4a`, path: `/nowhere/a${i}.m4a`, size: 1, duration: per });
    d.materials.push({ id: `v${i}`, kind: "image", name: `图${i}.png`, path: `/nowhere/v${i}.png`, size: 1, duration: 0, width: 1920, height: 1080 });
    const clip = { start: i * per, in: 0, duration: per, volume: 1, muted: false };
    d.visual.push({ ...clip, id: `vc${i}`, materialId: `v${i}`, scale: 1, x: 0, y: 0 });
    d.audio.push({ ...clip, id: `ac${i}`, materialId: `a${i}` });
  }
  for (let i = 0; i < CUES; i++) {
    const n = 8 + (i % 19);
    d.cues.push({ id: `c${i}`, start: i * SPAN, end: i * SPAN + 2.4, text: words.slice(i % 10, i % 10 + n) });
  }
  return d;
}
