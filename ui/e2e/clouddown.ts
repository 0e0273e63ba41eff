// A download over a local copy with edits never uploaded, on the page's own markup and wiring
// against the stand-in: a draft opened from the cloud page, edited and closed, then "下载" from
// the row's menu asks first, and "取消" leaves its draft.json byte for byte. Then the works list
// with covers of very different shapes: rows of one height, each picture inside its box.
import { initCloud } from "../cloud";
import { cloudApi, setLogin, toLoginRecord } from "../cloud/api";
import { taskList, type TransferTask } from "../cloud/queue";
import { enqueueUpload } from "../cloud/upload";
import { initEditor, openEditor } from "../editor/editor";
import { initHome, reloadHome } from "../home";
import { createDraft, listDrafts, writeCloudLink, writeDraft, type LocalDraft } from "../model/library";
import { store } from "../model/store";
import { invoke, invokeBytes, localFileUrl, writeFileBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { startup } from "../shell/startup";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";
import { loadSkeleton, settle } from "./skeleton";

interface Fixture {
  origin: string;
  login: string;
  spaceId: string;
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const fx: Fixture = await (await fetch(localFileUrl(`${fixtureDir}/standin.json`))).json();
const readText = (path: string) => invoke<string>("read_text", { path });

function click(el: Element, type = "click"): void {
  const box = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 5 }));
}
async function until(what: string, cond: () => boolean | Promise<boolean>, ms = 20_000): Promise<void> {
  const end = performance.now() + ms;
  for (;;) {
    if (await cond()) return;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await settle(20);
  }
}
const workRow = (id: string) => document.querySelector<HTMLElement>(`#cloud-rows tr[data-work="${id}"]`);
const confirmOpen = () => $<HTMLDialogElement>("dlg-confirm").open;

await loadSkeleton();
await startup<LocalDraft>({ initHome, initEditor, openEditor, listDrafts, reloadHome, initCloud, selftestConfig: async () => null });
await setLogin(toLoginRecord(JSON.parse(fx.login)));

let dir = "";
let workId = "";

check("a draft uploaded from here is listed on the cloud page as downloaded", async () => {
  const d = await createDraft("校对稿");
  dir = d.dir;
  d.draft.cues = [{ id: "q1", start: 0, end: 2, text: "云端原文" }];
  await writeDraft(dir, d.draft);
  const t: TransferTask = enqueueUpload(dir, "校对稿", fx.spaceId, null);
  assert(await waitUntil(() => t.state !== "waiting" && t.state !== "running", 60_000), `upload still ${t.state}`);
  assertEq([t.state, t.error], ["done", ""], "upload");
  workId = JSON.parse(await readText(joinPath(dir, "cloud.json"))).workId;
  click(document.querySelector('#home [data-nav="cloud"]')!);
  await until("the work's row", () => workRow(workId)?.querySelector(".tag")?.textContent === "已下载");
});

check("opened from the cloud page, edited, closed: 下载 asks, 取消 leaves draft.json as it was", async () => {
  click(workRow(workId)!.querySelector(".name")!, "dblclick");
  await until("the editor", () => !$("editor").hidden && store.dir === dir);
  store.commit("edit", (d) => void (d.cues[0]!.text = "本地校对过"));
  click($("btn-home"));
  await until("the home page", () => $("editor").hidden && !$("home").hidden);
  const saved = await readText(joinPath(dir, "draft.json"));
  const savedMd5 = await invoke<string>("file_md5", { path: joinPath(dir, "draft.json") });
  assert(saved.includes("本地校对过"), "the edit is on disk");
  // The page as the user finds it: the row may still say what the last refresh said.
  await until("the cloud page", () => !$("view-cloud").hidden && workRow(workId) !== null);
  click(workRow(workId)!, "contextmenu");
  const item = [...document.querySelectorAll<HTMLElement>("#row-menu [data-act]")].find((b) => b.dataset.act === "down");
  assert(item, "menu entry 下载");
  click(item);
  await until("the question", () => confirmOpen() && $("cfm-title").textContent === "本地有还没上传的修改");
  const buttons = [...$("cfm-btns").querySelectorAll("button")];
  assertEq(buttons.map((b) => b.textContent), ["覆盖本地修改", "取消"], "buttons");
  buttons[1]!.click();
  await until("the question closed", () => !confirmOpen());
  // Nothing was queued, so nothing can write later; the file is the same byte for byte.
  assert(!taskList.some((t) => t.kind === "down" && t.workId === workId), "no download queued");
  await settle(500);
  assertEq(await readText(joinPath(dir, "draft.json")), saved, "draft.json");
  assertEq(await invoke<string>("file_md5", { path: joinPath(dir, "draft.json") }), savedMd5, "draft.json's MD5");
});

check("覆盖本地修改 downloads once over the edits, without a second question", async () => {
  click(workRow(workId)!, "contextmenu");
  click(document.querySelector<HTMLElement>('#row-menu [data-act="down"]')!);
  await until("the question", () => confirmOpen() && $("cfm-title").textContent === "本地有还没上传的修改");
  [...$("cfm-btns").querySelectorAll("button")][0]!.click();
  await until("the question closed", () => !confirmOpen());
  const downs = () => taskList.filter((t) => t.kind === "down" && t.workId === workId);
  await until("the download's end", () => downs().length > 0 && downs().every((t) => t.state !== "waiting" && t.state !== "running"), 60_000);
  assert(!confirmOpen(), "no second question");
  assertEq(downs().map((t) => [t.state, t.error]), [["done", ""]], "download tasks");
  const doc = JSON.parse(await readText(joinPath(dir, "draft.json")));
  assertEq(doc.cues[0].text, "云端原文", "the cue");
  const log = (await (await fetch(`${fx.origin}/_standin/requests`)).json()) as { method: string; path: string }[];
  assertEq(log.filter((r) => r.method === "GET" && r.path.split("?")[0]!.endsWith(`/works/${workId}/download`)).length, 1, "download requests");
});

check("covers of any shape are cropped into their boxes, and every row keeps one height", async () => {
  const sizes = [
    [1920, 1080],
    [1080, 1920],
    [45, 470],
  ] as const;
  const works: string[] = [];
  for (const [w, h] of sizes) {
    const d = await createDraft(`封面 ${w}×${h}`);
    d.draft.cover = { source: "frame", time: 0 };
    await writeDraft(d.dir, d.draft);
    await writeFileBytes(joinPath(d.dir, "cover.png"), await invokeBytes("read_file", { path: `${fixtureDir}/cover-${w}x${h}.png` }));
    const work = await cloudApi.createWork(fx.spaceId, d.draft.name, null);
    const c = (await cloudApi.commitVersion(fx.spaceId, work.id, 0, { name: d.draft.name }, [])) as { version: number };
    await writeCloudLink(d.dir, { spaceId: fx.spaceId, workId: work.id, version: c.version, syncedAt: d.draft.updatedAt, folderId: null });
    works.push(work.id);
  }
  click($("cloud-refresh"));
  const img = (id: string) => workRow(id)?.querySelector<HTMLImageElement>(".c-box img") ?? null;
  // Measured once every picture has loaded at its own size: an unloaded one would fit anywhere.
  const state = () => JSON.stringify(works.map((id) => [workRow(id) !== null, img(id)?.getAttribute("src")?.slice(0, 30), img(id)?.complete, img(id)?.naturalWidth]));
  await until("the covers", () => works.every((id, i) => img(id)?.complete === true && img(id)!.naturalWidth === sizes[i]![0])).catch((e) => {
    throw new Error(`${e.message}: ${state()}`);
  });
  const rows = [...document.querySelectorAll<HTMLElement>("#cloud-rows tr[data-work], #cloud-rows tr[data-folder]")];
  assert(rows.length >= 4, `rows listed: ${rows.length}`);
  assertEq([...new Set(rows.map((r) => r.getBoundingClientRect().height))], [60], "row heights");
  for (const id of works) {
    const box = img(id)!.parentElement!.getBoundingClientRect();
    const pic = img(id)!.getBoundingClientRect();
    const cell = img(id)!.closest("td")!.getBoundingClientRect();
    const inside = (a: DOMRect, b: DOMRect) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
    assertEq([box.width, box.height], [35, 36], "the box");
    assert(inside(pic, box), `picture ${JSON.stringify(pic)} inside its box ${JSON.stringify(box)}`);
    assert(inside(box, cell), `box inside its cell ${JSON.stringify(cell)}`);
  }
});

await run();
