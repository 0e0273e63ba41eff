import { beforeEach, describe, expect, it } from "vitest";
import { folderPath, isValidTarget, pushRecent, readRecent, type PickableFolder } from ".";

const key = "vuzoz.recent.local";

beforeEach(() => localStorage.clear());

describe("recent locations", () => {
  it.each([
    ["missing", null, []],
    ["not JSON", "{oops", []],
    ["not an array", '{"a":1}', []],
    ["mixed entries", '["f1", "", 3, null, "f2"]', ["f1", null, null, null, "f2"]],
  ])("%s reads as %j", (_, stored, list) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(readRecent(key)).toEqual(list);
  });

  it("puts the newest first, without repeats, at most three, the root stored as an empty text", () => {
    for (const id of ["a", "b", null, "a", "c"]) pushRecent(key, id);
    expect(localStorage.getItem(key)).toBe('["c","a",""]');
    expect(readRecent(key)).toEqual(["c", "a", null]);
  });

  it("starts over from a corrupt list", () => {
    localStorage.setItem(key, "not json");
    pushRecent(key, "x");
    expect(readRecent(key)).toEqual(["x"]);
  });
});

describe("folder paths and valid targets", () => {
  const folders: PickableFolder[] = [
    { id: "a", name: "A", parentId: null },
    { id: "b", name: "B", parentId: "a" },
    { id: "c", name: "C", parentId: "b" },
    { id: "x", name: "X", parentId: "y" },
    { id: "y", name: "Y", parentId: "x" },
    { id: "o", name: "O", parentId: "gone" },
  ];
  const byId = new Map(folders.map((f) => [f.id, f]));

  it.each([
    ["c", ["A", "B", "C"]],
    ["a", ["A"]],
    ["x", ["Y", "X"]],
    ["o", ["O"]],
    ["missing", []],
  ])("path of %s", (id, names) => {
    expect(folderPath(byId, id).map((f) => f.name)).toEqual(names);
  });

  it.each([
    [null, [], true],
    ["c", [], true],
    ["missing", [], false],
    ["c", ["a"], false],
    ["b", ["b"], false],
    ["a", ["b"], true],
    [null, ["a"], true],
  ])("%s with ban %j is valid: %s", (id, ban, valid) => {
    expect(isValidTarget(byId, id, new Set(ban))).toBe(valid);
  });
});
