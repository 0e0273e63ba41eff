// Seeds a data folder with a draft for the editor checks: node editorseed.mjs DATA_DIR [VARIANT]
// The draft holds a 30 s video with sound, a picture and a sound, and three cues (甲乙 1–3 s,
// 乙丙 4–6 s, 丙 7–9 s). With "locked" its cue track is locked; "many" (素材很多, the oldest)
// holds 60 materials: those three, 55 pictures with long names, and a video and a sound whose
// files are gone, each with a clip (the sound's waveform file still there).
import { mkdirSync, writeFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { clipAndStill, ff, seedFolders } from "./seedkit.mjs";

const [data, variant = ""] = process.argv.slice(2);
const { root, media } = seedFolders(data);
const { video, still } = clipAndStill(media);
const sound = join(media, "sound.m4a");
ff("-f", "lavfi", "-i", "sine=frequency=330:duration=10", "-c:a", "aac", sound);

// The plain draft is the newest: the first row of the home list.
const now = Date.now() - ({ locked: 60_000, many: 120_000 }[variant] ?? 0);
const id = variant ? `seeded-${variant}` : "seeded";
const size = (p) => statSync(p).size;
const doc = {
  schema: 1,
  id,
  name: { locked: "锁住的草稿", many: "素材很多" }[variant] ?? "海边<b>日出</b>",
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
if (variant === "many") {
  ff("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1", "-frames:v", "55", join(media, "pic-%02d.png"));
  for (let i = 1; i <= 55; i++) {
    const p = join(media, `pic-${String(i).padStart(2, "0")}.png`);
    const name = `第${i}张 海边日出 延时摄影 原始素材 第二机位 ${i}.png`;
    doc.materials.push({ id: `p${i}`, kind: "image", name, path: p, size: size(p), duration: 0, width: 320, height: 180 });
  }
  doc.materials.push({ id: "gone-v", kind: "video", name: "讲课录像（网盘下载）.mp4", path: join(media, "gone.mp4"), size: 123456789, duration: 12, width: 320, height: 180, hasAudio: true });
  doc.materials.push({ id: "gone-a", kind: "audio", name: "旁白.m4a", path: join(media, "gone.m4a"), size: 2345678, duration: 8 });
  doc.visual.push({ id: "c2", materialId: "gone-v", start: 30, in: 0, duration: 12, volume: 1, muted: false, scale: 1, x: 0, y: 0 });
  doc.audio.push({ id: "a2", materialId: "gone-a", start: 10, in: 0, duration: 8, volume: 1, muted: false });
}
mkdirSync(join(root, id), { recursive: true });
if (variant === "many") {
  mkdirSync(join(root, id, "waveform"));
  writeFileSync(join(root, id, "waveform", "gone-a.bin"), Buffer.alloc(800, 200));
}
writeFileSync(join(root, id, "draft.json"), JSON.stringify(doc));
console.log(join(root, id));
