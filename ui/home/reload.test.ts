// Reloads that overlap: only the newest one's reads may reach the page's lists.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";

type Pending = { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void };
const calls: Pending[] = [];

vi.mock("../shell/bridge", () => ({
  invoke: (name: string, args: Record<string, unknown> = {}) =>
    new Promise((resolve) => calls.push({ name, args, resolve })),
  invokeBytes: () => Promise.reject(new Error("no covers here")),
  localFileUrl: (p: string) => p,
}));

const { homeState, reloadHome, initHome } = await import("./home");

// The page's own markup of the home page, so the reload also renders.
const markup = readFileSync(join(__dirname, "../index.html"), "utf8");
const parsed = new DOMParser().parseFromString(markup.replace(/<(link|script)\b[^>]*>(<\/script>)?/g, ""), "text/html");
document.body.replaceChildren(document.importNode(parsed.getElementById("home")!, true));
initHome(async () => {});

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

  it("a listing that fails keeps the lists, purges nothing and says so", async () => {
    const before = homeState().live.map((d) => d.draft.id);
    const run = reloadHome();
    await settle();
    const i = calls.findIndex((c) => c.name === "list_drafts");
    calls.splice(i, 1)[0].resolve(Promise.reject(new Error("权限不够")));
    answer("read_text", tree(["old", "new"]));
    await expect(run).rejects.toThrow("权限不够");
    expect(homeState().live.map((d) => d.draft.id)).toEqual(before);
    expect(calls.filter((c) => c.name === "remove_draft")).toEqual([]);
    const note = document.getElementById("home-note")!;
    expect(note.hidden).toBe(false);
    expect(note.textContent).toContain("草稿列表读不出来：权限不够");
  });

  it("rows are text: a markup name makes no element", async () => {
    const run = reloadHome();
    await settle();
    const evil = { ...entry("x"), json: JSON.stringify({ id: "x", name: "<img src=x onerror=alert(1)>", updatedAt: 2 }) };
    answer("list_drafts", [evil]);
    answer("read_text", "");
    await run;
    const rows = document.getElementById("draft-rows")!;
    expect(rows.querySelector(".name")?.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(rows.querySelector("td.nm img")).toBeNull();
    expect(document.getElementById("home-note")!.hidden).toBe(true);
  });
});
