// Media import against the real host: ffprobe's answers become materials, and the import makes
// waveform files in the background for exactly the materials that carry sound.
import { invoke, invokeBytes, localFileUrl } from "../shell/bridge";
import type { Material } from "../model/types";
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import { importMaterials, placeMaterial, probeMaterial } from "../edits/importer";
import { buildExportJob } from "../export/job";
import { exportVideo, runFfmpeg } from "../export/pipeline";
import { clip, draftWith } from "../export/testkit";
import { assert, assertEq, check, fixtureDir, rejection, run, withTimeout } from "./harness";

const at = (name: string) => `${fixtureDir}/${name}`;
const size = async (path: string) => (await invoke<{ exists: boolean; size: number }>("file_info", { path })).size;
const near = (a: number | undefined, b: number, what: string, tol = 0.05) =>
  assert(a !== undefined && Math.abs(a - b) <= tol, `${what}: expected about ${b}, got ${a}`);

/** Commands the page sent to the host, in order. */
const sent: string[] = [];
const realFetch = window.fetch.bind(window);
window.fetch = (input, init) => {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  if (url.startsWith("ipc://localhost/")) {
    const name = decodeURIComponent(url.slice("ipc://localhost/".length));
    sent.push(`${name} ${typeof init?.body === "string" ? init.body : ""}`);
  }
  return realFetch(input, init);
};

const cases: { file: string; kind: string; duration: number; width?: number; height?: number; hasAudio?: boolean }[] = [
  { file: "turned 竖屏.mp4", kind: "video", duration: 2, width: 240, height: 320, hasAudio: false },
  // ffprobe counts the MP3 encoder's delay and padding frames into the duration.
  { file: "cover.mp3", kind: "audio", duration: 3.03 },
  // Sound saved as .mp4 has no picture to show: it is sound.
  { file: "voice.mp4", kind: "audio", duration: 2.5 },
  // 1440×1080 stored with pixels 4:3 wide: shown 16:9.
  { file: "wide.mp4", kind: "video", duration: 2, width: 1920, height: 1080, hasAudio: false },
  { file: "still.png", kind: "image", duration: 0, width: 200, height: 100 },
  { file: "tone.wav", kind: "audio", duration: 1.5 },
  { file: "talk.mov", kind: "video", duration: 2, width: 160, height: 120, hasAudio: true },
];

for (const c of cases) {
  check(`probe: ${c.file}`, async () => {
    const m = await probeMaterial(at(c.file));
    assertEq(m.kind, c.kind, "kind");
    assertEq(m.name, c.file, "name");
    assertEq(m.path, at(c.file), "path");
    assertEq(m.size, await size(at(c.file)), "size");
    near(m.duration, c.duration, "duration");
    assertEq([m.width, m.height, m.hasAudio], [c.width, c.height, c.hasAudio], "width, height, hasAudio");
    const keys = Object.keys(m);
    assertEq(keys.slice(0, 6), ["id", "kind", "name", "path", "size", "duration"], "leading keys");
    if (c.kind === "audio") assertEq(keys.length, 6, "audio keys");
  });
}

check("probe refuses what it cannot read", async () => {
  assertEq(await rejection(probeMaterial(at("notes.txt"))), "不支持的文件：notes.txt");
  assertEq(await rejection(probeMaterial(at("gone.wav"))), "文件不存在：gone.wav");
  // The real ffprobe's refusal becomes the file's name and a plain reason.
  assertEq(
    await rejection(probeMaterial(at("broken.mp4"))),
    "「broken.mp4」读不了：它不是视频、声音或图片文件，或者文件已损坏",
  );
});

// The test photo: white mark at its stored top-left, left half red, right half blue, 400×200.
// Upright, its four corners (top-left, top-right, bottom-left, bottom-right) read as below for
// each EXIF orientation 1 to 8.
const uprightCorners = ["WBRB", "BWBR", "BRBW", "RBWB", "WRBB", "RWBB", "BBRW", "BBWR"];

/** The colours at the four corners, 6 % in from the edges, of an RGB picture. */
function corners(rgb: Uint8Array | Uint8ClampedArray, w: number, h: number, stride = 3): string {
  const name = (x: number, y: number) => {
    const i = (Math.round(y) * w + Math.round(x)) * stride;
    const [r, g, b] = [rgb[i], rgb[i + 1], rgb[i + 2]];
    return r > 180 && g > 180 && b > 180 ? "W" : r > 150 && g < 100 && b < 100 ? "R" : b > 150 && r < 100 && g < 100 ? "B" : "?";
  };
  const [x0, x1, y0, y1] = [w * 0.06, w * 0.94, h * 0.06, h * 0.94];
  return name(x0, y0) + name(x1, y0) + name(x0, y1) + name(x1, y1);
}

for (let o = 1; o <= 8; o++) {
  check(`photo with EXIF orientation ${o}: upright in its material and in the web view`, async () => {
    const path = at(`photo-o${o}.jpg`);
    const m = await probeMaterial(path);
    const [w, h] = o >= 5 ? [200, 400] : [400, 200];
    assertEq([m.kind, m.width, m.height, m.orientation], ["image", w, h, o === 1 ? undefined : o], "kind, width, height, orientation");
    // The stage shows the file through an <img> of the web view.
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.style.imageOrientation = "from-image";
    img.src = localFileUrl(path);
    await withTimeout(img.decode(), 10000, "picture load");
    assertEq([img.naturalWidth, img.naturalHeight], [w, h], "web view's size");
    const c = document.createElement("canvas");
    [c.width, c.height] = [w, h];
    const ctx = c.getContext("2d")!;
    ctx.drawImage(img, 0, 0, w, h);
    assertEq(corners(ctx.getImageData(0, 0, w, h).data, w, h, 4), uprightCorners[o - 1], "web view's picture");
  });
}

check("a photo's pixel density changes neither its size nor how the web view shows it", async () => {
  const path = at("dense.jpg");
  const m = await probeMaterial(path);
  assertEq([m.width, m.height], [400, 200], "material");
  const img = new Image();
  img.src = localFileUrl(path);
  await withTimeout(img.decode(), 10000, "picture load");
  assertEq([img.naturalWidth, img.naturalHeight], [400, 200], "web view's size");
});

check("an export shows each photo upright in its own box", async () => {
  // 640×360; each photo 1 s, in turn.
  const photos = [1, 2, 3, 4, 5, 6, 7, 8].map((o) => probeMaterial(at(`photo-o${o}.jpg`)));
  const mats = await Promise.all(photos);
  const d = draftWith({ materials: mats, visual: mats.map((m, k) => clip(m, k, 1, { scale: 1, x: 0, y: 0 })) });
  d.export.res = 360;
  const out = at("photos.mp4");
  const r = await exportVideo(buildExportJob(d, out), undefined, { cancelled: false });
  assertEq(r.code, 0, `export exit code (${r.stderrTail})`);
  const got: string[] = [];
  for (let o = 1; o <= 8; o++) {
    const raw = at(`frame-o${o}.rgb`);
    const f = await runFfmpeg(["-hide_banner", "-y", "-ss", String(o - 0.5), "-i", out, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw]);
    assertEq(f.code, 0, `frame ${o}: ${f.stderr_tail}`);
    const frame = new Uint8Array(await invokeBytes("read_file", { path: raw }));
    assertEq(frame.length, 640 * 360 * 3, "frame bytes");
    // The box: the whole height, centred, half as wide as high (portrait) or twice (landscape).
    const [w, h] = o >= 5 ? [180, 360] : [640, 320];
    const [x, y] = [(640 - w) / 2, (360 - h) / 2];
    const box = new Uint8Array(w * h * 3);
    for (let row = 0; row < h; row++) box.set(frame.subarray(((y + row) * 640 + x) * 3, ((y + row) * 640 + x + w) * 3), row * w * 3);
    // Outside the box the canvas is black.
    const outside = o >= 5 ? frame.subarray((180 * 640 + 40) * 3, (180 * 640 + 40) * 3 + 3) : frame.subarray((4 * 640 + 320) * 3, (4 * 640 + 320) * 3 + 3);
    got.push(`${o}:${corners(box, w, h)}:${Math.max(...outside) < 40 ? "black" : "picture"}`);
  }
  assertEq(got, uprightCorners.map((c, k) => `${k + 1}:${c}:black`), "corners of each photo's box");
});

check("import: materials in order, waveforms only for sound, one file of 100 bytes a second", async () => {
  const dir = at("draft");
  store.load({ dir, draft: newDraft("导入") });
  const files = cases.map((c) => c.file);
  const sound = ["cover.mp3", "voice.mp4", "tone.wav", "talk.mov"];
  const waved: string[] = [];
  let allWaved = () => {};
  const done = new Promise<void>((resolve) => (allWaved = resolve));
  const first = sent.length;
  const res = await importMaterials([...files.map(at), at("notes.txt"), at("broken.mp4")], (id) => {
    waved.push(id);
    if (waved.length === sound.length) allWaved();
  });
  assertEq(res.added.map((m) => m.name), files, "added");
  assertEq(res.errors.length, 2, "errors");
  assertEq(res.errors[0], "不支持的文件：notes.txt", "unsupported");
  assertEq(store.draft.materials.map((m) => m.name), files, "draft materials");
  await withTimeout(done, 30000, "waveforms");
  const byName = new Map<string, Material>(store.draft.materials.map((m) => [m.name, m]));
  const started = sent.slice(first).filter((s) => s.startsWith("waveform "));
  assertEq(started.length, sound.length, "waveform runs");
  for (const name of sound) {
    const m = byName.get(name)!;
    assert(started.some((s) => s.includes(JSON.stringify(m.path))), `no waveform run for ${name}`);
    assert(waved.includes(m.id), `no callback for ${name}`);
    const bytes = await size(store.waveformPath(m.id));
    // For the MP3 the sound itself is 3 s; its probed duration holds the encoder's padding.
    const seconds = name === "cover.mp3" ? 3 : m.duration;
    assert(Math.abs(bytes - seconds * 100) <= 1, `${name}: ${bytes} bytes for ${seconds} s`);
  }
  for (const name of ["turned 竖屏.mp4", "still.png"]) {
    const wave = await invoke<{ exists: boolean }>("file_info", { path: store.waveformPath(byName.get(name)!.id) });
    assertEq(wave.exists, false, `${name} waveform`);
  }
});

check("import again reuses the materials and places them by their probed facts", async () => {
  const before = store.undoStack.length;
  const res = await importMaterials([at("tone.wav"), at("turned 竖屏.mp4")]);
  assertEq(res.errors, [], "errors");
  assertEq(store.undoStack.length, before, "no commit");
  const sound = placeMaterial(res.added[0])!;
  const picture = placeMaterial(res.added[1], 0)!;
  assertEq([sound.kind, picture.kind], ["audio", "visual"], "tracks");
  const clip = store.draft.visual.find((c) => c.id === picture.id)!;
  assertEq([clip.start, clip.duration, clip.muted], [0, res.added[1].duration, true], "visual clip");
});

void run();
