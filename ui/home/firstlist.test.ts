// The first listing of the drafts fails: the folder tree in memory was never read whole, so
// "新建文件夹" must not write folders.json from it.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";

type Pending = { name: string; args: Record<string, unknown>; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const calls: Pending[] = [];

vi.mock("../shell/bridge", () => ({
  invoke: (name: string, args: Record<string, unknown> = {}) =>
    new Promise((resolve, reject) => calls.push({ name, args, resolve, reject })),
  invokeBytes: () => Promise.reject(new Error("no covers here")),
  localFileUrl: (p: string) => p,
}));

const { reloadHome, initHome, saveFolderTree } = await import("./home");

const markup = readFileSync(join(__dirname, "../index.html"), "utf8");
const parsed = new DOMParser().parseFromString(markup.replace(/<(link|script)\b[^>]*>(<\/script>)?/g, ""), "text/html");
document.body.replaceChildren(
  ...["home", "dlg-input", "dlg-confirm"].map((id) => document.importNode(parsed.getElementById(id)!, true)),
);
initHome(async () => {});

async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

/** Answers every pending call: the listing fails, the folder tree reads fine. */
function answerAll(): void {
  for (const c of calls.splice(0)) {
    if (c.name === "drafts_root") c.resolve("/d/drafts");
    else if (c.name === "list_drafts") c.reject(new Error("权限不够"));
    else if (c.name === "read_text") c.resolve(JSON.stringify({ folders: [{ id: "f1", name: "一", parentId: null, createdAt: 1 }], at: { a: "f1" } }));
    else c.resolve(null);
  }
}

describe("a first listing that fails", () => {
  it("leaves folders.json alone: no tree save, and a new folder is refused with the reason", async () => {
    const written: string[] = [];
    const first = reloadHome().catch(() => {});
    for (let i = 0; i < 5; i++) {
      await settle();
      answerAll();
    }
    await first;
    await saveFolderTree();

    document.getElementById("home-mkdir")!.click();
    await settle();
    (document.getElementById("input-value") as HTMLInputElement).value = "新的";
    document.getElementById("input-ok")!.click();
    for (let i = 0; i < 10; i++) {
      await settle();
      for (const c of calls) if (c.name === "write_text_atomic") written.push(String(c.args.path));
      answerAll();
    }
    expect(document.getElementById("input-err")!.textContent).toBe("没有新建：草稿列表读不出来");
    expect(written).toEqual([]);
  });
});
