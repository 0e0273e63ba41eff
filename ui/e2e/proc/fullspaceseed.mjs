// Seeds the full-disk walk of an export and a download: node fullspaceseed.mjs ORIGIN DATA MEDIA
// One user signed in in DATA. In the private space the work 长录音 with one sound file of about
// 16 MiB (more than the small data folder holds). In DATA the draft 课 (a 4 s video from MEDIA,
// one cue, a picture of MEDIA as cover shown at the video's start), exporting a video, an MP3
// and an SRT into MEDIA/out, where an earlier export of the same name left its four files.
import { createHash } from "node:crypto";
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, ff } from "./seedkit.mjs";

const [origin, data, media] = process.argv.slice(2);
const api = `${origin}/api/cut`;
const app = join(data, "com.velunmira.cut");
mkdirSync(join(app, "drafts"), { recursive: true });
mkdirSync(media, { recursive: true });

const u = await call("POST", `${origin}/_standin/users`, { nickname: "录音员", phone: "13800000012" });
writeFileSync(join(app, "auth.json"), u.login);
chmodSync(join(app, "auth.json"), 0o600);
const spaceId = typeof u.spaces[0] === "string" ? u.spaces[0] : u.spaces[0].id;

// The cloud work: about 16.8 MB of sound.
const big = join(media, "长录音.wav");
ff("-f", "lavfi", "-i", "sine=frequency=330:duration=95", "-ac", "2", "-ar", "44100", big);
const bytes = readFileSync(big);
const md5 = createHash("md5").update(bytes).digest("hex");
const t = Date.now() - 3_600_000;
const w = await call("POST", `${api}/spaces/${spaceId}/works`, { name: "长录音", folderId: null }, u.token);
const plan = await call("POST", `${api}/spaces/${spaceId}/works/${w.id}/uploads`, { files: [{ md5, ext: "wav", size: bytes.length }] }, u.token);
const slot = plan.files[0];
const put = await fetch(slot.url, { method: "PUT", headers: slot.headers ?? {}, body: bytes });
if (put.status !== 200) throw new Error(`upload of the sound: ${put.status} ${await put.text()}`);
const doc = {
  schema: 1, name: "长录音", createdAt: t, updatedAt: t,
  materials: [{ id: "m1", kind: "audio", name: "长录音.wav", path: "", size: bytes.length, duration: 95, md5 }],
  audio: [{ id: "a1", materialId: "m1", start: 0, in: 0, duration: 95, volume: 1, muted: false }],
};
await call("POST", `${api}/spaces/${spaceId}/works/${w.id}/versions`, { baseVersion: 0, draft: doc, media: [slot.name] }, u.token);

// The draft to export, and what an earlier export of it left.
const video = join(media, "v.mp4");
ff("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=4", "-f", "lavfi", "-i", "sine=duration=4",
  "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video);
const cover = join(media, "封面图.png");
ff("-f", "lavfi", "-i", "color=c=blue:size=320x180", "-frames:v", "1", cover);
const out = join(media, "out");
const older = join(out, "课");
mkdirSync(older, { recursive: true });
ff("-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", join(older, "课.mp4"));
ff("-f", "lavfi", "-i", "color=c=red:size=160x90", "-frames:v", "1", join(older, "课-封面.jpg"));
ff("-f", "lavfi", "-i", "sine=duration=1", join(older, "课.mp3"));
writeFileSync(join(older, "课.srt"), "1\n00:00:00,500 --> 00:00:01,500\n旧的字幕\n");
const now = Date.now();
const draft = {
  schema: 1, id: "lesson", name: "课", createdAt: now, updatedAt: now, ratio: "16:9",
  materials: [{ id: "v", kind: "video", name: "v.mp4", path: video, size: statSync(video).size, duration: 4, width: 320, height: 180, hasAudio: true }],
  visual: [{ id: "c1", materialId: "v", start: 0, in: 0, duration: 4, volume: 1, muted: false, scale: 1, x: 0, y: 0 }],
  audio: [], texts: [],
  cues: [{ id: "q1", start: 1, end: 2, text: "第一句" }],
  cover: { source: "image", path: cover },
  coverIntro: true,
  export: { video: true, res: 480, format: "mp4", audio: true, audioFormat: "mp3", subtitles: true, subtitleFormat: "srt", lastDir: out },
  trackLock: { text: false, cue: false, visual: false, audio: false },
};
mkdirSync(join(app, "drafts", "lesson"), { recursive: true });
writeFileSync(join(app, "drafts", "lesson", "draft.json"), JSON.stringify(draft));
console.log(JSON.stringify({ spaceId, workId: w.id, size: bytes.length }));
