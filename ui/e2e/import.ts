// Media import against the real host: ffprobe's answers become materials, and the import makes
// waveform files in the background for exactly the materials that carry sound.
import { invoke } from "../shell/bridge";
import type { Material } from "../model/types";
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import { importMaterials, placeMaterial, probeMaterial } from "../edits/importer";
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
  { file: "voice.mp4", kind: "video", duration: 2.5, hasAudio: true },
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
  assertEq(await rejection(probeMaterial(at("gone.wav"))), "文件不存在：" + at("gone.wav"));
  // The real ffprobe's refusal becomes the file's name and a plain reason.
  assertEq(
    await rejection(probeMaterial(at("broken.mp4"))),
    "「broken.mp4」读不了：它不是视频、声音或图片文件，或者文件已损坏",
  );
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
