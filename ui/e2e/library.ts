// The local draft library and the store's save against the real host, in the throw-away data
// folder that the runner gives every run.
import { invoke } from "../shell/bridge";
import {
  baseName,
  createDraft,
  deleteDraftForever,
  draftsRoot,
  duplicateDraft,
  listDrafts,
  listTrash,
  readFolders,
  renameDraft,
  restoreDraft,
  trashDraft,
  writeCloudLink,
  writeDraft,
  writeFolders,
  needsSync,
  type FolderTree,
  type LocalDraft,
} from "../model/library";
import { newId } from "../model/draft";
import { DraftStore, type SaveState } from "../model/store";
import type { CloudLink, Material } from "../model/types";
import { assert, assertEq, check, fixtureDir, rejection, run } from "./harness";

let root = "";
let source: LocalDraft;
let copyDir = "";

const exists = async (path: string) => (await invoke<{ exists: boolean }>("file_info", { path })).exists;
const readText = (path: string) => invoke<string>("read_text", { path });
const writeText = (path: string, content: string) => invoke("write_text_atomic", { path, content });

async function find(dir: string): Promise<LocalDraft | undefined> {
  return (await listDrafts()).find((d) => d.dir === dir);
}

async function findTrashed(dir: string): Promise<LocalDraft | undefined> {
  return (await listTrash()).find((d) => d.dir === dir);
}

const material = (id: string, path: string): Material => ({ id, kind: "audio", name: baseName(path), path, size: 3, duration: 1 });

check("ids are v4 UUIDs in this engine", () => {
  const ids = new Set(Array.from({ length: 100 }, newId));
  assertEq(ids.size, 100, "distinct ids");
  for (const id of ids) assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id), id);
});

check("an empty drafts root", async () => {
  root = await draftsRoot();
  assert(root.endsWith("/com.velunmira.cut/drafts"), root);
  assertEq(await draftsRoot(), root, "cached root");
  assertEq(await listDrafts(), [], "live drafts");
  assertEq(await listTrash(), [], "trash");
  assertEq(await readFolders(), { folders: [], at: {} }, "folders of a missing folders.json");
});

check("create, then list with relocated paths and the cloud link", async () => {
  const created = await createDraft("甲");
  assertEq(created.dir, `${root}/${created.draft.id}`, "folder named by the id");
  assertEq(created.mtime, created.draft.updatedAt, "mtime");
  assertEq(await readText(`${created.dir}/draft.json`), JSON.stringify(created.draft), "draft.json");

  // One file fetched into the draft's media folder, stored with another machine's paths.
  const id = created.draft.id;
  await writeText(`${created.dir}/media/a.mp3`, "abc");
  created.draft.materials = [
    material("m1", `/Users/old/Library/drafts/${id}/media/a.mp3`),
    material("m2", `C:\\Users\\old\\AppData\\drafts\\${id}\\media\\a.mp3`),
    material("m3", "/somewhere/else/b.mp3"),
  ];
  created.draft.cover = { source: "image", path: `/Users/old/drafts/${id}/cover.png` };
  await writeDraft(created.dir, created.draft);
  const link: CloudLink = { spaceId: "s1", workId: "w1", version: 3, syncedAt: created.draft.updatedAt, folderId: null };
  await writeCloudLink(created.dir, link);

  const listed = await find(created.dir);
  assert(listed, "created draft not listed");
  source = listed;
  assertEq(listed.draft.id, id, "id");
  assertEq(listed.draft.name, "甲", "name");
  assertEq(
    listed.draft.materials.map((m) => m.path),
    [`${created.dir}/media/a.mp3`, `${created.dir}/media/a.mp3`, "/somewhere/else/b.mp3"],
    "material paths",
  );
  assertEq(listed.draft.cover, { source: "image", path: `${created.dir}/cover.png` }, "cover");
  assertEq(listed.cloud, link, "cloud link");
  assertEq(needsSync(listed), false, "in sync");
  assert(listed.mtime > 0, `mtime ${listed.mtime}`);
});

check("rename", async () => {
  const before = source.draft.updatedAt;
  await new Promise((r) => setTimeout(r, 5));
  await renameDraft(source, "甲二");
  const listed = await find(source.dir);
  assertEq(listed?.draft.name, "甲二", "name");
  assert(listed!.draft.updatedAt > before, "updatedAt not advanced");
  assertEq(needsSync(listed!), true, "a rename needs a sync");
  source = listed!;
});

check("duplicate: new id, no cloud link, media copied, paths into the source re-pointed", async () => {
  copyDir = await duplicateDraft(source, `${source.draft.name} 副本`);
  assertEq(copyDir, `${root}/${baseName(copyDir)}`, "copy folder in the root");
  const copy = await find(copyDir);
  assert(copy, "copy not listed");
  assertEq(copy.draft.id, baseName(copyDir), "id equals the folder name");
  assertEq(copy.draft.name, "甲二 副本", "name");
  assertEq(copy.draft.createdAt, copy.draft.updatedAt, "times");
  assert(copy.draft.createdAt >= source.draft.updatedAt, "times not fresh");
  assertEq(copy.cloud, undefined, "cloud link");
  assertEq(await exists(`${copyDir}/cloud.json`), false, "cloud.json in the copy");
  assertEq(await exists(`${source.dir}/cloud.json`), true, "cloud.json of the source");
  assertEq(await readText(`${copyDir}/media/a.mp3`), "abc", "copied media");
  assertEq(
    copy.draft.materials.map((m) => m.path),
    [`${copyDir}/media/a.mp3`, `${copyDir}/media/a.mp3`, "/somewhere/else/b.mp3"],
    "material paths",
  );
  assertEq(copy.draft.cover, { source: "image", path: `${copyDir}/cover.png` }, "cover");
  assertEq((await listDrafts()).length, 2, "live drafts");
});

check("trash, list the trash, restore", async () => {
  const copy = (await find(copyDir))!;
  const before = Date.now();
  await trashDraft(copy, "folder-1");
  assertEq(await find(copyDir), undefined, "trashed draft still live");
  const trashed = await findTrashed(copyDir);
  assert(trashed?.trash, "not in the trash");
  assertEq(trashed.trash.folderId, "folder-1", "folder id");
  const at = trashed.trash.deletedAt ?? 0;
  assert(at >= before && at <= Date.now(), `deletedAt ${trashed.trash.deletedAt}`);
  await restoreDraft(trashed);
  assertEq(await exists(`${copyDir}/trash.json`), false, "trash.json after restore");
  assert(await find(copyDir), "restored draft not live");
  assertEq(await listTrash(), [], "trash after restore");
});

check("delete forever", async () => {
  await trashDraft((await find(copyDir))!, null);
  await deleteDraftForever((await findTrashed(copyDir))!);
  assertEq(await exists(copyDir), false, "folder after delete");
  assertEq(await findTrashed(copyDir), undefined, "trash");
  assertEq((await listDrafts()).map((d) => d.dir), [source.dir], "live drafts");
});

check("a damaged trash mark counts as trashed at an unknown time, never as 1970", async () => {
  const d = await createDraft("乙");
  await writeText(`${d.dir}/trash.json`, '{"folderId":"f"}');
  const trashed = await findTrashed(d.dir);
  assertEq(trashed?.trash?.folderId, "f", "folder id");
  assertEq(trashed?.trash?.deletedAt, null, "deletedAt");
  await writeText(`${d.dir}/trash.json`, "{");
  assertEq((await findTrashed(d.dir))?.trash?.deletedAt, null, "invalid JSON mark");
  await writeText(`${d.dir}/trash.json`, "");
  assert(await find(d.dir), "an empty trash.json leaves the draft live");
  await deleteDraftForever((await find(d.dir))!);
});

check("an unreadable draft is left out and left on disk", async () => {
  const dir = `${root}/broken`;
  await writeText(`${dir}/draft.json`, "{");
  const all = [...(await listDrafts()), ...(await listTrash())];
  assert(!all.some((d) => d.dir === dir), "broken draft listed");
  assertEq(await exists(`${dir}/draft.json`), true, "broken draft removed");
});

check("host errors pass through unchanged", async () => {
  // A draft folder outside the drafts root: its draft.json is read, the copy is refused.
  const outside = { ...source, dir: `${fixtureDir}/not-a-draft` };
  await writeDraft(outside.dir, source.draft);
  assertEq(await rejection(duplicateDraft(outside, "x")), `不是草稿目录: ${outside.dir}`, "copy_draft guard");
  assertEq(await rejection(deleteDraftForever(outside)), `不是草稿目录: ${outside.dir}`, "remove_draft guard");
  const missing = `${root}/missing`;
  assertEq(await rejection(duplicateDraft({ ...source, dir: missing }, "x")), `${missing}/draft.json: No such file or directory (os error 2)`, "a folder without draft.json");
});

check("virtual folders: written, read back, damaged file kept", async () => {
  const tree: FolderTree = {
    folders: [
      { id: "f1", name: "项目", parentId: null, createdAt: 1 },
      { id: "f2", name: "子", parentId: "f1", createdAt: 2 },
    ],
    at: { [baseName(source.dir)]: "f2" },
  };
  await writeFolders(tree);
  assertEq(await readFolders(), tree, "tree");
  assertEq(await readText(`${root}/folders.json`), JSON.stringify(tree), "compact file");
  assertEq((await listDrafts()).length, 1, "folders.json is not a draft");

  await writeText(`${root}/folders.json`, '{"folders":3,"at":null}');
  assertEq(await readFolders(), { folders: [], at: {} }, "wrong member types");

  await writeText(`${root}/folders.json`, '{"folders":[{"id":"f1"');
  const text = await rejection(readFolders());
  assert(text.startsWith(`${root}/folders.json: `), text);
  assertEq(await readText(`${root}/folders.json`), '{"folders":[{"id":"f1"', "damaged file untouched");
});

check("the store writes draft.json through the host and reports a failed write", async () => {
  const states: [SaveState, string?][] = [];
  const store = new DraftStore();
  store.onSaveState = (...s) => void states.push(s);
  store.load({ dir: source.dir, draft: source.draft });
  store.commit("edit", (d) => void (d.name = "丙"));
  assertEq(await store.save(), true, "save answers that the change is on disk");
  const written = JSON.parse(await readText(`${source.dir}/draft.json`));
  assertEq(written.name, "丙", "written name");
  assertEq(written.updatedAt, store.draft.updatedAt, "updatedAt");
  assertEq(states, [["saving"], ["saved"]], "states");

  // A folder that cannot be made: its parent is a file.
  await writeText(`${root}/plain.json`, "{}");
  store.load({ dir: `${root}/plain.json/sub`, draft: source.draft });
  store.commit("edit", (d) => void (d.name = "丁"));
  const rejected = await rejection(store.save());
  assertEq(store.dirty, true, "dirty after a failed write");
  const [state, text] = states[states.length - 1];
  assertEq(state, "error", "state");
  assert(text && text.length > 0, "no error text");
  assertEq(rejected, text, "save rejects with the text it reports");
});

void run();
