// The home page's actions against a small disk of files that can be slow, full or read-only:
// folders.json is written by one change at a time, drafts are opened, renamed and copied as
// their draft.json is on disk, and an action that fails says so and leaves nothing behind.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { row, rowNames } from "./testkit";

const ROOT = "/d/drafts";

/** Files by path; folders are the paths' parents. */
const disk = {
  files: new Map<string, string>(),
  /** Set: every write fails with this text (a full or read-only disk)... */
  failWrites: null as string | null,
  /** ...or only the writes of paths ending so. */
  failOnly: "",
  /** Each write takes this long, in ms of the real clock; each listing `listMs`. */
  writeMs: 0,
  listMs: 0,
  inFlight: new Map<string, number>(),
  /** The most writes of one path that were ever under way at once. */
  mostAtOnce: 0,
  writes: [] as string[],
  /** Reads of these paths answer once their promise settles. */
  holds: new Map<string, Promise<void>>(),
  answered: [] as string[],
};

function folderOf(path: string): string {
  return path.slice(0, path.lastIndexOf("/"));
}

function draftEntries(): unknown[] {
  const dirs = new Set<string>();
  for (const p of disk.files.keys()) if (folderOf(folderOf(p)) === ROOT && !p.slice(ROOT.length + 1).startsWith(".")) dirs.add(folderOf(p));
  return [...dirs]
    .filter((dir) => disk.files.has(`${dir}/draft.json`))
    .map((dir) => ({
      dir,
      json: disk.files.get(`${dir}/draft.json`),
      mtime_ms: 1,
      cloud: disk.files.get(`${dir}/cloud.json`) ?? null,
      trash: disk.files.get(`${dir}/trash.json`) ?? null,
    }));
}

async function host(name: string, args: Record<string, string>): Promise<unknown> {
  switch (name) {
    case "drafts_root":
      return ROOT;
    case "list_drafts": {
      // The folder is read at once; the answer comes later.
      const entries = draftEntries();
      if (disk.listMs) await new Promise((r) => setTimeout(r, disk.listMs));
      return entries;
    }
    case "read_text": {
      if (disk.holds.has(args.path)) {
        await disk.holds.get(args.path);
        disk.answered.push(args.path);
      }
      const text = disk.files.get(args.path);
      if (text === undefined) throw new Error(`${args.path}: No such file or directory (os error 2)`);
      return text;
    }
    case "file_info":
      return { exists: disk.files.has(args.path), size: 0, mtime_ms: disk.files.has(args.path) ? 5 : 0 };
    case "write_text_atomic": {
      const n = (disk.inFlight.get(args.path) ?? 0) + 1;
      disk.inFlight.set(args.path, n);
      disk.mostAtOnce = Math.max(disk.mostAtOnce, n);
      try {
        if (disk.writeMs) await new Promise((r) => setTimeout(r, disk.writeMs));
        if (disk.failWrites !== null && args.path.endsWith(disk.failOnly)) throw new Error(`${args.path}: ${disk.failWrites}`);
        disk.files.set(args.path, args.content);
        disk.writes.push(args.path);
        return null;
      } finally {
        disk.inFlight.set(args.path, (disk.inFlight.get(args.path) ?? 1) - 1);
      }
    }
    case "copy_draft": {
      // As the host: the copy is made whole (its own draft.json, no cloud link) before it takes
      // its name; one that cannot be written leaves nothing.
      if (disk.failWrites !== null) throw new Error(disk.failWrites);
      for (const [p, text] of [...disk.files]) if (p.startsWith(`${args.src}/`)) disk.files.set(args.dst + p.slice(args.src.length), text);
      if (args.draft !== undefined) {
        disk.files.set(`${args.dst}/draft.json`, args.draft);
        disk.files.delete(`${args.dst}/cloud.json`);
      }
      return null;
    }
    case "remove_in_drafts":
      if (disk.failWrites !== null && disk.files.has(args.path)) throw new Error(disk.failWrites);
      disk.files.delete(args.path);
      return null;
    case "remove_draft":
      for (const p of [...disk.files.keys()]) if (p.startsWith(`${args.dir}/`)) disk.files.delete(p);
      return null;
    default:
      throw new Error(`unexpected command ${name}`);
  }
}

vi.mock("../shell/bridge", () => ({
  invoke: (name: string, args: Record<string, string> = {}) => host(name, args),
  invokeBytes: () => Promise.reject(new Error("no covers here")),
  localFileUrl: (p: string) => p,
}));

const { initHome, reloadHome, homeState, setHomeCloudHooks } = await import("./home");
const { wireDataClose } = await import("../shell/confirm");

const markup = readFileSync(join(__dirname, "../index.html"), "utf8");
const parsed = new DOMParser().parseFromString(markup.replace(/<(link|script)\b[^>]*>(<\/script>)?/g, ""), "text/html");
document.body.replaceChildren(
  ...["home", "dlg-input", "dlg-confirm", "dlg-loc"].map((id) => document.importNode(parsed.getElementById(id)!, true)),
);
wireDataClose();
const opened: Array<{ dir: string; name: string; cues: string }> = [];
initHome(async (d) => {
  opened.push({ dir: d.dir, name: d.draft.name, cues: d.draft.cues.map((c) => c.text).join() });
});

const $ = (id: string) => document.getElementById(id)!;

function put(path: string, value: unknown): void {
  disk.files.set(path, JSON.stringify(value));
}
function json(path: string): Record<string, any> {
  return JSON.parse(disk.files.get(path)!);
}
function seedDraft(id: string, name: string, cues: string[] = []): void {
  put(`${ROOT}/${id}/draft.json`, {
    schema: 1,
    id,
    name,
    createdAt: 1,
    updatedAt: 1,
    cues: cues.map((text, i) => ({ id: `q${i}`, start: i, end: i + 1, text })),
  });
}

async function until(what: string, cond: () => boolean, ms = 2000): Promise<void> {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

function menu(r: HTMLElement, action: string): void {
  r.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  (document.querySelector(`#row-menu [data-act="${action}"]`) as HTMLElement).click();
}
function alertText(): string | null {
  const dlg = $("dlg-confirm") as HTMLDialogElement;
  return dlg.open ? `${$("cfm-title").textContent}|${$("cfm-desc").textContent}` : null;
}
function closeAlert(): void {
  ($("dlg-confirm") as HTMLDialogElement).close();
}
/** Every path on disk, for "nothing left behind". */
function paths(): string[] {
  return [...disk.files.keys()].sort();
}
function enterFolder(name: string): void {
  row(name).click();
}
function toRoot(): void {
  ($("home-crumbs").querySelector('[data-lgo=""]') as HTMLElement).click();
}

beforeEach(async () => {
  disk.files.clear();
  disk.failWrites = null;
  disk.failOnly = "";
  disk.writeMs = 0;
  disk.listMs = 0;
  disk.mostAtOnce = 0;
  disk.writes.length = 0;
  disk.holds.clear();
  disk.answered.length = 0;
  opened.length = 0;
  for (const d of document.querySelectorAll("dialog")) (d as HTMLDialogElement).close();
  seedDraft("a", "第一集", ["一"]);
  seedDraft("b", "第二集");
  put(`${ROOT}/folders.json`, { folders: [{ id: "f1", name: "文件夹一", parentId: null, createdAt: 1 }], at: {} });
  await reloadHome();
  toRoot();
});

describe("folders.json, one change at a time", () => {
  it("two quick clicks on 开始创作 inside a folder: two drafts, both filed, never two writes at once", async () => {
    disk.writeMs = 5;
    enterFolder("文件夹一");
    $("btn-new").click();
    $("btn-new").click();
    await until("both opened", () => opened.length === 2);
    const at = json(`${ROOT}/folders.json`).at as Record<string, string>;
    expect(opened.map((o) => at[o.dir.split("/").pop()!])).toEqual(["f1", "f1"]);
    expect(new Set(opened.map((o) => o.name)).size).toBe(2);
    expect(disk.mostAtOnce).toBe(1);
    expect(alertText()).toBeNull();
  });

  it("a change asked for while another is written builds on it, also after a reload read the older file", async () => {
    disk.writeMs = 20;
    menu(row("第一集"), "move");
    await until("picker", () => ($("dlg-loc") as HTMLDialogElement).open);
    ([...document.querySelectorAll(".loc-row")].find((r) => r.textContent?.includes("文件夹一")) as HTMLElement).click();
    $("loc-ok").click();
    // While the move is being written, a reload (the cloud page's, say) reads the file before it...
    await new Promise((r) => setTimeout(r, 5));
    await reloadHome();
    expect(disk.inFlight.get(`${ROOT}/folders.json`)).toBe(1);
    // ...and a new folder is made right then.
    $("home-mkdir").click();
    ($("input-value") as HTMLInputElement).value = "二";
    $("input-ok").click();
    await until("folder written", () => json(`${ROOT}/folders.json`).folders.length === 2);
    await until("written", () => !disk.inFlight.get(`${ROOT}/folders.json`));
    expect(json(`${ROOT}/folders.json`).at).toEqual({ a: "f1" });
    expect(disk.mostAtOnce).toBe(1);
    await until("the move shown", () => !rowNames().includes("第一集"));
    expect(homeState().tree.at).toEqual({ a: "f1" });
  });

  it("a reload whose reads began before a change was written keeps the change", async () => {
    enterFolder("文件夹一");
    disk.listMs = 40;
    const slow = reloadHome(); // reads folders.json now, the drafts later
    $("btn-new").click();
    await until("opened", () => opened.length === 1);
    const name = opened[0].dir.split("/").pop()!;
    expect(json(`${ROOT}/folders.json`).at).toEqual({ [name]: "f1" });
    await slow;
    expect(homeState().tree.at).toEqual({ [name]: "f1" });
    // The next change starts from the tree with the new draft filed.
    disk.listMs = 0;
    $("home-mkdir").click();
    ($("input-value") as HTMLInputElement).value = "二";
    $("input-ok").click();
    await until("folder written", () => json(`${ROOT}/folders.json`).folders.length === 2);
    expect(json(`${ROOT}/folders.json`).at).toEqual({ [name]: "f1" });
  });
});

describe("drafts are taken as they are on disk", () => {
  // The listed copy is older than the file: the editor saved after the list was read.
  beforeEach(() => {
    seedDraft("a", "第一集", ["一", "新的"]);
  });

  it("a click opens draft.json as it is now", async () => {
    row("第一集").click();
    await until("opened", () => opened.length === 1);
    expect(opened[0]).toEqual({ dir: `${ROOT}/a`, name: "第一集", cues: "一,新的" });
  });

  it("a click on another draft while the first one's file is read opens only the other", async () => {
    let answer = () => {};
    disk.holds.set(`${ROOT}/a/draft.json`, new Promise<void>((r) => (answer = r)));
    row("第一集").click();
    row("第二集").click();
    await until("opened", () => opened.length === 1);
    answer();
    await until("its read answered", () => disk.answered.length === 1);
    await new Promise((r) => setTimeout(r, 0));
    expect(opened.map((o) => o.name)).toEqual(["第二集"]);
  });

  it("a click on a draft, then 开始创作 while its file is read: only the new draft opens", async () => {
    let answer = () => {};
    disk.holds.set(`${ROOT}/a/draft.json`, new Promise<void>((r) => (answer = r)));
    row("第一集").click();
    $("btn-new").click();
    await until("opened", () => opened.length === 1);
    answer();
    await until("its read answered", () => disk.answered.length === 1);
    await new Promise((r) => setTimeout(r, 0));
    expect([opened.length, opened.some((o) => o.dir === `${ROOT}/a`)]).toEqual([1, false]);
  });

  it("a draft renamed in its row, then opened by a click on the row while the new name is written, opens under its new name", async () => {
    disk.writeMs = 30;
    menu(row("第一集"), "rename");
    const field = document.querySelector<HTMLInputElement>("input.rename")!;
    field.value = "改了名";
    // The click leaves the field (which ends the rename), then opens the row.
    field.dispatchEvent(new FocusEvent("blur"));
    field.closest("tr")!.click();
    await until("opened", () => opened.length === 1);
    await until("written", () => json(`${ROOT}/a/draft.json`).name === "改了名");
    expect(opened.map((o) => o.name)).toEqual(["改了名"]);
  });

  it("rename and copy keep what is on disk", async () => {
    menu(row("第一集"), "rename");
    const field = document.querySelector<HTMLInputElement>("input.rename")!;
    field.value = "改名";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await until("renamed", () => json(`${ROOT}/a/draft.json`).name === "改名");
    expect(json(`${ROOT}/a/draft.json`).cues.map((c: { text: string }) => c.text)).toEqual(["一", "新的"]);
    await until("row", () => rowNames().includes("改名"));
    menu(row("改名"), "dup");
    await until("copied", () => draftEntries().length === 3);
    const copy = paths().find((p) => p.endsWith("/draft.json") && !p.includes("/a/") && !p.includes("/b/"))!;
    expect(json(copy).name).toBe("改名 副本");
    expect(json(copy).cues.map((c: { text: string }) => c.text)).toEqual(["一", "新的"]);
  });

  it("a copy alone, with the listed copy left as it was, takes draft.json as it is now", async () => {
    menu(row("第一集"), "dup");
    await until("copied", () => draftEntries().length === 3);
    const copy = paths().find((p) => p.endsWith("/draft.json") && !p.includes("/a/") && !p.includes("/b/"))!;
    expect(json(copy).name).toBe("第一集 副本");
    expect(json(copy).cues.map((c: { text: string }) => c.text)).toEqual(["一", "新的"]);
  });
});

describe("an action on a full or read-only disk", () => {
  const reasons = [
    ["full", "No space left on device (os error 28)", "磁盘空间不足"],
    ["read-only", "Read-only file system (os error 30)", "磁盘是只读的"],
  ] as const;

  const actions: Array<{ what: string; title: string; text: string; act: () => Promise<void> | void }> = [
    { what: "复制", title: "复制失败", text: "「第一集」没有复制", act: () => menu(row("第一集"), "dup") },
    {
      what: "重命名",
      title: "重命名失败",
      text: "「第一集」没有改名",
      act: () => {
        menu(row("第一集"), "rename");
        const field = document.querySelector<HTMLInputElement>("input.rename")!;
        field.value = "改名";
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      },
    },
    {
      what: "删除",
      title: "删除失败",
      text: "「第一集」没有移到最近删除",
      act: async () => {
        menu(row("第一集"), "del");
        await until("question", () => $("cfm-title").textContent === "确认移至最近删除？");
        ([...$("cfm-btns").querySelectorAll("button")].find((b) => b.textContent === "确认删除") as HTMLElement).click();
      },
    },
    {
      what: "开始创作 in a folder",
      title: "新建草稿失败",
      text: "没有建成新草稿",
      act: () => {
        enterFolder("文件夹一");
        $("btn-new").click();
      },
    },
    {
      what: "移动到",
      title: "移动失败",
      text: "「第一集」没有移动，还在原来的位置",
      act: async () => {
        menu(row("第一集"), "move");
        await until("picker", () => ($("dlg-loc") as HTMLDialogElement).open);
        ([...document.querySelectorAll(".loc-row")].find((r) => r.textContent?.includes("文件夹一")) as HTMLElement).click();
        $("loc-ok").click();
      },
    },
  ];

  for (const [disk_, error, cause] of reasons) {
    it.each(actions)(`${disk_}: $what says what failed and why, and leaves nothing`, async ({ title, text, act }) => {
      const before = paths();
      const tree = disk.files.get(`${ROOT}/folders.json`);
      disk.failWrites = error;
      await act();
      await until("a message", () => alertText()?.startsWith(title) ?? false);
      expect(alertText()).toContain(`${text}：${cause}`);
      // The cause in Chinese, not the system's English text with the file's full path.
      expect(alertText()).not.toContain(error);
      expect(alertText()).not.toContain("/");
      expect(paths()).toEqual(before);
      expect(disk.files.get(`${ROOT}/folders.json`)).toBe(tree);
      closeAlert();
      await reloadHome();
      toRoot();
      // What the page shows is what is on disk: the draft under its name, at the root.
      expect(rowNames()).toEqual(["文件夹一", "第一集", "第二集"]);
      expect(homeState().tree.at).toEqual({});
      expect(opened).toEqual([]);
    });

    it(`${disk_}: 开始创作 in a folder whose folders.json cannot be written keeps no draft`, async () => {
      const before = paths();
      disk.failWrites = error;
      disk.failOnly = "folders.json";
      enterFolder("文件夹一");
      $("btn-new").click();
      await until("a message", () => alertText()?.startsWith("新建草稿失败") ?? false);
      expect(alertText()).toContain(`没有建成新草稿：${cause}`);
      expect(disk.writes.some((p) => p.endsWith("/draft.json"))).toBe(true);
      expect(paths()).toEqual(before);
      expect(opened).toEqual([]);
      closeAlert();
    });

    it(`${disk_}: 新建文件夹 keeps its dialog open with the reason, and says the truth when asked again`, async () => {
      disk.failWrites = error;
      $("home-mkdir").click();
      ($("input-value") as HTMLInputElement).value = "新的";
      $("input-ok").click();
      await until("a reason", () => ($("input-err").textContent ?? "") !== "");
      expect($("input-err").textContent).toMatch(new RegExp(`^没有新建：${cause}`));
      expect($("input-err").textContent).not.toContain(error);
      $("input-err").textContent = "";
      $("input-ok").click();
      await until("a reason again", () => ($("input-err").textContent ?? "") !== "");
      expect($("input-err").textContent).not.toContain("已经有同名的文件夹了");
      disk.failWrites = null;
      $("input-ok").click();
      await until("closed", () => !($("dlg-input") as HTMLDialogElement).open);
      expect(json(`${ROOT}/folders.json`).folders.map((f: { name: string }) => f.name)).toEqual(["文件夹一", "新的"]);
    });
  }
});

describe("deleting a draft whose transfer runs", () => {
  const confirmBtn = (label: string) => [...$("cfm-btns").querySelectorAll("button")].find((b) => b.textContent === label) as HTMLElement;

  /** A transfer of draft "a" that writes into its folder until it is stopped. */
  function runningTransfer(stops: boolean) {
    const log: string[] = [];
    let running = true;
    const writer = setInterval(() => {
      if (running) put(`${ROOT}/a/cloud.json`, { spaceId: "s", workId: "w", version: 0, syncedAt: 0, folderId: null });
    }, 1);
    setHomeCloudHooks({
      transfers: (d) => (running && d.dir === `${ROOT}/a` ? "上传" : null),
      stopTransfers: async (d) => {
        log.push(`stop ${d.dir}`);
        await new Promise((r) => setTimeout(r, 20));
        if (stops) running = false;
        return stops;
      },
    });
    return { log, done: () => clearInterval(writer) };
  }

  it.each([
    ["删除", "确认移至最近删除？", "这个草稿正在上传，删除会取消这次上传。\n最近删除中的文件会保留 30 天", false],
    ["彻底删除", "确认彻底删除？", "这个草稿正在上传，删除会取消这次上传。\n彻底删除后不能恢复（素材文件不会动）。", true],
  ])("%s says so, stops the transfer first, and nothing writes into the folder after", async (_what, title, text, fromTrash) => {
    if (fromTrash) {
      put(`${ROOT}/a/trash.json`, { deletedAt: Date.now(), folderId: null });
      await reloadHome();
      $("home-trash").click();
    }
    const t = runningTransfer(true);
    try {
      menu(row("第一集"), "del");
      await until("question", () => $("cfm-title").textContent === title);
      expect($("cfm-desc").textContent).toBe(text);
      confirmBtn("确认删除").click();
      if (fromTrash) await until("the folder gone", () => !disk.files.has(`${ROOT}/a/draft.json`));
      else await until("the trash mark", () => disk.files.has(`${ROOT}/a/trash.json`));
      expect(t.log).toEqual([`stop ${ROOT}/a`]);
      const after = paths();
      await new Promise((r) => setTimeout(r, 30));
      expect(paths()).toEqual(after);
      expect(alertText()).toBeNull();
    } finally {
      t.done();
      setHomeCloudHooks({});
      if (fromTrash) $("home-trash").click();
    }
  });

  it("a transfer that does not stop in time keeps the draft where it was, and says why", async () => {
    const t = runningTransfer(false);
    try {
      menu(row("第一集"), "del");
      await until("question", () => $("cfm-title").textContent === "确认移至最近删除？");
      confirmBtn("确认删除").click();
      await until("a message", () => alertText()?.startsWith("删除失败") ?? false);
      expect(alertText()).toBe("删除失败|「第一集」没有移到最近删除：传输还没停下来，请稍后再试");
      expect(disk.files.has(`${ROOT}/a/trash.json`)).toBe(false);
      closeAlert();
    } finally {
      t.done();
      setHomeCloudHooks({});
    }
  });
});
