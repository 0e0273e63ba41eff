// Seeds a data folder for the home page checks: node homeseed.mjs DATA_DIR [variant]
// Variants: "thin" (three plain drafts), "full" (trash, folders, covers, markup name, damage),
// "broken-folders" (drafts plus a damaged folders.json), "many" (1,000 drafts with covers).
import { mkdirSync, writeFileSync, copyFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";

const [data, variant = "thin"] = process.argv.slice(2);
const app = join(data, "com.velunmira.cut");
const root = join(app, "drafts");
mkdirSync(root, { recursive: true });
const now = Date.now();
const day = 86_400_000;

function draft(id, name, updatedAt, extra = {}) {
  const dir = join(root, id);
  mkdirSync(dir, { recursive: true });
  const doc = { schema: 1, id, name, createdAt: updatedAt, updatedAt, ...extra };
  writeFileSync(join(dir, "draft.json"), JSON.stringify(doc));
  return dir;
}

function png(path, color) {
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=${color}:s=160x90`, "-frames:v", "1", path]);
}

if (variant === "thin") {
  draft("a1", "第一集", now - 3600_000);
  draft("a2", "第二集", now - 2 * 3600_000);
  draft("a3", "旧的", now - 40 * day);
} else if (variant === "full" || variant === "broken-folders") {
  const img = join(data, "pic.png");
  png(img, "orange");
  draft("d-img", "图片草稿", now - 3600_000, {
    materials: [{ id: "m1", kind: "image", name: "pic.png", path: img, size: 2_500_000, duration: 5 }],
    visual: [{ id: "c1", materialId: "m1", start: 0, in: 0, duration: 65, volume: 1, muted: false }],
  });
  const cov = draft("d-cover", "封面草稿", now - 2 * 3600_000, { cover: { source: "frame", time: 1 } });
  png(join(cov, "cover.png"), "purple");
  draft("d-xss", "<img src=x onerror=\"document.title='pwned'\"><b>粗</b>", now - 3 * 3600_000);
  draft("d-long", "长".repeat(85), now - 4 * 3600_000);
  const badCover = draft("d-badcover", "坏封面", now - 4.5 * 3600_000, { cover: { source: "frame", time: 1 } });
  writeFileSync(join(badCover, "cover.png"), "not a png");
  draft("d-gone", "图片不见了", now - 4.6 * 3600_000, {
    materials: [{ id: "m1", kind: "image", name: "gone.png", path: join(data, "gone.png"), size: 1, duration: 5 }],
    visual: [{ id: "c1", materialId: "m1", start: 0, in: 0, duration: 5, volume: 1, muted: false }],
  });
  draft("d-types", 12345, now - 4.7 * 3600_000, { materials: "oops", visual: { a: 1 }, cues: [] });
  draft("d-sub", "文件夹里的草稿", now - 5 * 3600_000);
  const old = draft("d-old", "过期草稿", now - 40 * day);
  writeFileSync(join(old, "trash.json"), JSON.stringify({ deletedAt: now - 31 * day, folderId: null }));
  const recent = draft("d-recent", "快过期草稿", now - 35 * day);
  writeFileSync(join(recent, "trash.json"), JSON.stringify({ deletedAt: now - 29.5 * day, folderId: "f1" }));
  const badmark = draft("d-badmark", "坏标记草稿", now - 50 * day);
  writeFileSync(join(badmark, "trash.json"), "{oops");
  mkdirSync(join(root, "d-broken"));
  writeFileSync(join(root, "d-broken", "draft.json"), "{not json");
  mkdirSync(join(root, "d-empty"));
  const cyc = [
    { id: "f1", name: "素材<i>A</i>", parentId: null, createdAt: now - 10 * day },
    { id: "c1", name: "环一", parentId: "c2", createdAt: now - 10 * day },
    { id: "c2", name: "环二", parentId: "c1", createdAt: now - 10 * day },
  ];
  const folders = variant === "full" ? JSON.stringify({ folders: cyc, at: { "d-sub": "f1" } }) : '{"folders": [ {"id": "f1", "na';
  writeFileSync(join(root, "folders.json"), folders);
} else if (variant === "user") {
  draft("d1", "第一集", now - 3600_000);
  draft("d2", "第二集", now - 2 * 3600_000);
  draft("d3", "<img src=x onerror=\"document.title='pwned'\"><b>粗</b>", now - 3 * 3600_000);
  const old = draft("t-old", "过期草稿", now - 40 * day);
  writeFileSync(join(old, "trash.json"), JSON.stringify({ deletedAt: now - 31 * day, folderId: null }));
  const recent = draft("t-recent", "快过期草稿", now - 35 * day);
  writeFileSync(join(recent, "trash.json"), JSON.stringify({ deletedAt: now - 29.5 * day, folderId: "f1" }));
  writeFileSync(
    join(root, "folders.json"),
    JSON.stringify({ folders: [{ id: "f1", name: "文件夹一", parentId: null, createdAt: now - 10 * day }], at: {} }),
  );
} else if (variant === "many") {
  const cover = join(data, "cover.png");
  png(cover, "teal");
  for (let i = 0; i < 1000; i++) {
    const dir = draft(`m${String(i).padStart(4, "0")}`, `草稿 ${i}`, now - i * 60_000, { cover: { source: "frame", time: 0 } });
    copyFileSync(cover, join(dir, "cover.png"));
  }
}
