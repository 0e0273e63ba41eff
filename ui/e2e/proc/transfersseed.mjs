// Seeds the transfers walk: node transfersseed.mjs ORIGIN DATA > ids.json
// One user signed in in DATA, with its private space empty, and two local drafts whose audio
// files (random bytes, named .mp3: an upload does not read them) take seconds to send through a
// slowed stand-in: "上传稿" (4 MB) and "第二稿" (3 MB).
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { call } from "./seedkit.mjs";

const [origin, data] = process.argv.slice(2);
const u = await call("POST", `${origin}/_standin/users`, { nickname: "传输员", phone: "13800000021" });
const app = join(data, "com.velunmira.cut");
mkdirSync(join(app, "drafts"), { recursive: true });
writeFileSync(join(app, "auth.json"), u.login);
chmodSync(join(app, "auth.json"), 0o600);
const spaceId = typeof u.spaces[0] === "string" ? u.spaces[0] : u.spaces[0].id;
const src = join(data, "src");
mkdirSync(src, { recursive: true });
const dirs = {};
const t = Date.now() - 60_000;
for (const [id, name, mb] of [["up1", "上传稿", 4], ["up2", "第二稿", 3]]) {
  const file = join(src, `${id}.mp3`);
  writeFileSync(file, randomBytes(mb * 1_000_000));
  const dir = join(app, "drafts", id);
  mkdirSync(dir, { recursive: true });
  const materials = [{ id: `m-${id}`, kind: "audio", name: `${name}.mp3`, path: file, size: mb * 1_000_000, duration: 1 }];
  writeFileSync(join(dir, "draft.json"), JSON.stringify({ schema: 1, id, name, createdAt: t, updatedAt: t, materials }));
  dirs[id] = dir;
}
console.log(JSON.stringify({ spaceId, ...dirs }));
