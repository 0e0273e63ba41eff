// The home page's local drafts browser against the real host: the page's own markup, real clicks
// and keys dispatched on it, and the draft folders on disk checked after every action.
import { invoke, invokeBytes, writeFileBytes } from "../shell/bridge";
import { wireDataClose } from "../shell/confirm";
import { joinPath } from "../shell/platformLayer";
import { initHome, reloadHome } from "../home";
import type { LocalDraft } from "../model/library";
import { assert, assertEq, check, run } from "./harness";
import { row, rowNames } from "../home/testkit";

const day = 86_400_000;
const now = Date.now();
let root = "";
const opened: LocalDraft[] = [];
const atomicWrites: string[] = [];

const exists = async (path: string) => (await invoke<{ exists: boolean }>("file_info", { path })).exists;
const readText = (path: string) => invoke<string>("read_text", { path });
const put = (path: string, content: string) => invoke("write_text_atomic", { path, content });
const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

async function seed(id: string, name: string, updatedAt: number, extra: Record<string, unknown> = {}): Promise<string> {
  const dir = joinPath(root, id);
  await put(joinPath(dir, "draft.json"), JSON.stringify({ schema: 1, id, name, createdAt: updatedAt, updatedAt, ...extra }));
  return dir;
}

async function folders(): Promise<{ folders: Array<{ id: string; name: string; parentId: string | null }>; at: Record<string, string> }> {
  return JSON.parse(await readText(joinPath(root, "folders.json")));
}

async function names(): Promise<Array<[string, string]>> {
  const list = await invoke<Array<{ dir: string; json: string | null }>>("list_drafts");
  return list.map((e) => [e.dir.split("/").pop()!, (JSON.parse(e.json ?? "null") as { name: string } | null)?.name ?? ""]);
}

async function until(what: string, cond: () => boolean | Promise<boolean>, ms = 5000): Promise<void> {
  const end = performance.now() + ms;
  for (;;) {
    if (await cond()) return;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
function click(el: Element): void {
  el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
}
async function menu(r: HTMLElement, action: string): Promise<void> {
  const box = r.getBoundingClientRect();
  r.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 5 }));
  const item = document.querySelector(`#row-menu [data-act="${action}"]`);
  assert(item, `menu entry ${action}`);
  click(item);
}
function key(el: HTMLElement, k: string): void {
  el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
}
function search(text: string): void {
  const s = $<HTMLInputElement>("home-search");
  s.value = text;
  s.dispatchEvent(new Event("input", { bubbles: true }));
}
async function dialogButton(dlg: string, label: string): Promise<void> {
  await until(`${dlg} open`, () => $<HTMLDialogElement>(dlg).open);
  const b = [...$(dlg).querySelectorAll("button")].find((x) => x.textContent === label);
  assert(b, `${dlg} button ${label}`);
  click(b);
}
async function typeInto(text: string): Promise<void> {
  await until("input dialog", () => $<HTMLDialogElement>("dlg-input").open);
  $<HTMLInputElement>("input-value").value = text;
  click($("input-ok"));
}

async function loadMarkup(): Promise<void> {
  const html = await (await fetch("/index.html")).text();
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const id of ["home", "dlg-loc", "dlg-confirm", "dlg-input", "dlg-privacy", "dlg-policy"]) {
    const node = doc.getElementById(id);
    assert(node, `markup #${id}`);
    document.body.append(document.importNode(node, true));
  }
  $("home").style.height = "100vh";
}

const markupName = `<img src=x onerror="document.title='pwned'"><b>粗</b>`;

check("seeded folder: old trash purged at start, markup names shown as text", async () => {
  root = await invoke<string>("drafts_root");
  await loadMarkup();
  const realFetch = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    if (String(input).endsWith("/write_text_atomic") && typeof init?.body === "string") {
      atomicWrites.push((JSON.parse(init.body) as { path: string }).path);
    }
    return realFetch(input, init);
  };
  await seed("d1", "第一集", now - 1 * 3600_000);
  await seed("d2", "第二集", now - 2 * 3600_000);
  await seed("d3", markupName, now - 3 * 3600_000);
  await seed("d4", "文件夹里", now - 4 * 3600_000);
  const old = await seed("t-old", "过期", now - 40 * day);
  await put(joinPath(old, "trash.json"), JSON.stringify({ deletedAt: now - 31 * day, folderId: null }));
  const recent = await seed("t-recent", "快过期", now - 40 * day);
  await put(joinPath(recent, "trash.json"), JSON.stringify({ deletedAt: now - 29.5 * day, folderId: "f1" }));
  // Times no purge may trust: one written in seconds, one in the future.
  const secs = await seed("t-secs", "秒数", now - 50 * day);
  await put(joinPath(secs, "trash.json"), JSON.stringify({ deletedAt: 1734000000, folderId: null }));
  const future = await seed("t-future", "将来", now - 51 * day);
  await put(joinPath(future, "trash.json"), JSON.stringify({ deletedAt: now + 40 * day, folderId: null }));
  await put(
    joinPath(root, "folders.json"),
    JSON.stringify({ folders: [{ id: "f1", name: "文件夹一", parentId: null, createdAt: now - 5 * day }], at: { d4: "f1" } }),
  );
  wireDataClose();
  initHome(async (d) => {
    opened.push(d);
  });
  await reloadHome();
  assert(!(await exists(joinPath(old, "draft.json"))), "the draft trashed 31 days ago is gone from disk");
  assert(await exists(joinPath(recent, "draft.json")), "the draft trashed 29.5 days ago stays");
  assert(await exists(joinPath(secs, "draft.json")), "a trash time in seconds purges nothing");
  assert(await exists(joinPath(future, "draft.json")), "a trash time in the future purges nothing");
  assertEq(rowNames(), ["文件夹一", "第一集", "第二集", markupName], "root rows");
  const nm = row(markupName).querySelector(".nm")!;
  assertEq(nm.querySelector("img, b"), null, "no element made from the name");
  await new Promise((r) => setTimeout(r, 300));
  assertEq(document.title, "home", "title untouched");
});

check("trash view: days left and restore into the remembered folder", async () => {
  click($("home-trash"));
  assertEq(rowNames(), ["快过期", "秒数", "将来"], "trash rows, unknown times last");
  assertEq(row("快过期").querySelector(".c-time")?.textContent, "1 天后清除", "days left");
  for (const n of ["秒数", "将来"]) assertEq(row(n).querySelector(".c-time")?.textContent, "时间未知", n);
  await menu(row("秒数"), "restore");
  await until("restored from an unknown time", async () => !(await exists(joinPath(root, "t-secs", "trash.json"))));
  await until("its row gone", () => !rowNames().includes("秒数"));
  await menu(row("将来"), "restore");
  await until("restored from a future time", async () => !(await exists(joinPath(root, "t-future", "trash.json"))));
  await until("its row gone", () => !rowNames().includes("将来"));
  assertEq($("home-crumbs").textContent, "本地草稿›最近删除", "crumbs");
  click(row("快过期"));
  assertEq(opened.length, 0, "a trashed row does not open");
  await menu(row("快过期"), "restore");
  await until("restored", async () => !(await exists(joinPath(root, "t-recent", "trash.json"))));
  await until("mapped to its folder", async () => (await folders()).at["t-recent"] === "f1");
  await until("trash empty", () => rowNames()[0]?.startsWith("最近删除是空的") ?? false);
  click($("home-trash"));
  assertEq($("home-crumbs").textContent, "本地草稿", "back at the root");
});

check("search narrows as typed, finds every level and shows the location", async () => {
  search("集");
  assertEq(rowNames(), ["第一集", "第二集"], "集");
  search("文件");
  assertEq(rowNames(), ["文件夹一", "文件夹里"], "文件");
  assertEq(row("文件夹里").querySelector(".loc")?.textContent, "本地草稿 › 文件夹一", "location");
  assertEq($("home-crumbs").textContent, "搜索「文件」", "crumbs");
  search("没有这个");
  assertEq(rowNames(), ["没找到。"], "nothing");
  search("");
});

check("folders: create, rename, move a draft in, open, crumbs, delete", async () => {
  click($("home-mkdir"));
  await typeInto("文件夹一");
  await until("duplicate name refused", () => $("input-err").textContent === "已经有同名的文件夹了");
  await typeInto("新的");
  await until("folder written", async () => (await folders()).folders.some((f) => f.name === "新的"));
  await until("folder row", () => rowNames().includes("新的"));

  await menu(row("新的"), "rename");
  const field = document.querySelector<HTMLInputElement>("input.rename");
  assert(field, "rename field");
  field.value = "改名";
  key(field, "Enter");
  await until("renamed on disk", async () => (await folders()).folders.some((f) => f.name === "改名"));
  await until("renamed row", () => rowNames().includes("改名"));
  const id = (await folders()).folders.find((f) => f.name === "改名")!.id;

  await menu(row("第一集"), "move");
  await until("picker", () => $<HTMLDialogElement>("dlg-loc").open);
  const target = [...document.querySelectorAll(".loc-row")].find((r) => r.querySelector(".loc-name")?.textContent === "改名");
  assert(target, "picker row");
  click(target);
  click($("loc-ok"));
  await until("moved on disk", async () => (await folders()).at.d1 === id);
  await until("moved out of the root", () => !rowNames().includes("第一集"));

  click(row("改名"));
  assertEq($("home-crumbs").textContent, "本地草稿›改名", "crumbs inside");
  assertEq(rowNames(), ["第一集"], "rows inside");
  click($("home-crumbs").querySelector('[data-lgo=""]')!);
  assertEq($("home-crumbs").textContent, "本地草稿", "crumbs at the root");

  await menu(row("改名"), "del");
  await until("question", () => $("cfm-title").textContent === "确认删除文件夹「改名」？");
  assertEq($("cfm-desc").textContent, "里面的 1 个草稿不会删除，移到上一级。", "question text");
  await dialogButton("dlg-confirm", "确认删除");
  await until("folder gone on disk", async () => {
    const t = await folders();
    return !t.folders.some((f) => f.id === id) && !("d1" in t.at);
  });
  await until("draft back at the root", () => rowNames().includes("第一集"));
});

check("row menu: duplicate, rename once on Enter, delete to the trash", async () => {
  await menu(row("文件夹一"), "del");
  await dialogButton("dlg-confirm", "取消");
  click(row("文件夹一"));
  await menu(row("文件夹里"), "dup");
  await until("copy on disk", async () => (await names()).some(([, n]) => n === "文件夹里 副本"));
  const copyDir = (await names()).find(([, n]) => n === "文件夹里 副本")![0];
  await until("copy filed in the same folder", async () => (await folders()).at[copyDir] === "f1");
  await until("copy listed", () => rowNames().includes("文件夹里 副本"));
  click($("home-crumbs").querySelector('[data-lgo=""]')!);

  atomicWrites.length = 0;
  await menu(row("第二集"), "rename");
  const field = document.querySelector<HTMLInputElement>("input.rename");
  assert(field, "rename field");
  field.value = "第二集 改";
  key(field, "Enter");
  field.dispatchEvent(new FocusEvent("blur"));
  await until("renamed on disk", async () => (await names()).some(([d, n]) => d === "d2" && n === "第二集 改"));
  await until("row restored", () => rowNames().includes("第二集 改") && !document.querySelector("input.rename"));
  await new Promise((r) => setTimeout(r, 300));
  assertEq(atomicWrites.filter((p) => p.endsWith("/d2/draft.json")).length, 1, "writes of the renamed draft");

  await menu(row("第二集 改"), "del");
  await until("question", () => $("cfm-title").textContent === "确认移至最近删除？");
  await dialogButton("dlg-confirm", "确认删除");
  await until("trash mark on disk", () => exists(joinPath(root, "d2", "trash.json")));
  await until("row gone", () => !rowNames().includes("第二集 改"));
});

check("new draft takes the day's name, then (2); a click opens", async () => {
  const base = `${new Date().getMonth() + 1}月${new Date().getDate()}日`;
  click($("btn-new"));
  await until("opened", () => opened.length === 1);
  assertEq(opened[0].draft.name, base, "first name");
  await reloadHome();
  click($("btn-new"));
  await until("opened twice", () => opened.length === 2);
  assertEq(opened[1].draft.name, `${base}(2)`, "second name");
  await reloadHome();
  click(row("第一集").querySelector(".nm")!);
  await until("opened by click", () => opened.length === 3);
  assertEq(opened[2].draft.name, "第一集", "clicked draft");
});

check("a damaged folders.json stays byte-identical; the page says so and lists every draft at the root", async () => {
  const path = joinPath(root, "folders.json");
  const damaged = '{"folders": [{"id": "f1", "name": "文件夹一"';
  await invoke("write_text", { path, content: damaged });
  await reloadHome();
  assert(!$("home-note").hidden && $("home-note").textContent!.includes("读不出来"), "note shown");
  assert(rowNames().includes("文件夹里") && rowNames().includes("文件夹里 副本"), "drafts of the folder at the root");
  search("集");
  search("");
  click($("home-trash"));
  await menu(row("第二集 改"), "restore");
  await until("restored", async () => !(await exists(joinPath(root, "d2", "trash.json"))));
  click($("home-trash"));
  await until("restored row", () => rowNames().includes("第二集 改"));
  click(row("第一集"));
  await menu(row("第一集"), "dup");
  await until("copy", async () => (await names()).some(([, n]) => n === "第一集 副本"));
  await reloadHome();
  click($("btn-new"));
  await until("new draft opened", () => opened.length >= 5);
  // Acting on folders asks first; declining keeps the file.
  click($("home-mkdir"));
  await typeInto("不写");
  await until("asked", () => $("cfm-title").textContent === "文件夹信息读不出来");
  await dialogButton("dlg-confirm", "取消");
  await until("refused in the input dialog", () => ($("input-err").textContent ?? "").length > 0);
  click($("dlg-input").querySelector("[data-close]")!);
  await menu(row("第一集"), "move");
  await until("picker", () => $<HTMLDialogElement>("dlg-loc").open);
  click($("loc-ok"));
  await reloadHome();
  assertEq(await readText(path), damaged, "folders.json bytes");
});

check("a failed listing: new folder leaves folders.json byte-identical; unreadable drafts are counted and keep their places", async () => {
  const path = joinPath(root, "folders.json");
  const tree = JSON.stringify({
    folders: [{ id: "f1", name: "文件夹一", parentId: null, createdAt: now - 5 * day }],
    at: { d4: "f1", "u-latin": "f1", "u-dir": "f1", gone: "f1" },
  });
  await put(path, tree);
  // Not UTF-8, and a folder in the place of draft.json.
  const latin = new Uint8Array([...new TextEncoder().encode('{"name":"caf'), 0xe9, ...new TextEncoder().encode('"}')]);
  await invoke("make_dir", { path: joinPath(root, "u-latin") });
  await writeFileBytes(joinPath(root, "u-latin", "draft.json"), latin);
  await invoke("make_dir", { path: joinPath(root, "u-dir", "draft.json") });

  let failList = true;
  const realFetch = window.fetch;
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) =>
    failList && String(input).endsWith("/list_drafts")
      ? Promise.resolve(new Response("模拟：草稿目录读不出来", { status: 500 }))
      : realFetch(input, init);
  try {
    await reloadHome().catch(() => {});
    assert(($("home-note").textContent ?? "").includes("草稿列表读不出来"), "listing failure shown");
    click($("home-mkdir"));
    await typeInto("不该写");
    await until("refused", () => ($("input-err").textContent ?? "").includes("草稿列表读不出来"));
    click($("dlg-input").querySelector("[data-close]")!);
    assertEq(await readText(path), tree, "folders.json bytes after a new folder over a failed listing");
  } finally {
    failList = false;
    window.fetch = realFetch;
  }

  await reloadHome();
  assert(($("home-note").textContent ?? "").includes("有 2 个草稿文件夹读不出来"), `note: ${$("home-note").textContent}`);
  click($("home-mkdir"));
  await typeInto("新的");
  await until("written", async () => (await folders()).folders.some((f) => f.name === "新的"));
  const at = (await folders()).at;
  assertEq([at.d4, at["u-latin"], at["u-dir"], at.gone], ["f1", "f1", "f1", undefined], "places kept, the gone one pruned");
  const bytes = new Uint8Array(await invokeBytes("read_file", { path: joinPath(root, "u-latin", "draft.json") }));
  assertEq([...bytes].join(","), [...latin].join(","), "unreadable draft's bytes");
});

check("a draft with wrongly typed fields: a dialog names it, nothing opens, the page stays usable", async () => {
  await seed("typed", "类型不对", now, { cues: [{ id: "q", start: "1", end: 2, text: "x" }] });
  await reloadHome();
  const before = opened.length;
  click(row("类型不对"));
  await until("dialog", () => $<HTMLDialogElement>("dlg-confirm").open);
  assertEq($("cfm-title").textContent, "打不开草稿", "title");
  const text = $("cfm-desc").textContent ?? "";
  assert(text.includes("「类型不对」") && text.includes("cues[0].start"), text);
  await dialogButton("dlg-confirm", "知道了");
  assertEq(opened.length, before, "not opened");
  click(row("第一集"));
  await until("another draft opens", () => opened.length === before + 1);
});

void run();
