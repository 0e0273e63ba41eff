// Shared by the draft seeds: the drafts and media folders of a data folder, and the media the
// editor checks use (a 30 s 320×180 video with a 440 Hz tone, a 640×360 picture).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";

export const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

/** The drafts folder and the (created) media folder under DATA_DIR. */
export function seedFolders(data) {
  const root = join(data, "com.velunmira.cut", "drafts");
  const media = join(data, "media");
  mkdirSync(media, { recursive: true });
  return { root, media };
}

/** Makes media/clip.mp4 and media/still.png. */
export function clipAndStill(media) {
  const video = join(media, "clip.mp4");
  const still = join(media, "still.png");
  ff("-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=30", "-f", "lavfi", "-i", "sine=frequency=440:duration=30",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video);
  ff("-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", still);
  return { video, still };
}

// The stand-in's service called as the client would, for the cloud checks' seeds.
export async function call(method, url, body, token) {
  const r = await fetch(url, {
    method,
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(`${method} ${url}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
}
