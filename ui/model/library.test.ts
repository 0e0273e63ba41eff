// The parts of the library that need no host; the folder operations are checked against the
// real host in ui/e2e/library.ts.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { newDraft } from "./draft";
import { baseName, needsSync, relocatePath, toLocalDrafts, type DraftEntry } from "./library";
import type { CloudLink } from "./types";

describe("relocatePath", () => {
  it.each([
    ["/old/home/drafts/ABC/media/x.mp3", "/new/drafts/ABC", "/new/drafts/ABC/media/x.mp3"],
    ["/old/home/drafts/ABC/media/x.mp3", "/new/drafts/XYZ", "/old/home/drafts/ABC/media/x.mp3"],
    ["C:\\Users\\u\\AppData\\drafts\\ABC\\media\\x.mp3", "/new/drafts/ABC", "/new/drafts/ABC/media/x.mp3"],
    ["/old/drafts\\ABC/media\\\\x.mp3", "/new/drafts/ABC", "/new/drafts/ABC/media/x.mp3"],
    ["/old/drafts/ABC/cover.png", "C:\\data\\drafts\\ABC", "C:\\data\\drafts\\ABC/cover.png"],
    // The leftmost draft folder decides.
    ["/a/drafts/XYZ/drafts/ABC/x.mp3", "/new/drafts/ABC", "/a/drafts/XYZ/drafts/ABC/x.mp3"],
    ["/old/drafts/ABC/", "/new/drafts/ABC", "/old/drafts/ABC/"],
    ["/old/drafts/ABC", "/new/drafts/ABC", "/old/drafts/ABC"],
    ["/old/mydrafts/ABC/x.mp3", "/new/drafts/ABC", "/old/mydrafts/ABC/x.mp3"],
    ["drafts/ABC/x.mp3", "/new/drafts/ABC", "drafts/ABC/x.mp3"],
    ["", "/new/drafts/ABC", ""],
  ])("%s into %s", (path, dir, want) => {
    expect(relocatePath(path, dir)).toBe(want);
  });

  it.each([
    ["/a/b/c.mp4", "c.mp4"],
    ["C:\\a\\b.mp4", "b.mp4"],
    ["mixed/a\\b", "b"],
    ["plain", "plain"],
  ])("baseName(%s) is %s", (path, want) => {
    expect(baseName(path)).toBe(want);
  });
});

const NOW = 1_700_000_000_000;

function entry(name: string, draft: object | string, extra: Partial<DraftEntry> = {}): DraftEntry {
  return {
    dir: `/root/drafts/${name}`,
    json: typeof draft === "string" ? draft : JSON.stringify({ name, ...draft }),
    mtime_ms: 7,
    cloud: null,
    trash: null,
    ...extra,
  };
}

describe("toLocalDrafts", () => {
  it("normalises, relocates, and sorts newest first keeping the host's order for ties", () => {
    const list = toLocalDrafts(
      [
        entry("A", { updatedAt: 5 }),
        entry("B", {
          updatedAt: 9,
          materials: [{ id: "m", path: "/elsewhere/drafts/B/media/a.mp3" }, { id: "n", path: "/x/drafts/Q/b.mp3" }],
          cover: { source: "image", path: "D:\\old\\drafts\\B\\c.png" },
        }),
        entry("C", { updatedAt: 5 }),
        entry("bad", "{"),
        entry("null", "null"),
        entry("cues", { cues: 3 }),
        entry("unreadable", "", { json: null }),
      ],
      NOW,
    );
    expect(list.map((d) => d.draft.name)).toEqual(["B", "A", "C"]);
    const b = list[0];
    expect(b.draft.materials.map((m) => m.path)).toEqual(["/root/drafts/B/media/a.mp3", "/x/drafts/Q/b.mp3"]);
    expect(b.draft.cover).toEqual({ source: "image", path: "/root/drafts/B/c.png" });
    expect(b.draft.export.res).toBe(720);
    expect(b.mtime).toBe(7);
    expect("cloud" in b || "trash" in b).toBe(false);
  });

  it.each([
    { what: "no trash file", trash: null, want: undefined },
    { what: "an empty trash file", trash: "", want: undefined },
    { what: "a full mark", trash: `{"deletedAt":${NOW - 5},"folderId":"f"}`, want: { deletedAt: NOW - 5, folderId: "f" } },
    { what: "only a folder id", trash: '{"folderId":"f"}', want: { deletedAt: null, folderId: "f" } },
    { what: "invalid JSON", trash: "{", want: { deletedAt: null, folderId: null } },
    { what: "a zero time", trash: '{"deletedAt":0}', want: { deletedAt: null, folderId: null } },
    { what: "a negative time", trash: '{"deletedAt":-5}', want: { deletedAt: null, folderId: null } },
    { what: "a text time", trash: '{"deletedAt":"123"}', want: { deletedAt: null, folderId: null } },
    { what: "a time in seconds", trash: '{"deletedAt":1734000000}', want: { deletedAt: null, folderId: null } },
    { what: "the last moment of 2019", trash: `{"deletedAt":${Date.UTC(2020, 0, 1) - 1}}`, want: { deletedAt: null, folderId: null } },
    { what: "the first of 2020", trash: `{"deletedAt":${Date.UTC(2020, 0, 1)}}`, want: { deletedAt: Date.UTC(2020, 0, 1), folderId: null } },
    { what: "a day ahead", trash: `{"deletedAt":${NOW + 86_400_000}}`, want: { deletedAt: NOW + 86_400_000, folderId: null } },
    { what: "more than a day ahead", trash: `{"deletedAt":${NOW + 86_400_001}}`, want: { deletedAt: null, folderId: null } },
    { what: "not an object", trash: "[1]", want: { deletedAt: null, folderId: null } },
  ])("trash mark: $what", ({ trash, want }) => {
    expect(toLocalDrafts([entry("A", {}, { trash })], NOW)[0].trash).toEqual(want);
  });

  it.each([
    { what: "a link", cloud: '{"spaceId":"s","workId":"w","version":2,"syncedAt":4,"folderId":null}', linked: true },
    { what: "a work without space", cloud: '{"workId":"w","version":2}', linked: false },
    { what: "an empty space id", cloud: '{"spaceId":"","workId":"w"}', linked: false },
    { what: "invalid JSON", cloud: "{", linked: false },
    { what: "an empty file", cloud: "", linked: false },
  ])("cloud link: $what", ({ cloud, linked }) => {
    const [d] = toLocalDrafts([entry("A", {}, { cloud })], NOW);
    expect(d.cloud !== undefined).toBe(linked);
    if (!linked) expect(needsSync(d)).toBe(false);
  });
});

describe("needsSync", () => {
  const text = JSON.stringify({ ...newDraft("x"), updatedAt: 5000 });
  const sum = (t: string) => createHash("md5").update(t).digest("hex");
  const listed = (json: string, link?: Partial<CloudLink>) =>
    toLocalDrafts([entry("A", json, { cloud: link ? JSON.stringify({ spaceId: "s", workId: "w", version: 1, syncedAt: 5000, folderId: null, ...link }) : null })], NOW)[0]!;
  const edited = (updatedAt: number) => JSON.stringify({ ...JSON.parse(text), name: "y", updatedAt });
  it.each([
    ["no link", listed(text), false],
    ["draft.json as synced, whatever the times say", listed(text, { syncedAt: 1, draftMd5: sum(text) }), false],
    ["edited after the sync", listed(edited(9000), { draftMd5: sum(text) }), true],
    ["edited under a clock set back", listed(edited(1000), { draftMd5: sum(text) }), true],
    ["never committed", listed(text, { version: 0, draftMd5: sum(text) }), true],
    ["a link without the digest (older versions): the save it synced", listed(text, {}), false],
    ["a link without the digest: a later save", listed(edited(9000), {}), true],
    ["a link without the digest: a save under a clock set back", listed(edited(1000), {}), true],
    ["a digest that is no MD5 counts as none", listed(edited(1000), { draftMd5: "x".repeat(32) }), true],
  ])("%s", (_, d, want) => {
    expect(needsSync(d)).toBe(want);
  });

  it("the listed digest is draft.json's MD5, also for a second listing of the same text", () => {
    expect(listed(text, {}).md5).toBe(sum(text));
    expect(listed(text, {}).md5).toBe(sum(text));
    expect(listed(edited(1), {}).md5).toBe(sum(edited(1)));
  });
});
