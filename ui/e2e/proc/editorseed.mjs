// Seeds a data folder with a draft for the editor checks: node editorseed.mjs DATA_DIR [locked]
// The draft holds a 30 s video with sound, a picture and a sound, and three cues (甲乙 1–3 s,
// 乙丙 4–6 s, 丙 7–9 s); with "locked" its cue track is locked.
import { mkdirSync, writeFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { clipAndStill, ff, seedFolders } from "./seedkit.mjs";

const [data, variant = ""] = process.argv.slice(2);
const { root, media } = seedFolders(data);
const { video, still } = clipAndStill(media);
const sound = join(media, "sound.m4a");
ff("-f", "lavfi", "-i", "sine=frequency=330:duration=10", "-c:a", "aac", sound);

// The locked draft is the older one: the plain draft is the first row of the home list.
const now = Date.now() - (variant === "locked" ? 60_000 : 0);
const id = variant === "locked" ? "seeded-locked" : "seeded";
const size = (p) => statSync(p).size;
const doc = {
  schema: 1,
  id,
  name: variant === "locked" ? "锁住的草稿" : "海边<b>日出</b>",
  createdAt: now,
  updatedAt: now,
  ratio: "16:9",
  materials: [
    { id: "v", kind: "video", name: "clip.mp4", path: video, size: size(video), duration: 30, width: 320, height: 180, hasAudio: true },
    { id: "p", kind: "image", name: "still.png", path: still, size: size(still), duration: 0, width: 640, height: 360 },
    { id: "s", kind: "audio", name: "sound.m4a", path: sound, size: size(sound), duration: 10 },
  ],
  visual: [{ id: "c1", materialId: "v", start: 0, in: 0, duration: 30, volume: 1, muted: false, scale: 1, x: 0, y: 0 }],
  audio: [{ id: "a1", materialId: "s", start: 0, in: 0, duration: 10, volume: 1, muted: false }],
  texts: [],
  cues: [
    { id: "q1", start: 1, end: 3, text: "甲乙" },
    { id: "q2", start: 4, end: 6, text: "乙丙" },
    { id: "q3", start: 7, end: 9, text: "丙" },
  ],
  trackLock: { text: false, cue: variant === "locked", visual: false, audio: false },
};
mkdirSync(join(root, id), { recursive: true });
writeFileSync(join(root, id, "draft.json"), JSON.stringify(doc));
console.log(join(root, id));
