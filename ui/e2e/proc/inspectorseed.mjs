// Seeds a data folder with a draft for the inspector checks: node inspectorseed.mjs DATA_DIR
// A 30 s video then a picture on the visual track, and cues of which the first reads <b>x</b>
// (shown from 1 to 3 s); the subtitle style is absent, so the draft opens with the default one.
import { mkdirSync, writeFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { clipAndStill, seedFolders } from "./seedkit.mjs";

const [data] = process.argv.slice(2);
const { root, media } = seedFolders(data);
const { video, still } = clipAndStill(media);

const now = Date.now();
const size = (p) => statSync(p).size;
const doc = {
  schema: 1,
  id: "insp",
  name: "样式",
  createdAt: now,
  updatedAt: now,
  ratio: "16:9",
  materials: [
    { id: "v", kind: "video", name: "clip.mp4", path: video, size: size(video), duration: 30, width: 320, height: 180, hasAudio: true },
    { id: "p", kind: "image", name: "still.png", path: still, size: size(still), duration: 0, width: 640, height: 360 },
  ],
  visual: [
    { id: "c1", materialId: "v", start: 0, in: 0, duration: 30, volume: 1, muted: false, scale: 1, x: 0, y: 0 },
    { id: "c2", materialId: "p", start: 30, in: 0, duration: 5, volume: 1, muted: false, scale: 1, x: 0, y: 0 },
  ],
  audio: [],
  texts: [],
  cues: [
    { id: "q1", start: 1, end: 3, text: "<b>x</b>" },
    { id: "q2", start: 4, end: 6, text: "乙丙" },
  ],
};
mkdirSync(join(root, "insp"), { recursive: true });
writeFileSync(join(root, "insp", "draft.json"), JSON.stringify(doc));
console.log(join(root, "insp", "draft.json"));
