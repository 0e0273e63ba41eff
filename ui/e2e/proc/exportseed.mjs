// Seeds a data folder for the export checks: node exportseed.mjs DATA_DIR
// "短片" (newest, first row): an 8 s video with sound, cues 甲乙 1–3 s and 丙 5–6 s; its video is
// DATA_DIR/media/短片/短片.mp4, the very path of an export named 短片 into DATA_DIR/media.
// "长片" (second row): a 150 s video for cancelling and quitting mid-run (long enough that a
// quiet machine is still exporting it when the quit comes).
import { mkdirSync, writeFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";

const [data] = process.argv.slice(2);
const root = join(data, "com.velunmira.cut", "drafts");
const media = join(data, "media");
mkdirSync(media, { recursive: true });
const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
const make = (name, seconds) => {
  const path = join(media, name);
  mkdirSync(join(path, ".."), { recursive: true });
  ff("-f", "lavfi", "-i", `testsrc=size=320x180:rate=25:duration=${seconds}`, "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path);
  return path;
};
const seed = (id, name, path, seconds, age, cues) => {
  const now = Date.now() - age;
  const doc = {
    schema: 1, id, name, createdAt: now, updatedAt: now, ratio: "16:9",
    materials: [{ id: "v", kind: "video", name: "clip.mp4", path, size: statSync(path).size, duration: seconds, width: 320, height: 180, hasAudio: true }],
    visual: [{ id: "c1", materialId: "v", start: 0, in: 0, duration: seconds, volume: 1, muted: false, scale: 1, x: 0, y: 0 }],
    audio: [], texts: [], cues,
    trackLock: { text: false, cue: false, visual: false, audio: false },
  };
  mkdirSync(join(root, id), { recursive: true });
  writeFileSync(join(root, id, "draft.json"), JSON.stringify(doc));
};
seed("short", "短片", make("短片/短片.mp4", 8), 8, 0, [
  { id: "q1", start: 1, end: 3, text: "甲乙" },
  { id: "q2", start: 5, end: 6, text: "丙" },
]);
seed("long", "长片", make("long.mp4", 150), 150, 60_000, [{ id: "q1", start: 1, end: 30, text: "长" }]);
console.log(root);
