// Seeds the download-over-edits check: node clouddownseed.mjs ORIGIN DATA > ids.json
// One user signed in in DATA; a work of one version in the private space, and its local copy,
// downloaded and in step (its link's syncedAt is the draft's updatedAt).
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call } from "./seedkit.mjs";

const [origin, data] = process.argv.slice(2);
const api = `${origin}/api/cut`;


const u = await call("POST", `${origin}/_standin/users`, { nickname: "校对员", phone: "13800000011" });
const app = join(data, "com.velunmira.cut");
mkdirSync(join(app, "drafts"), { recursive: true });
writeFileSync(join(app, "auth.json"), u.login);
chmodSync(join(app, "auth.json"), 0o600);
const spaceId = typeof u.spaces[0] === "string" ? u.spaces[0] : u.spaces[0].id;
const t = Date.now() - 3_600_000;
const doc = { schema: 1, name: "校对稿", createdAt: t, updatedAt: t, cues: [{ id: "q1", start: 0, end: 2, text: "云端原文" }] };
const w = await call("POST", `${api}/spaces/${spaceId}/works`, { name: "校对稿", folderId: null }, u.token);
await call("POST", `${api}/spaces/${spaceId}/works/${w.id}/versions`, { baseVersion: 0, draft: doc, media: [] }, u.token);
const dir = join(app, "drafts", "local1");
mkdirSync(dir, { recursive: true });
writeFileSync(join(dir, "draft.json"), JSON.stringify({ ...doc, id: "local1" }));
writeFileSync(join(dir, "cloud.json"), JSON.stringify({ spaceId, workId: w.id, version: 1, syncedAt: t, folderId: null }));
console.log(JSON.stringify({ spaceId, workId: w.id, dir }));
