// The timeline and the cue list in the real engine, on the page's own markup and stylesheet,
// with a draft of real media: the canvas's pixels, scripted pointer sequences (one undo step per
// drag, volume, ruler clicks, Ctrl+wheel), input-method events in WebKit's order, and the cue
// list keeping focus and caret across a rebuild. With ?hold=MS in the address the page waits
// that long after drawing the draft, for a screenshot.
import { formatTime, newDraft } from "../model/draft";
import { store } from "../model/store";
import type { Cue, Draft } from "../model/types";
import { getSelection, initEditor, select } from "../editor/editor";
import { insertCue } from "../edits/cues";
import { invoke } from "../shell/bridge";
import { cueList } from "../timeline/cuelist";
import { COVER, HEADER_W } from "../timeline/geometry";
import { timeline } from "../timeline/timeline";
import { FONT } from "../timeline/draw";
import { drawSelectionFrame, player } from "../playback/player";
import { assert, assertEq, check, fixtureDir, run, withTimeout } from "./harness";
import { loadSkeleton, settle } from "./skeleton";

const hold = Number(new URLSearchParams(location.search).get("hold") ?? 0);
const canvas = () => document.getElementById("timeline") as HTMLCanvasElement;
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

const lines = [
  "今天我们一起去看海边的日出",
  "顺便把昨天拍的素材整理一下",
  "这一段的声音有点小，后面再调",
  "注意字幕不要挡住画面里的人脸",
  "好，我们从第二个镜头开始",
  "Hello world, this is a test",
];

function buildDraft(): Draft {
  const d = newDraft("时间线检查");
  const dir = fixtureDir;
  d.materials = [
    { id: "voice", kind: "audio", name: "voice.m4a", path: `${dir}/voice.m4a`, size: 1, duration: 300 },
    { id: "still", kind: "image", name: "still.png", path: `${dir}/still.png`, size: 1, duration: 0, width: 640, height: 360 },
    { id: "clip", kind: "video", name: "clip.mp4", path: `${dir}/clip.mp4`, size: 1, duration: 30, width: 320, height: 180, hasAudio: true },
  ];
  const clip = (id: string, materialId: string, start: number, duration: number, volume = 1) => ({
    id, materialId, start, in: 0, duration, volume, muted: false, scale: 1, x: 0, y: 0,
  });
  d.visual = [clip("v1", "still", 0, 40), clip("v2", "clip", 40, 30, 1.5), clip("v3", "still", 70, 230)];
  d.audio = [{ ...clip("a1", "voice", 0, 300), scale: undefined, x: undefined, y: undefined }];
  d.texts = [{ id: "t1", text: "海边日出", start: 2, duration: 6, style: { ...d.subtitleStyle } }];
  d.cues = Array.from({ length: 200 }, (_, i): Cue => ({
    id: `c${i}`,
    start: i * 1.5,
    end: i * 1.5 + 1.2,
    text: i % 17 === 5 ? "" : lines[i % lines.length],
  }));
  return d;
}

/** The real editor page, wired as the program wires it. */
function mountPage(): void {
  initEditor();
  document.getElementById("home")!.hidden = true;
  document.getElementById("editor")!.hidden = false;
  // As the editor does when it shows its page: the preview's frames run while it is shown.
  player.wake();
}

/** The canvas pixel under a CSS point as [r, g, b]. */
function pixel(x: number, y: number): [number, number, number] {
  const r = window.devicePixelRatio || 1;
  const d = canvas().getContext("2d")!.getImageData(Math.floor(x * r), Math.floor(y * r), 1, 1).data;
  return [d[0], d[1], d[2]];
}

function hex(c: string): [number, number, number] {
  return [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)) as [number, number, number];
}

function near(a: [number, number, number], color: string, tol = 6): boolean {
  const b = hex(color);
  return a.every((v, i) => Math.abs(v - b[i]) <= tol);
}

/** How many sampled pixels along a horizontal line have the colour. */
function countAlong(y: number, x0: number, x1: number, color: string): number {
  let n = 0;
  for (let x = x0; x < x1; x += 1) if (near(pixel(x, y), color, 10)) n++;
  return n;
}

function rowOf(kind: string) {
  const row = timeline.rows.find((r) => r.kind === kind);
  assert(row, `no ${kind} row`);
  return row;
}

function point(type: string, x: number, y: number, init: PointerEventInit = {}): PointerEvent {
  const rect = canvas().getBoundingClientRect();
  const e = new PointerEvent(type, {
    clientX: rect.left + x,
    clientY: rect.top + y,
    button: 0,
    buttons: type === "pointerup" ? 0 : 1,
    pointerId: 7,
    pointerType: "mouse",
    isPrimary: true,
    bubbles: true,
    cancelable: true,
    ...init,
  });
  canvas().dispatchEvent(e);
  return e;
}

async function dragPath(points: [number, number][], init: PointerEventInit = {}): Promise<void> {
  const [first, ...rest] = points;
  point("pointerdown", first[0], first[1], init);
  for (const [x, y] of rest) {
    point("pointermove", x, y, init);
    await frame();
  }
  const [x, y] = points[points.length - 1];
  point("pointerup", x, y, init);
}

async function drawn(): Promise<void> {
  timeline.request();
  await frame();
  await frame();
}

function key(target: EventTarget, type: string, k: string, extra: { keyCode?: number; isComposing?: boolean } = {}): KeyboardEvent {
  const e = new KeyboardEvent(type, { key: k, bubbles: true, cancelable: true, isComposing: !!extra.isComposing });
  // Not every engine takes keyCode from the init record.
  if (extra.keyCode !== undefined) Object.defineProperty(e, "keyCode", { get: () => extra.keyCode });
  target.dispatchEvent(e);
  return e;
}

function inputEvent(target: HTMLInputElement, value: string, isComposing: boolean): void {
  target.value = value;
  target.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing, inputType: isComposing ? "insertCompositionText" : "insertText" }));
}

/**
 * Typing 你 with a pinyin input method and committing it with Enter, in the order WebKit
 * delivers it: keydown 229 before each step, the committing Enter's keydown after
 * compositionend, still with key code 229 and no longer composing.
 */
function imeTypeAndCommit(field: HTMLInputElement, before: string): KeyboardEvent {
  key(field, "keydown", "n", { keyCode: 229 });
  field.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
  field.dispatchEvent(new CompositionEvent("compositionupdate", { bubbles: true, data: "n" }));
  inputEvent(field, before + "n", true);
  key(field, "keydown", "i", { keyCode: 229, isComposing: true });
  field.dispatchEvent(new CompositionEvent("compositionupdate", { bubbles: true, data: "ni" }));
  inputEvent(field, before + "ni", true);
  field.dispatchEvent(new CompositionEvent("compositionupdate", { bubbles: true, data: "你" }));
  inputEvent(field, before + "你", true);
  field.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "你" }));
  const enter = key(field, "keydown", "Enter", { keyCode: 229 });
  key(field, "keyup", "Enter", { keyCode: 13 });
  return enter;
}

check("the page mounts with the real markup; the canvas takes its box at the pixel ratio", async () => {
  await loadSkeleton();
  mountPage();
  store.load({ dir: fixtureDir, draft: buildDraft() });
  timeline.reset();
  await drawn();
  const c = canvas();
  const box = c.parentElement!;
  const r = window.devicePixelRatio || 1;
  assertEq([c.width, c.height], [Math.round(box.clientWidth * r), Math.round(box.clientHeight * r)], "backing store");
  assert(box.clientHeight > 200 && box.clientWidth > 800, `box ${box.clientWidth} × ${box.clientHeight}`);
  assertEq(document.querySelectorAll("#cue-list li").length, 200, "rows");
  // The first draw fitted the 300 s draft.
  assert(Math.abs(timeline.pxPerSec - (box.clientWidth - HEADER_W - 24) / 300) < 1e-9, `zoom ${timeline.pxPerSec}`);
});

check("a hidden timeline draws nothing and fails at nothing", async () => {
  const editor = document.getElementById("editor")!;
  editor.hidden = true;
  timeline.draw();
  assertEq([canvas().width, canvas().height], [0, 0], "no pixels while hidden");
  editor.hidden = false;
  await drawn();
  assert(canvas().width > 0, "drawn again when shown");
});

check("a real waveform file is read and drawn; blocks, headers and playhead have their colours", async () => {
  await invoke("waveform", { path: `${fixtureDir}/voice.m4a`, out: store.waveformPath("voice") });
  timeline.zoomForProofread();
  await player.seek(61);
  timeline.zoomForProofread();
  for (let i = 0; i < 50 && !timeline.hasWave("voice"); i++) {
    timeline.reloadWaves();
    await settle(100);
  }
  assert(timeline.hasWave("voice"), "waveform not loaded");
  await drawn();
  const audio = rowOf("audio");
  const w = canvas().parentElement!.clientWidth;
  const wave = countAlong(audio.y + audio.h - 3, HEADER_W + 10, w - 10, "#0d81b3");
  const peaks = countAlong(audio.y + 21, HEADER_W + 10, w - 10, "#fe7f28");
  assert(wave > 200, `waveform pixels ${wave}`);
  assert(peaks > 5, `peak pixels ${peaks}`);
  const cueRow = rowOf("cue");
  const c = store.draft.cues[45]; // 67.5 .. 68.7 s
  assert(near(pixel(timeline.tToX(c.start + 0.1), cueRow.y + 2), "#9d4937"), `cue colour ${pixel(timeline.tToX(c.start + 0.1), cueRow.y + 2)}`);
  assert(near(pixel(timeline.tToX(c.end + 0.1), cueRow.y + 2), "#292929"), "lane between cues");
  assert(near(pixel(60, cueRow.y + 2), "#2a2a2a"), "row header");
  assert(near(pixel(5, 5), "#262626"), "background");
  assert(near(pixel(Math.floor(timeline.tToX(61)), 200), "#ffffff", 40), "playhead");
  const visual = rowOf("visual");
  assert(near(pixel(timeline.tToX(60), visual.y + visual.h - 5), "#004d52"), "video clip colour");
  if (hold > 0) {
    console.log("E2E holding for a screenshot");
    await settle(hold);
  }
});

check("the waveform painted as pixels matches the same columns filled as an outline", async () => {
  const r = window.devicePixelRatio || 1;
  const w = 900;
  const h = 51;
  const paint = (outline: boolean, zoom: number) => {
    const c = document.createElement("canvas");
    c.width = w * r;
    c.height = (h + 10) * r;
    const ctx = c.getContext("2d")!;
    ctx.scale(r, r);
    ctx.fillStyle = "#0f3058";
    ctx.fillRect(0, 0, w, h + 10);
    const waves = timeline.waves as unknown as { strip: unknown };
    const kept = waves.strip;
    // Without a surface of its own the same columns are filled as a step outline.
    if (outline) waves.strip = { getContext: () => null };
    const z = timeline.pxPerSec;
    timeline.pxPerSec = zoom;
    try {
      timeline.waves.drawWave(ctx, "voice", 0, 0, { x: HEADER_W, y: 5, w: w - HEADER_W, h }, false);
    } finally {
      timeline.pxPerSec = z;
      waves.strip = kept;
    }
    return ctx.getImageData(0, 0, c.width, c.height).data;
  };
  for (const zoom of [0.5, 20, 400]) {
    const [a, b] = [paint(false, zoom), paint(true, zoom)];
    let differ = 0;
    let coloured = 0;
    for (let k = 0; k < a.length; k += 4) {
      if (a[k] !== 0x0f || a[k + 1] !== 0x30) coloured++;
      if (Math.abs(a[k] - b[k]) > 40 || Math.abs(a[k + 1] - b[k + 1]) > 40 || Math.abs(a[k + 2] - b[k + 2]) > 40) differ++;
    }
    assert(coloured > (a.length / 4) * 0.02, `${zoom} px/s: only ${coloured} waveform pixels`);
    assert(differ < coloured * 0.02, `${zoom} px/s: ${differ} of ${coloured} pixels differ`);
  }
});

check("a drag is one undo step; the guide shows while the edge snaps to the playhead", async () => {
  select(null);
  await player.seek(61);
  timeline.zoomForProofread();
  await drawn();
  // Bring the text item [2, 8) into view beside the playhead, as [59, 65).
  store.commit("structure", (d) => (d.texts[0].start = 59));
  await drawn();
  const undo = store.undoStack.length;
  const row = rowOf("text");
  const y = Math.round(row.y + row.h / 2);
  // Real pointer events carry whole CSS px.
  const x0 = Math.round(timeline.tToX(63));
  const offset = timeline.xToT(x0) - 59;
  // Move the start to 0.05 s (4 px) left of the playhead: it snaps to 61.
  const target = Math.round(timeline.tToX(61 - 0.05 + offset));
  point("pointerdown", x0, y);
  point("pointermove", x0 + 20, y);
  point("pointermove", target, y);
  await drawn();
  assertEq(timeline.guide, 61, "guide time");
  const gx = Math.round(timeline.tToX(61)) + 0.5;
  assert(near(pixel(gx, row.y - 2), "#f5c518", 40), `guide pixel ${pixel(gx, row.y - 2)}`);
  point("pointerup", target, y);
  assertEq(store.draft.texts[0].start, 61, "snapped start");
  assertEq(store.undoStack.length, undo + 1, "undo steps");
  assertEq(timeline.guide, null, "guide after release");
  assertEq(getSelection(), { kind: "text", id: "t1" }, "selection");
  store.undo();
  assertEq(store.draft.texts[0].start, 59, "after undo");
});

check("a volume drag is one undo step: clamp((bottom − y) / 14.5, 0, 2) to hundredths", async () => {
  await drawn();
  const row = rowOf("audio");
  const bottom = row.y + row.h;
  const x = Math.round(timeline.tToX(62));
  const undo = store.undoStack.length;
  // Whole px, as real events have them; the line of volume 1 lies at bottom − 14.5.
  const ys = [bottom - 15, bottom - 20, bottom - 7, bottom - 22];
  await dragPath(ys.map((y) => [x, y]));
  assertEq(store.draft.audio[0].volume, 1.52, "volume (22 / 14.5 to hundredths)");
  assertEq(store.undoStack.length, undo + 1, "one step");
  await drawn();
  // The line now lies 1.52 × 14.5 px above the bottom, over the waveform.
  const lineY = Math.round((bottom - 1.52 * 14.5 - 0.5) * (window.devicePixelRatio || 1)) / (window.devicePixelRatio || 1);
  const above = pixel(x + 30, lineY - 3);
  const on = pixel(x + 30, lineY);
  assert(on[0] + on[1] + on[2] > above[0] + above[1] + above[2] + 30, `volume line ${on} over ${above}`);
  await dragPath([[x, bottom - 22], [x, bottom + 40]]);
  assertEq(store.draft.audio[0].volume, 0, "clamped at 0");
  await dragPath([[x, bottom - 1], [x, 0]]);
  assertEq(store.draft.audio[0].volume, 2, "clamped at 2");
  assertEq(store.undoStack.length, undo + 3, "three drags, three steps");
});

check("a click on the ruler seeks and keeps the selection; one on an empty lane clears it", async () => {
  select({ kind: "cue", id: "c40" });
  await drawn();
  const x = Math.round(timeline.tToX(63.4));
  await dragPath([[x, 12]]);
  assertEq(getSelection(), { kind: "cue", id: "c40" }, "kept");
  assert(Math.abs(player.time - timeline.xToT(x)) < 1e-6, `time ${player.time}`);
  const cueRow = rowOf("cue");
  // The gap after cue 42 (63.0 .. 64.2) lies at 64.2 .. 64.5.
  const gap = Math.round(timeline.tToX(64.35));
  await dragPath([[gap, cueRow.y + 5]]);
  assertEq(getSelection(), null, "cleared");
  assert(Math.abs(player.time - timeline.xToT(gap)) < 1e-6, `time ${player.time}`);
});

check("Ctrl + wheel up by 100 zooms in by e around the pointer", async () => {
  timeline.zoomForProofread();
  await drawn();
  const x = HEADER_W + 300;
  const t = timeline.xToT(x);
  const rect = canvas().getBoundingClientRect();
  const e = new WheelEvent("wheel", { clientX: rect.left + x, clientY: rect.top + 100, deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true });
  canvas().dispatchEvent(e);
  assert(e.defaultPrevented, "page zoom not prevented");
  assert(Math.abs(timeline.pxPerSec - 80 * Math.E) < 1e-9, `zoom ${timeline.pxPerSec}`);
  assert(Math.abs(timeline.xToT(x) - t) < 1e-9, "time under the pointer moved");
  const before = timeline.scroll;
  canvas().dispatchEvent(new WheelEvent("wheel", { clientX: rect.left + x, clientY: rect.top + 100, deltaY: 120, bubbles: true, cancelable: true }));
  assert(Math.abs(timeline.scroll - (before + 120 / timeline.pxPerSec)) < 1e-9, "plain wheel scrolls");
});

check("the inline editor takes input-method events in WebKit's order; its Enter does not move on", async () => {
  timeline.zoomForProofread();
  timeline.editCue("c50");
  const field = document.querySelector<HTMLInputElement>("input.tl-editor")!;
  assertEq(document.activeElement, field, "focused");
  assertEq(timeline.isEditing(), true, "editing");
  const before = field.value;
  const undo = store.undoStack.length;
  const enter = imeTypeAndCommit(field, before);
  assertEq(store.draft.cues[50].text, before + "你", "composed text set once");
  assertEq(timeline.editingId, "c50", "still on the same cue after the input method's Enter");
  assertEq(enter.defaultPrevented, false, "the input method's Enter is not taken");
  assertEq(store.undoStack.length, undo + 1, "one step");
  // The editor lies over the cue row, at least 240 px wide.
  const rect = field.getBoundingClientRect();
  const cueRow = rowOf("cue");
  const c = canvas().getBoundingClientRect();
  assertEq(Math.round(rect.top - c.top), cueRow.y, "top");
  assert(rect.width >= 240, `width ${rect.width}`);
  const real = key(field, "keydown", "Enter", { keyCode: 13 });
  assert(real.defaultPrevented, "Enter taken");
  assertEq(timeline.editingId, "c51", "a plain Enter moves on");
  key(field, "keydown", "Escape", { keyCode: 27 });
  assertEq(timeline.isEditing(), false, "closed");
});

check("the cue list: focus and caret survive a rebuild; an input method's Enter stays in the row", async () => {
  const field = () => document.querySelector<HTMLInputElement>('#cue-list li[data-id="c120"] input')!;
  cueList.focusCue("c120", 3, false);
  assertEq(document.activeElement, field(), "focused");
  const panel = document.getElementById("cue-list")!.parentElement!;
  const top = panel.scrollTop;
  assert(top > 0, "the list scrolled to the row");
  // A structural change further down rebuilds every row (the playing row is elsewhere too).
  const id = insertCue(150, 0);
  assert(id, "inserted");
  // A cue above the row moves below it: the rows between, the focused one too, are put back.
  store.commit("structure", (d) => {
    const [moved] = d.cues.splice(100, 1);
    const i = d.cues.findIndex((c) => c.id === "c140");
    d.cues.splice(i + 1, 0, { ...moved, start: d.cues[i].end + 0.05, end: d.cues[i].end + 0.25 });
  });
  // The views follow the store at the next frame.
  await frame();
  assertEq(document.querySelectorAll("#cue-list li").length, 201, "rebuilt");
  assertEq(document.activeElement, field(), "focus after rebuild");
  assertEq(field().selectionStart, 3, "caret after rebuild");
  assertEq(panel.scrollTop, top, "scroll offset");
  const before = field().value;
  imeTypeAndCommit(field(), before);
  assertEq(store.draft.cues.find((c) => c.id === "c120")!.text, before + "你", "composed text");
  assertEq(document.activeElement, field(), "the input method's Enter did not move on");
  key(field(), "keydown", "ArrowDown", { keyCode: 40 });
  assertEq(cueList.focusedId(), "c121", "arrow down moves on");
});

check("rows far from view have no box until scrolled to; they come at their places and the list keeps its length", async () => {
  const panel = document.getElementById("cue-list")!.parentElement!;
  const list = document.getElementById("cue-list")!;
  (document.activeElement as HTMLElement | null)?.blur();
  // The list stays where it is put, not at the playing row.
  cueList.follow = false;
  panel.scrollTop = 0;
  cueList.render();
  await frame();
  const rows = [...document.querySelectorAll<HTMLLIElement>("#cue-list li")];
  const made = () => rows.filter((li) => li.querySelector("input")).length;
  assert(made() > 10 && made() < 120, `made rows ${made()}`);
  assertEq(rows[180].childElementCount, 0, "a far row is still bare");
  assertEq(rows[180].getBoundingClientRect().height, 0, "a far row takes no room of its own");
  const full = rows[0].getBoundingClientRect().height;
  const height = panel.scrollHeight;
  const at = (i: number) => rows[i].getBoundingClientRect().top - list.getBoundingClientRect().top;
  assert(Math.abs(list.getBoundingClientRect().height - rows.length * full) < 1, `list ${list.getBoundingClientRect().height} for ${rows.length} rows of ${full}`);
  panel.scrollTop = 180 * full;
  await new Promise((resolve) => panel.addEventListener("scroll", resolve, { once: true }));
  await frame();
  assert(rows[180].querySelector("input.tx"), "made on scroll");
  assertEq(rows[180].querySelector("b")!.textContent, "181", "number");
  assert(Math.abs(at(180) - 180 * full) < 1, `row 181 at ${at(180)}, not ${180 * full}`);
  assertEq(panel.scrollHeight, height, "the list kept its length");
  assertEq(rows[0].childElementCount, 0, "a row left far behind gave its controls back");
  // A far row asked for by id is made at once, at its place.
  panel.scrollTop = 0;
  await frame();
  cueList.focusCue("c150", 0, false);
  assertEq(cueList.focusedId(), "c150", "focused far row");
  const far = rows.findIndex((li) => li.dataset.id === "c150");
  assert(Math.abs(at(far) - far * full) < 1, `row ${far + 1} at ${at(far)}, not ${far * full}`);
  // The field being typed in stays however far the list scrolls from it.
  const top = new Promise((resolve) => panel.addEventListener("scroll", resolve, { once: true }));
  panel.scrollTop = 0;
  await top;
  await frame();
  assertEq(cueList.focusedId(), "c150", "still focused after scrolling away");
  assert(rows[0].querySelector("input.tx"), "the top made again");
  assert(Math.abs(at(far) - far * full) < 1 && Math.abs(at(1) - full) < 1, "rows at their places after giving rows back");
  assertEq(panel.scrollHeight, height, "the list kept its length after giving rows back");
  cueList.follow = true;
});

check("typing in a row of a locked cue track springs back", async () => {
  cueList.focusCue("c121", undefined, false);
  store.commit("edit", (d) => (d.trackLock.cue = true));
  const field = document.querySelector<HTMLInputElement>('#cue-list li[data-id="c121"] input')!;
  const text = field.value;
  inputEvent(field, text + "多", false);
  assertEq(field.value, text, "sprang back");
  assertEq(store.draft.cues.find((c) => c.id === "c121")!.text, text, "draft unchanged");
  store.commit("edit", (d) => (d.trackLock.cue = false));
});

/** fg at opacity a over bg, as the canvas blends them. */
function over(fg: string | [number, number, number], a: number, bg: [number, number, number]): [number, number, number] {
  const f = typeof fg === "string" ? hex(fg) : fg;
  return f.map((v, i) => v * a + bg[i] * (1 - a)) as [number, number, number];
}

const toHex = (c: [number, number, number]) => "#" + c.map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");

/** Pixels of a CSS rectangle bright enough to be label text. */
function lightIn(x0: number, y0: number, x1: number, y1: number): number {
  let n = 0;
  for (let y = Math.ceil(y0); y < y1; y++) for (let x = Math.ceil(x0); x < x1; x++) if (pixel(x, y).every((v) => v > 150)) n++;
  return n;
}

check("a drawn scene: veils, hidden rows, labels and their thresholds, minor ticks, a new scroll", async () => {
  const d = newDraft("画面检查");
  d.materials = [
    { id: "snd", kind: "audio", name: "snd", path: `${fixtureDir}/none.m4a`, size: 1, duration: 60 },
    { id: "vid", kind: "video", name: "vid", path: `${fixtureDir}/none.mp4`, size: 1, duration: 60, width: 320, height: 180, hasAudio: false },
  ];
  const clip = (id: string, materialId: string, volume: number) => ({ id, materialId, start: 0, in: 0, duration: 8, volume, muted: false });
  d.visual = [{ ...clip("v", "vid", 1), scale: 1, x: 0, y: 0 }];
  d.audio = [clip("a", "snd", 1.5)];
  d.texts = [{ id: "t", text: "字", start: 0.5, duration: 1, style: { ...d.subtitleStyle } }];
  // At 128 px/s these blocks are exactly 17 and 18 px wide: 16 and 17 px drawn, one each side
  // of the label threshold.
  d.cues = [
    { id: "k1", start: 1, end: 1 + 17 / 128, text: "一" },
    { id: "k2", start: 2, end: 2 + 18 / 128, text: "二" },
    { id: "k3", start: 3, end: 5, text: "" },
  ];
  d.trackHide.visual = true;
  d.trackHide.text = true;
  d.trackLock.text = true;
  try {
    select(null);
    store.load({ dir: fixtureDir, draft: d }, { discard: true });
    await player.seek(0);
    timeline.pxPerSec = 128;
    timeline.scroll = 0;
    await drawn();
    const lane = hex("#292929");
    const X = (t: number) => timeline.tToX(t);

    // Ruler: step 2 s, minor ticks every 0.2 s (25.6 px), 5.5 px high; majors 10 px. The first
    // minor ticks lie under the label of 0.
    const r = window.devicePixelRatio || 1;
    const tick = Math.round(X(0.8) * r) / r;
    assert(near(pixel(tick, 7), "#404040", 12), `minor tick ${pixel(tick, 7)}`);
    assert(near(pixel(tick, 12), "#262626"), "a minor tick ends at 9.5");
    assert(near(pixel(Math.round(X(2)), 12), "#727272", 12), `major tick ${pixel(Math.round(X(2)), 12)}`);

    // A locked, hidden text row: the block at 0.4 under the veil, hatching here and there.
    const text = rowOf("text");
    const veiled = (base: [number, number, number]) => toHex(over([20, 20, 20], 0.45, base));
    const onBlock = veiled(over("#9d4937", 0.4, lane));
    const onLane = veiled(lane);
    const count = (x0: number, y: number, color: string) => countAlong(y, x0, x0 + 20, color);
    assert(count(X(1.3), text.y + text.h / 2, onBlock) >= 10, `veiled hidden block ${pixel(X(1.3), text.y + text.h / 2)}, want ${onBlock}`);
    assert(count(X(4), text.y + text.h / 2, onLane) >= 10, `veiled lane ${pixel(X(4), text.y + text.h / 2)}, want ${onLane}`);
    const hatch = Array.from({ length: 16 }, (_, k) => pixel(X(4) + k, text.y + text.h / 2)).filter((p) => p[0] > hex(onLane)[0] + 6);
    assert(hatch.length > 0 && hatch.length < 8, `hatching pixels ${hatch.length} of 16`);

    // A hidden visual row at 0.4, not locked.
    const visual = rowOf("visual");
    const faded = toHex(over("#004d52", 0.4, lane));
    assert(near(pixel(X(6), visual.y + visual.h - 5), faded), `hidden clip ${pixel(X(6), visual.y + visual.h - 5)}, want ${faded}`);

    // Labels: none on a block drawn 16 px wide, the cue pill on one of 17 px, "（空）" on an empty cue.
    const cueRow = rowOf("cue");
    const mid = cueRow.y + cueRow.h / 2;
    const pill = toHex(over("#ffffff", 0.1, hex("#9d4937")));
    assert(near(pixel(X(1) + 5, mid), "#9d4937"), `no pill at 16 px: ${pixel(X(1) + 5, mid)}`);
    assert(near(pixel(X(2) + 5, mid), pill, 12), `a pill at 17 px: ${pixel(X(2) + 5, mid)}`);
    const m = document.createElement("canvas").getContext("2d")!;
    m.font = FONT;
    const emptyX = X(3) + 4 + 16.5;
    assert(lightIn(emptyX + 1, mid - 5, emptyX + m.measureText("（空）").width + 4, mid + 5) > 10, "（空） on an empty cue");
    assert(near(pixel(X(4.5), cueRow.y + 2), "#9d4937"), "the empty cue's block");

    // The audio clip's labels: name, length, then the volume as a percentage.
    const audio = rowOf("audio");
    const widths = ["snd", formatTime(8), "150%"].map((t) => m.measureText(t).width + 5);
    const volX = X(0) + 4 + widths[0] + 2.5 + widths[1] + 2.5;
    assert(lightIn(volX + 1, audio.y + 4, volX + widths[2] - 1, audio.y + 14) > 10, "150% label");
    const lineY = audio.y + audio.h - 21.75;
    const volLine = toHex(over("#ffffff", 0.28, hex("#0f3058")));
    assert([-1, 0, 1].some((dy) => near(pixel(X(7), lineY + dy), volLine, 8)), `volume line ${pixel(X(7), lineY)}, want ${volLine}`);

    // Scrolling alone must repaint the static layer: the empty cue now starts at the lane's left.
    // A second frame of the same view first, so the layer holds it, as while playing.
    await drawn();
    timeline.scroll = 2.5;
    await drawn();
    assert(near(pixel(X(3.5), cueRow.y + 2), "#9d4937"), `the cue after scrolling ${pixel(X(3.5), cueRow.y + 2)}`);
    assert(near(pixel(X(5.5), cueRow.y + 2), "#292929"), `the lane after the cue ${pixel(X(5.5), cueRow.y + 2)}`);
  } finally {
    // The checks after this one work on the first draft.
    store.load({ dir: fixtureDir, draft: buildDraft() }, { discard: true });
    timeline.reset();
    await drawn();
  }
});

check("the cover box shows the new cover once it has loaded, not the one before it", async () => {
  const picture = (color: string) => {
    const c = document.createElement("canvas");
    c.width = 64;
    c.height = 64;
    const ctx = c.getContext("2d")!;
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, 64, 64);
    return c.toDataURL("image/png");
  };
  const row = rowOf("visual");
  const x = COVER.x + COVER.size / 2;
  // Below the pencil, inside the box.
  const y = row.y + (row.h - COVER.size) / 2 + COVER.size - 8;
  /** The box's pixel once a frame shows the wanted channel well above the other two (the veil darkens it). */
  const strong = (px: [number, number, number], ch: number) => px[ch] > 100 && px.every((v, i) => i === ch || v < 40);
  const shows = async (ch: number) => {
    let seen = pixel(x, y);
    for (let i = 0; i < 100 && !strong(seen, ch); i++) {
      await drawn();
      seen = pixel(x, y);
    }
    return seen;
  };
  try {
    timeline.setCover(picture("#ff0000"));
    // Drawn several times: the unchanged view then comes from the cached layer.
    const red = await shows(0);
    assert(strong(red, 0), `first cover: ${red}`);
    await drawn();
    await drawn();
    timeline.setCover(picture("#0000ff"));
    // Frames drawn while the new picture decodes (it cannot settle inside this synchronous
    // code) still show the old one; the cached layers they leave must not outlive the load.
    timeline.draw();
    timeline.draw();
    assert(strong(pixel(x, y), 0), `the cover box while the new cover loads: ${pixel(x, y)}`);
    const blue = await shows(2);
    assert(strong(blue, 2), `the cover box after a new cover: ${blue}`);
  } finally {
    timeline.setCover(null);
    await drawn();
  }
});

check("the stage's selection frame stays inside the canvas at the frame's edges", async () => {
  const W = 320;
  const H = 180;
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const ctx = c.getContext("2d")!;
  /** The most bright pixels in one line of the canvas near its bottom or right edge. */
  const edge = (x: number, y: number, side: "bottom" | "right") => {
    const d = newDraft("选框");
    d.texts = [{ id: "t", text: "边上的字", start: 0, duration: 5, style: { ...d.subtitleStyle, x, y } }];
    ctx.clearRect(0, 0, W, H);
    drawSelectionFrame(ctx, d, { kind: "text", id: "t" }, W, H, 1);
    const img = ctx.getImageData(0, 0, W, H).data;
    const bright = (px: number, py: number) => img[(py * W + px) * 4 + 3] > 150 && img[(py * W + px) * 4] > 200;
    const line = (k: number) =>
      side === "bottom"
        ? Array.from({ length: W }, (_, px) => bright(px, H - 1 - k)).filter(Boolean).length
        : Array.from({ length: H }, (_, py) => bright(W - 1 - k, py)).filter(Boolean).length;
    return Math.max(...Array.from({ length: 10 }, (_, k) => line(k)));
  };
  const bottom = edge(0, -1, "bottom");
  const right = edge(1, 0, "right");
  assert(bottom > 40, `frame's bottom edge inside: ${bottom} px`);
  assert(right > 20, `frame's right edge inside: ${right} px`);
});

check("tablet layout: the playhead stands in the middle, cues in their tablet colour, handles on the selection", async () => {
  timeline.setIpadMode();
  timeline.zoomForProofread();
  await player.seek(100);
  select({ kind: "cue", id: "c66" }); // 99 .. 100.2
  await drawn();
  const w = canvas().parentElement!.clientWidth;
  assertEq(timeline.headerW, 0, "no header column");
  assertEq(timeline.rows.map((r) => r.kind), ["cue", "audio"], "rows");
  assert(Math.abs(timeline.tToX(100) - w / 2) < 1e-6, "playhead time at the middle");
  const cueRow = rowOf("cue");
  assertEq(cueRow.h, 56, "cue row height");
  assert(near(pixel(w / 2, cueRow.y + cueRow.h + 2), "#ffffff", 30), "centre playhead");
  const next = store.draft.cues[67]; // 100.5 .. 101.7
  assert(near(pixel(timeline.tToX(next.start + 0.5), cueRow.y + 40), "#ad6f39"), `tablet cue ${pixel(timeline.tToX(next.start + 0.5), cueRow.y + 40)}`);
  const xs = timeline.tToX(99);
  assert(near(pixel(xs - 4, cueRow.y + 4), "#ffffff", 30), "start handle");
  assert(near(pixel(xs - 8, cueRow.y + cueRow.h / 2), "#b5b5b5", 30), "grip");
  if (hold > 0) {
    console.log("E2E holding tablet");
    await settle(hold);
  }
});

void withTimeout(run(), 170000, "timeline page");
