// Reloads that overlap: only the newest one's reads may reach the page's lists.
import { beforeEach, describe, expect, it, vi } from "vitest";

type Pending = { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void };
const calls: Pending[] = [];

vi.mock("../shell/bridge", () => ({
  invoke: (name: string, args: Record<string, unknown> = {}) =>
    new Promise((resolve) => calls.push({ name, args, resolve })),
  invokeBytes: () => Promise.reject(new Error("no covers here")),
  localFileUrl: (p: string) => p,
}));

const { homeState, reloadHome } = await import("./index");

const entry = (id: string) => ({
  dir: `/d/drafts/${id}`,
  json: JSON.stringify({ id, name: id, updatedAt: 1 }),
  mtime_ms: 1,
  cloud: null,
  trash: null,
});
const tree = (names: string[]) =>
  JSON.stringify({ folders: names.map((n) => ({ id: n, name: n, parentId: null, createdAt: 1 })), at: {} });

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

function answer(name: string, value: unknown, which: "first" | "last" = "first"): void {
  const i = which === "first" ? calls.findIndex((c) => c.name === name) : calls.map((c) => c.name).lastIndexOf(name);
  expect(i, `pending ${name}`).toBeGreaterThanOrEqual(0);
  const [c] = calls.splice(i, 1);
  c.resolve(value);
}

describe("reloadHome", () => {
  beforeEach(() => {
    calls.length = 0;
  });

  it("a stale reload that finishes last does not put back the old folder tree", async () => {
    const stale = reloadHome();
    await settle();
    answer("drafts_root", "/d/drafts");
    await settle();
    const fresh = reloadHome();
    await settle();
    // The fresh reload reads first and sees the new folder.
    answer("list_drafts", [entry("a"), entry("b")], "last");
    answer("read_text", tree(["old", "new"]), "last");
    await fresh;
    expect(homeState().tree.folders.map((f) => f.id)).toEqual(["old", "new"]);
    // The stale reload's answers come late, from before the folder was made.
    answer("list_drafts", [entry("a")]);
    answer("read_text", tree(["old"]));
    await stale;
    expect(homeState().tree.folders.map((f) => f.id)).toEqual(["old", "new"]);
    expect(homeState().live.map((d) => d.draft.id)).toEqual(["a", "b"]);
  });
});
