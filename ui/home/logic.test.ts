import { describe, expect, it } from "vitest";
import type { FolderTree, LocalDraft, LocalFolder } from "../model/library";
import { newDraft } from "../model/draft";
import {
  FolderIndex,
  dayMs,
  defaultDraftName,
  draftFolderId,
  folderStats,
  formatHomeTime,
  prunedTree,
  purgeable,
  removeFolder,
  trashDaysLeft,
  trashTimeText,
} from "./logic";

function local(dir: string, name: string, updatedAt = 0, deletedAt?: number): LocalDraft {
  const draft = { ...newDraft(name), updatedAt };
  const d: LocalDraft = { dir: `/data/drafts/${dir}`, draft, mtime: updatedAt };
  if (deletedAt !== undefined) d.trash = { deletedAt, folderId: null };
  return d;
}

const f = (id: string, parentId: string | null, createdAt = 0) => ({ id, name: id, parentId, createdAt });

describe("trash times", () => {
  const now = Date.UTC(2026, 11, 12, 12);
  it.each([
    [0, 30],
    [0.5 * dayMs, 30],
    [29.5 * dayMs, 1],
    [30 * dayMs, 0],
    [45 * dayMs, 0],
  ])("trashed %d ms ago leaves %d days", (age, days) => {
    expect(trashDaysLeft(now - age, now)).toBe(days);
  });

  it("purges strictly older than 30 days, never the recent ones", () => {
    const list = [local("a", "a", 0, now - 31 * dayMs), local("b", "b", 0, now - 30 * dayMs), local("c", "c", 0, now - 29.5 * dayMs)];
    expect(purgeable(list, now).map((d) => d.dir)).toEqual(["/data/drafts/a"]);
  });

  // Times that are no plausible moment are never purged and show as unknown, wherever they
  // came from (a mark read by the library is already null; a list built elsewhere may not be).
  it.each([
    ["unknown", null, "时间未知"],
    ["in seconds", 1_734_000_000, "时间未知"],
    ["before 2020", Date.UTC(2019, 11, 31), "时间未知"],
    ["two days ahead", now + 2 * dayMs, "时间未知"],
    ["half a day ahead", now + 0.5 * dayMs, "30 天后清除"],
    ["29.5 days ago", now - 29.5 * dayMs, "1 天后清除"],
  ])("a trash time %s: %s", (_, t, text) => {
    const d = local("x", "x", 0, 0);
    d.trash!.deletedAt = t;
    expect(trashTimeText(t, now)).toBe(text);
    if (text === "时间未知") expect(purgeable([d], now)).toEqual([]);
  });
});

describe("formatHomeTime", () => {
  const now = new Date(2026, 11, 12, 15, 30);
  it.each([
    [new Date(2026, 11, 12, 9, 5), "今天 09:05"],
    [new Date(2026, 11, 11, 23, 59), "12/11 23:59"],
    [new Date(2026, 0, 3, 7, 8), "1/03 07:08"],
    [new Date(2025, 4, 6, 7, 8), "2025/5/06"],
  ])("%s", (t, text) => {
    expect(formatHomeTime(t.getTime(), now)).toBe(text);
  });
});

describe("defaultDraftName", () => {
  const today = new Date(2026, 2, 7);
  it("counts live names only and takes the first free number", () => {
    expect(defaultDraftName([], today)).toBe("3月7日");
    expect(defaultDraftName(["3月7日"], today)).toBe("3月7日(2)");
    expect(defaultDraftName(["3月7日", "3月7日(2)", "3月7日(4)"], today)).toBe("3月7日(3)");
    // A trashed draft is not among the names the caller passes.
    expect(defaultDraftName(["3月7日(2)"], today)).toBe("3月7日");
  });
});

describe("FolderIndex", () => {
  it("walks paths and subtrees and survives cycles and dangling parents", () => {
    const tree: FolderTree = {
      folders: [f("a", null), f("b", "a"), f("c", "b"), f("x", "y"), f("y", "x"), f("o", "gone")],
      at: {},
    };
    const idx = new FolderIndex(tree);
    expect(idx.path("c").map((x) => x.id)).toEqual(["a", "b", "c"]);
    expect([...idx.subtree("a")].sort()).toEqual(["a", "b", "c"]);
    // A loop or a missing parent puts the folder at the root, so it can be reached.
    expect(idx.children(null).map((x) => x.id)).toEqual(["a", "x", "y", "o"]);
    expect(idx.path("x").map((x) => x.id)).toEqual(["x"]);
    expect([...idx.subtree("x")]).toEqual(["x"]);
  });

  it("stored entries that are not folders are kept as they are and never walked", () => {
    const junk = [null, 7, { name: "no id" }] as unknown as LocalFolder[];
    const tree: FolderTree = { folders: [f("a", null), ...junk, f("b", "a")], at: { d: "b" } };
    const idx = new FolderIndex(tree);
    expect(idx.children(null).map((x) => x.id)).toEqual(["a"]);
    const out = removeFolder(tree, idx, "a");
    expect(out.folders).toEqual([...junk, { ...f("b", "a"), parentId: null }]);
    expect(out.at).toEqual({ d: "b" });
  });

  it("keeps the first of two folders with the same id", () => {
    const idx = new FolderIndex({ folders: [f("a", null), { ...f("a", null), name: "dup" }], at: {} });
    expect(idx.children(null).map((x) => x.name)).toEqual(["a"]);
  });
});

describe("folder statistics and edits", () => {
  const tree: FolderTree = {
    folders: [f("a", null, 5), f("b", "a", 6), f("c", null, 7)],
    at: { d1: "a", d2: "b", d3: "missing", gone: "a" },
  };
  const idx = new FolderIndex(tree);
  const live = [local("d1", "1", 100), local("d2", "2", 300), local("d3", "3", 900)];

  it("counts the whole subtree; a mapping to a missing folder is the root", () => {
    expect(folderStats(tree.folders[0], live, tree, idx)).toEqual({ n: 2, t: 300 });
    expect(folderStats(tree.folders[2], live, tree, idx)).toEqual({ n: 0, t: 7 });
    expect(draftFolderId(live[2], tree, idx)).toBeNull();
  });

  it("pruning keeps mappings of listed draft folders only", () => {
    const listed = new Set([...live, local("gone2", "x", 0, 1)].map((d) => d.dir.split("/").pop()!));
    expect(prunedTree(tree, listed).at).toEqual({ d1: "a", d2: "b", d3: "missing" });
  });

  it("removing a folder moves its children and drafts one level up", () => {
    const out = removeFolder(tree, idx, "b");
    expect(out.folders.map((x) => [x.id, x.parentId])).toEqual([["a", null], ["c", null]]);
    expect(out.at.d2).toBe("a");
    const top = removeFolder(tree, idx, "a");
    expect(top.folders.find((x) => x.id === "b")?.parentId).toBeNull();
    expect(top.at).toEqual({ d2: "b", d3: "missing" });
  });
});
