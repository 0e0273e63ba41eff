// Seeds the cloud download walk: node clouddownseed.mjs ORIGIN DATA > ids.json
// One user signed in in DATA. In the private space: three works whose local copies (downloaded,
// in step) have covers of 1920×1080, 1080×1920 and 45×470 pixels, and, newest, the work the walk
// downloads, with no local copy yet. Its document was saved an hour ago.
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { call, ff } from "./seedkit.mjs";

const [origin, data] = process.argv.slice(2);
const api = `${origin}/api/cut`;

const u = await call("POST", `${origin}/_standin/users`, { nickname: "校对员", phone: "13800000011" });
const app = join(data, "com.velunmira.cut");
mkdirSync(join(app, "drafts"), { recursive: true });
writeFileSync(join(app, "auth.json"), u.login);
chmodSync(join(app, "auth.json"), 0o600);
const spaceId = typeof u.spaces[0] === "string" ? u.spaces[0] : u.spaces[0].id;
const t = Date.now() - 3_600_000;

async function commit(doc) {
  const w = await call("POST", `${api}/spaces/${spaceId}/works`, { name: doc.name, folderId: null }, u.token);
  await call("POST", `${api}/spaces/${spaceId}/works/${w.id}/versions`, { baseVersion: 0, draft: doc, media: [] }, u.token);
  return w.id;
}

for (const [name, w, h] of [["横封面", 1920, 1080], ["竖封面", 1080, 1920], ["细条封面", 45, 470]]) {
  const doc = { schema: 1, name, createdAt: t, updatedAt: t, cover: { source: "frame", time: 0 } };
  const workId = await commit(doc);
  const id = `cover${w}x${h}`;
  const dir = join(app, "drafts", id);
  mkdirSync(dir, { recursive: true });
  // The test source makes even sizes only: one pixel more, then scaled to the size.
  ff("-f", "lavfi", "-i", `testsrc2=size=${w + (w % 2)}x${h + (h % 2)}`, "-vf", `scale=${w}:${h}`, "-frames:v", "1", join(dir, "cover.png"));
  const text = JSON.stringify({ ...doc, id });
  writeFileSync(join(dir, "draft.json"), text);
  const draftMd5 = createHash("md5").update(readFileSync(join(dir, "draft.json"))).digest("hex");
  writeFileSync(join(dir, "cloud.json"), JSON.stringify({ spaceId, workId, version: 1, syncedAt: t, folderId: null, draftMd5 }));
}
const workId = await commit({ schema: 1, name: "校对稿", createdAt: t, updatedAt: t, cues: [{ id: "q1", start: 0, end: 2, text: "云端原文" }] });
console.log(JSON.stringify({ spaceId, workId }));
