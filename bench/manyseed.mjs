// The many-file drafts of bench/manyfiles.sh and bench/manyexport.sh: distinct short videos (0.5 s,
// 640×360, with sound, as a trip's phone clips), made once in bench/.media/many, and drafts of N of
// them, each file its own clip, one after another.
//   node bench/manyseed.mjs media              makes the files (500) unless they are there
//   node bench/manyseed.mjs DATA_DIR N [old]   a draft "many-N" in DATA_DIR's drafts folder; "old":
//                                              as drafts made before the import kept pictureStart
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";

export const FILES = 500;
export const LENGTH = 0.5;
const media = join(dirname(fileURLToPath(import.meta.url)), ".media", "many");

function makeMedia() {
  if (existsSync(media) && readdirSync(media).filter((f) => f.endsWith(".mp4")).length >= FILES) return;
  const tmp = media + ".tmp";
  rmSync(tmp, { recursive: true, force: true });
  mkdirSync(tmp, { recursive: true });
  // One source cut into pieces: each file its own picture and sound, a key frame at its start.
  const total = FILES * LENGTH;
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=size=640x360:rate=30:duration=${total}`,
    "-f", "lavfi", "-i", `sine=frequency=440:beep_factor=4:duration=${total}:sample_rate=48000`,
    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-force_key_frames", `expr:gte(t,n_forced*${LENGTH})`,
    "-c:a", "aac", "-f", "segment", "-segment_time", String(LENGTH), "-reset_timestamps", "1",
    join(tmp, "clip-%03d.mp4"),
  ]);
  mkdirSync(dirname(media), { recursive: true });
  rmSync(media, { recursive: true, force: true });
  renameSync(tmp, media);
}

function seed(data, n, old) {
  const files = readdirSync(media).filter((f) => f.endsWith(".mp4")).sort().slice(0, n);
  if (files.length < n) throw new Error(`only ${files.length} files in ${media}`);
  const id = `many-${n}${old ? "-old" : ""}`;
  const dir = join(data, "com.velunmira.cut", "drafts", id);
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  const materials = files.map((f, i) => {
    const path = join(media, f);
    const m = { id: `m${i}`, kind: "video", name: f, path, size: statSync(path).size, duration: LENGTH, width: 640, height: 360, hasAudio: true };
    return old ? m : { ...m, pictureStart: 0 };
  });
  const visual = files.map((_, i) => ({ id: `c${i}`, materialId: `m${i}`, start: i * LENGTH, in: 0, duration: LENGTH, volume: 1, muted: false, scale: 1, x: 0, y: 0 }));
  const cues = Array.from({ length: Math.ceil(n / 4) }, (_, i) => ({ id: `q${i}`, start: i * 2, end: i * 2 + 1.5, text: `第${i + 1}段 海边的日出` }));
  const doc = { schema: 1, id, name: `${n} 个文件${old ? "（旧）" : ""}`, createdAt: now, updatedAt: now, ratio: "16:9", materials, visual, audio: [], texts: [], cues };
  writeFileSync(join(dir, "draft.json"), JSON.stringify(doc));
  return dir;
}

const [first, n, variant] = process.argv.slice(2);
makeMedia();
if (first !== "media") console.log(seed(first, Number(n), variant === "old"));
