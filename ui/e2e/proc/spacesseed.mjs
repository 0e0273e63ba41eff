// Seeds the cloud spaces check: node spacesseed.mjs ORIGIN DATA_A DATA_B DATA_C > ids.json
// Three users with their logins in three data folders; A owns a shared space with folders and
// committed works, and has one local draft to upload.
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call } from "./seedkit.mjs";

const [origin, ...datas] = process.argv.slice(2);
const api = `${origin}/api/cut`;


const names = ["甲<b>粗</b>", "乙", "丙"];
const users = [];
for (let i = 0; i < datas.length; i++) {
  const u = await call("POST", `${origin}/_standin/users`, { nickname: names[i], phone: `1380000000${i + 1}` });
  const app = join(datas[i], "com.velunmira.cut");
  mkdirSync(join(app, "drafts"), { recursive: true });
  writeFileSync(join(app, "auth.json"), u.login);
  chmodSync(join(app, "auth.json"), 0o600);
  users.push(u);
}
const a = users[0];
const privateId = a.spaces[0].id;
const shared = await call("POST", `${api}/spaces`, { name: "剧组<b>共享</b>" }, a.token);
const sp = `${api}/spaces/${shared.id}`;
// A new folder is answered with nothing: its id is read from the space's listing.
async function folder(name, parentId) {
  await call("POST", `${sp}/folders`, { name, parentId }, a.token);
  const { folders } = await call("GET", sp, undefined, a.token);
  return folders.find((f) => f.name === name && f.parentId === parentId);
}
const season = await folder("第一季", null);
const extras = await folder("花絮", season.id);
const works = {};
for (const [name, folderId, pad] of [["第10集", null, 40000], ["第2集", null, 90000], ["幕后", season.id, 2000]]) {
  const w = await call("POST", `${sp}/works`, { name, folderId }, a.token);
  await call("POST", `${sp}/works/${w.id}/versions`, { baseVersion: 0, draft: { name, note: "x".repeat(pad) }, media: [] }, a.token);
  works[name] = w.id;
}
const now = Date.now();
const dir = join(datas[0], "com.velunmira.cut", "drafts", "local1");
mkdirSync(dir, { recursive: true });
writeFileSync(join(dir, "draft.json"), JSON.stringify({ schema: 1, id: "local1", name: "本地<i>草稿</i>", createdAt: now, updatedAt: now }));
console.log(JSON.stringify({ privateId, sharedId: shared.id, season: season.id, extras: extras.id, works, users: users.map((u) => u.user.id) }));
