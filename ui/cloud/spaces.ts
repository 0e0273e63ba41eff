// The cloud page: the side-bar list of spaces, the space card, the table and the tablet selection
// mode, drawn from the state in spacestate.ts; and the wiring of the page's parts (actions,
// settings, trash), which reach the page only through the hooks given here. Every name shown
// here comes from users or the service, so all of it goes in as text.
import { currentLogin, currentUser, displayName, onUserChange, type CloudFolder, type QuotaDetails, type Space, type Work } from "./api";
import { h, byId } from "./dom";
import { host } from "./host";
import { openLogin, setCloudMessage, updateLoginState } from "./login";
import { isWorkBusy, onTasksChange, taskList } from "./queue";
import { formatCloudTime } from "./sync";
import { setQuotaHandler } from "./upload";
import { openTransfers } from "./transfers";
import { loadCoverUrl } from "../editor/cover";
import { draftDuration, formatTime } from "../model/draft";
import { needsSync, type LocalDraft } from "../model/library";
import { localFileUrl } from "../shell/bridge";
import { addBackHandler, isTablet } from "../shell/platformLayer";
import { Latest } from "../shell/current";
import { icon } from "../shell/icon";
import { showRowMenu } from "../shell/rowmenu";
import { onTabletWorkTap, pickDraftsToUpload, rowActions, runCloudAction, runPickAction, runRowAction, newCloudFolder } from "./actions";
import { showQuotaDialog, restoreDeletedSpace, trashDaysText } from "./trash";
import { openJoin, openNewSpace, openSpaceSettings, initSpaceDialogs } from "./settings";
import {
  cloud,
  fetchSpaces,
  folderPathText,
  loadCurrentSpace,
  localCopy,
  ownedSharedCount,
  pickedRows,
  selectSpace,
  sharedSpaceLimit,
  spaceWritable,
  takeSpaces,
  wirePage,
  type CloudRow,
  type Filter,
  type SortKey,
} from "./spacestate";
import { capPercent, cloudTimeText, errorText, folderChain, folderTimes, formatSize, peopleIcon, timeOf } from "./spacetext";

// What the tests and the rest of the program take from the page, from where it now lives.
export { cloud, currentSpace, folderPathText, spaceName, toLoadedSpace } from "./spacestate";
export { errorText, folderChain, folderTimes, formatSize, subtreeOf } from "./spacetext";

export function showCloudMessage(text: string, bad = false): void {
  const el = byId("cloud-msg");
  if (!el) return;
  el.textContent = text;
  el.classList.toggle("bad", bad);
  el.hidden = text === "";
}

function named(): boolean {
  const u = currentUser();
  return u !== null && !!u.nickname;
}

const refreshes = new Latest();

export async function refreshCloud(): Promise<void> {
  if (!named()) {
    updateLoginState();
    if (byId("view-cloud") && !byId("view-cloud")!.hidden) openLogin();
    return;
  }
  showCloudMessage("");
  // A refresh of a login left since, or overtaken by a newer one, draws nothing.
  const ticket = refreshes.start(currentLogin);
  try {
    const [got, locals] = await Promise.all([fetchSpaces(), host.listDrafts()]);
    if (!ticket.current()) return;
    takeSpaces(got);
    cloud.locals = locals;
    await loadCurrentSpace();
    if (!ticket.current()) return;
    const s = cloud.loadedSpace;
    if (s && cloud.folder !== null && !s.folders.some((f) => f.id === cloud.folder)) cloud.folder = null;
  } catch (e) {
    if (!ticket.current()) return;
    showCloudMessage(errorText(e), true);
  }
  renderNav();
  renderSpacePage();
  cloud.localsChanged();
}

export function showCloudView(): void {
  const view = byId("view-cloud");
  const nav = document.querySelector<HTMLElement>('#home [data-nav="cloud"]');
  if (view?.hidden && nav) nav.click();
  else void refreshCloud();
}

const collator = new Intl.Collator("zh-CN", { numeric: true });

export function sortItems(folders: CloudFolder[], works: Work[], key: SortKey, trash: boolean): [CloudFolder[], Work[]] {
  if (key === "name") {
    return [[...folders].sort((a, b) => collator.compare(a.name, b.name)), [...works].sort((a, b) => collator.compare(a.name, b.name))];
  }
  if (key === "size") return [folders, [...works].sort((a, b) => (b.size ?? 0) - (a.size ?? 0))];
  const t = (w: Work) => (timeOf(trash ? w.deletedAt : w.updatedAt) ?? -Infinity);
  return [folders, [...works].sort((a, b) => t(b) - t(a))];
}

/** Makes a space the loaded one and renders. */
export async function switchSpace(id: string): Promise<void> {
  if (cloud.loadedSpace?.id === id) return;
  selectSpace(id);
  await loadCurrentSpace();
  renderNav();
  renderSpacePage();
}

// ---- icons --------------------------------------------------------------------------------------

const lockIcon = () => icon("M5.5 9h9v7.5h-9z", "M7.5 9V6.5a2.5 2.5 0 0 1 5 0V9");
const plusIcon = () => icon("M10 4v12", "M4 10h12");
const searchIcon = () => icon("M8.5 3.5a5 5 0 1 1 0 10 5 5 0 0 1 0-10z", "M12.2 12.2l4.3 4.3");
const gearIcon = () => icon("M10 7a3 3 0 1 0 0 6 3 3 0 0 0 0-6z", "M10 2.5v2.5", "M10 15v2.5", "M2.5 10H5", "M15 10h2.5", "M4.7 4.7l1.8 1.8", "M13.5 13.5l1.8 1.8", "M4.7 15.3l1.8-1.8", "M13.5 6.5l1.8-1.8");

// ---- side-bar list ------------------------------------------------------------------------------

export function renderNav(): void {
  const nav = byId("nav-spaces");
  if (!nav) return;
  const viewShown = byId("view-cloud")?.hidden === false;
  const out: HTMLElement[] = [];
  for (const s of cloud.spaces) {
    const gone = !!s.deletedAt;
    const b = h("button", {
      class: ["nav", "space", gone ? "gone" : "", viewShown && s.id === cloud.selected && !gone ? "on" : ""].filter(Boolean).join(" "),
      "data-sid": s.id,
      title: gone ? "在回收站里，点一下可以恢复" : s.kind === "private" ? "私人空间，只有自己" : "公共空间",
    });
    b.append(s.kind === "private" ? lockIcon() : peopleIcon(), h("span", { class: "sname", text: s.name + (gone ? "（回收站）" : "") }));
    out.push(b);
  }
  const join = h("button", { class: "nav act first", "data-act": "join" });
  join.append(plusIcon(), h("span", { text: "加入空间" }));
  out.push(join);
  if (ownedSharedCount() < sharedSpaceLimit()) out.push(h("button", { class: "nav act", "data-act": "new", text: "新建公共空间" }));
  nav.replaceChildren(...out);
}

function onNavClick(e: MouseEvent): void {
  const b = (e.target as Element).closest<HTMLElement>("button");
  if (!b) return;
  if (b.dataset.act === "join") return openJoin();
  if (b.dataset.act === "new") return openNewSpace();
  const s = cloud.spaces.find((x) => x.id === b.dataset.sid);
  if (!s) return;
  if (s.deletedAt) return void restoreDeletedSpace(s);
  selectSpace(s.id);
  showCloudView();
}

// ---- page markup --------------------------------------------------------------------------------

function pageMarkup(): HTMLElement[] {
  const card = h(
    "div",
    { class: "space-card" },
    h("div", { id: "space-ring", class: "space-ring" }, h("span", { id: "space-ring-ch" })),
    h(
      "div",
      { class: "space-head" },
      h("div", { class: "space-line" }, h("span", { id: "space-name" }), h("span", { id: "space-tag", class: "space-tag" })),
      h("div", { id: "space-stat", class: "muted small" }),
    ),
    h(
      "div",
      { id: "cap-block", class: "cap", title: "这个空间占用的容量（只算最新版本，回收站里的作品也算）" },
      h("div", { class: "cap-line small" }, h("span", { id: "cap-used" }), h("span", { id: "cap-total", class: "muted" })),
      h("div", { class: "cap-track" }, h("div", { id: "cap-bar" })),
    ),
    h("button", { id: "sp-members", title: "成员" }, peopleIcon(), h("span", { id: "sp-members-n" })),
    h("button", { id: "sp-invite", class: "accent" }, plusIcon(), h("span", { text: "邀请" })),
    h("button", { id: "sp-settings", title: "空间设置" }, gearIcon()),
  );
  const menu = (id: string, attr: string, items: [string, string][]) =>
    h("div", { id, class: "ct-menu cloud-menu", hidden: true }, ...items.map(([v, t]) => h("button", { [attr]: v, text: t })));
  const tools = h(
    "div",
    { class: "cloud-tools" },
    h("button", { id: "cloud-upload", title: "把本地草稿上传到当前文件夹", text: "上传" }),
    h("button", { id: "cloud-mkdir", title: "新建文件夹" }, h("i", { class: "ficon sm" })),
    h("button", { id: "btn-transfers", text: "传输" }, h("span", { id: "xfer-badge", class: "badge", hidden: true })),
    h("div", { id: "cloud-crumbs" }),
    h("span", { class: "grow" }),
    h("label", { class: "cloud-find", title: "搜索全部作品" }, searchIcon(), h("input", { id: "cloud-search", type: "search", placeholder: "搜索全部作品" })),
    h("span", { class: "menu-wrap" }, h("button", { id: "cloud-sort-btn", text: "排序" }), menu("cloud-sort-menu", "data-sort", [["time", "最后修改时间"], ["name", "名称"], ["size", "大小"]])),
    h(
      "span",
      { class: "menu-wrap" },
      h("button", { id: "cloud-filter-btn", title: "只看文件夹或草稿" }, h("span", { id: "cloud-filter-label", text: "全部" })),
      menu("cloud-filter-menu", "data-filter", [["all", "全部"], ["folder", "文件夹"], ["draft", "草稿"]]),
    ),
    h("i", { class: "tb-sep" }),
    h("button", { id: "cloud-refresh", title: "刷新", text: "↻" }),
  );
  const table = h(
    "table",
    { class: "drafts cloud" },
    h(
      "thead",
      {},
      h(
        "tr",
        {},
        h("th", { class: "c-th", text: "全部" }),
        h("th", { class: "nm", "data-sortby": "name", text: "名称" }),
        h("th", { class: "c-num", "data-sortby": "size", text: "大小" }),
        h("th", { class: "c-num", text: "时长" }),
        h("th", { class: "c-num", text: "类型" }),
        h("th", { class: "c-time", "data-sortby": "time", text: "最后修改时间" }),
      ),
    ),
    h("tbody", { id: "cloud-rows" }),
  );
  const actbar = h(
    "div",
    { id: "cloud-actbar", hidden: true },
    ...([["down", "下载"], ["rename", "重命名"], ["move", "移动"], ["del", "删除"], ["restore", "恢复"], ["purge", "彻底删除"]] as const).map(([a, t]) =>
      h("button", { "data-pact": a }, h("i", { class: `pact-ic pact-${a}` }), h("span", { text: t })),
    ),
  );
  const main = h(
    "div",
    { id: "cloud-main", hidden: true },
    card,
    h("div", { id: "space-off", hidden: true, text: "这个空间被站长停用了：只能查看和下载，不能上传、新建、改名、邀请。" }),
    h(
      "div",
      { class: "cloud-tabs" },
      h("button", { "data-ctab": "space", class: "on", text: "云空间" }),
      h("button", { "data-ctab": "trash", title: "删除的作品在这里放 30 天", text: "回收站" }),
    ),
    tools,
    h(
      "div",
      { id: "cloud-pickbar", hidden: true },
      h("b", { id: "pick-count", text: "已选择 0 个" }),
      h("span", { class: "grow" }),
      h("button", { id: "pick-all", class: "link", text: "全选" }),
      h("button", { id: "pick-done", class: "link", text: "完成" }),
    ),
    table,
    h("p", { id: "cloud-empty", class: "muted", hidden: true }),
    actbar,
  );
  return [main, h("p", { id: "cloud-msg", class: "muted small", hidden: true })];
}

// ---- space card ---------------------------------------------------------------------------------

export function spaceTagText(s: Space): string {
  if (s.kind === "private") return "私人 · 只有自己";
  return s.role === "owner" ? "公共 · 我是所有者" : "公共 · 成员";
}

export function renderSpaceCard(): void {
  const s = cloud.loadedSpace;
  if (!s) return;
  const set = (id: string, text: string) => {
    const el = byId(id);
    if (el) el.textContent = text;
  };
  set("space-ring-ch", [...s.name][0] ?? "");
  set("space-name", s.name);
  const tag = spaceTagText(s);
  set("space-tag", tag);
  byId("space-tag")!.hidden = tag === "";
  const n = s.works.filter((w) => !w.deletedAt).length;
  set("space-stat", s.kind === "private" || s.role === "owner" ? `${n} 个作品` : `所有者 ${displayName(s.owner) || "（已注销）"} · ${n} 个作品`);
  set("cap-used", `已用 ${formatSize(s.used)}`);
  set("cap-total", `共 ${formatSize(s.quota)}`);
  const pct = capPercent(s.used, s.quota);
  byId("cap-bar")!.style.width = `${pct}%`;
  byId("cap-block")!.classList.toggle("full", pct >= 95);
  byId("sp-members")!.hidden = s.kind === "private";
  set("sp-members-n", `成员 ${s.members}/${s.maxMembers}`);
  byId("sp-invite")!.hidden = !(s.kind === "shared" && s.role === "owner" && s.enabled !== false);
  byId("space-off")!.hidden = s.enabled !== false;
}

// ---- the table ----------------------------------------------------------------------------------

export function workTag(w: Work): HTMLElement | null {
  if (isWorkBusy(w.id)) return h("span", { class: "tag busy", text: "传输中" });
  const local = localCopy(w.id);
  if (!local) return null;
  if (needsSync(local)) return h("span", { class: "tag warn", title: "本地改过还没上传", text: "本地有修改" });
  if ((local.cloud?.version ?? 0) < w.version) return h("span", { class: "tag new", title: `本地是第 ${local.cloud?.version ?? 0} 版`, text: "云端有新版本" });
  return h("span", { class: "tag", text: "已下载" });
}

function searchText(): string {
  return (byId<HTMLInputElement>("cloud-search")?.value ?? "").trim();
}

/** What the table shows now: folders first, then works. */
export function visibleItems(): { folders: CloudFolder[]; works: Work[] } {
  const s = cloud.loadedSpace;
  if (!s) return { folders: [], works: [] };
  const q = searchText();
  let folders: CloudFolder[];
  let works: Work[];
  if (cloud.trash) {
    folders = [];
    works = s.works.filter((w) => !!w.deletedAt);
  } else if (q) {
    folders = s.folders.filter((f) => f.name.includes(q));
    works = s.works.filter((w) => !w.deletedAt && w.name.includes(q));
  } else {
    folders = s.folders.filter((f) => f.parentId === cloud.folder);
    works = s.works.filter((w) => !w.deletedAt && w.folderId === cloud.folder);
  }
  [folders, works] = sortItems(folders, works, cloud.sort, cloud.trash);
  if (cloud.filter === "draft") folders = [];
  if (cloud.filter === "folder") works = [];
  return { folders, works };
}

function td(cls: string, ...children: (Node | string | null)[]): HTMLTableCellElement {
  return h("td", { class: cls }, ...children);
}

const dash = () => h("span", { class: "muted", text: "–" });

function folderRow(f: CloudFolder, searching: boolean, times: Map<string, number | null>): HTMLTableRowElement {
  const t = times.get(f.id);
  return h(
    "tr",
    { class: "folder", "data-folder": f.id },
    td("c-th", h("span", { class: "c-box" }, h("i", { class: "ficon" }))),
    td("nm", h("span", { class: "name", text: f.name }), searching ? h("span", { class: "muted small loc", text: folderPathText(f.parentId) }) : null),
    td("c-num", dash()),
    td("c-num", dash()),
    td("c-num", "文件夹"),
    td("c-time", t === null || t === undefined ? "时间未知" : formatCloudTime(t), h("i", { class: "pick-dot" })),
  );
}

function thumbOf(local: LocalDraft | undefined): HTMLElement {
  const box = h("span", { class: "c-box draft" });
  if (!local) {
    box.append(h("i", { class: "dicon" }));
    return box;
  }
  const img = h("img", { alt: "" });
  img.addEventListener("error", () => img.removeAttribute("src"), { once: true });
  try {
    if (local.draft.cover) {
      img.dataset.cover = local.dir;
      box.append(img);
      return box;
    }
    const used = new Set(local.draft.visual.map((c) => c.materialId));
    const m = local.draft.materials.find((x) => x.kind === "image" && used.has(x.id) && x.path);
    if (m) {
      img.src = localFileUrl(m.path);
      box.append(img);
      return box;
    }
  } catch {
    // a draft with unexpected fields keeps the plain icon
  }
  box.append(h("i", { class: "dicon" }));
  return box;
}

/**
 * A work without a version yet: another computer may still be uploading it, but one whose upload
 * from this computer stopped (the program was ended mid-way) is not "still uploading".
 */
function pendingTag(w: Work, local: LocalDraft | undefined): HTMLElement {
  if (local && !isWorkBusy(w.id)) return h("span", { class: "tag", text: "上传没完成", title: "这台电脑上的上传停了，重新上传就好" });
  return h("span", { class: "tag", text: "还在上传" });
}

function workRow(w: Work, showLoc: boolean): HTMLTableRowElement {
  const local = localCopy(w.id);
  const pending = w.version === 0;
  const by = displayName(w.updatedBy);
  let duration: Node | string = dash();
  if (local) {
    try {
      duration = formatTime(draftDuration(local.draft));
    } catch {
      duration = dash();
    }
  }
  return h(
    "tr",
    { class: pending ? "work pending" : "work", "data-work": w.id, title: by ? `最后上传：${by}` : undefined },
    td("c-th", thumbOf(local)),
    td(
      "nm",
      h("span", { class: "name", text: w.name }),
      pending ? pendingTag(w, local) : workTag(w),
      showLoc ? h("span", { class: "muted small loc", text: folderPathText(w.folderId) }) : null,
    ),
    td("c-num", pending ? dash() : formatSize(w.size ?? 0)),
    td("c-num", duration),
    td("c-num", w.version > 1 ? `草稿 · 第 ${w.version} 版` : "草稿"),
    td("c-time", cloud.trash ? trashDaysText(w.deletedAt) : cloudTimeText(w.updatedAt), h("i", { class: "pick-dot" })),
  );
}

function renderCrumbs(): void {
  const box = byId("cloud-crumbs");
  const s = cloud.loadedSpace;
  if (!box || !s) return;
  const q = searchText();
  if (cloud.trash) return box.replaceChildren(h("b", { text: "回收站" }));
  if (q) return box.replaceChildren(h("b", { text: `搜索「${q}」` }));
  const parts: Node[] = [h("a", { href: "#", "data-go": "", text: s.name })];
  for (const f of folderChain(s.folders, cloud.folder)) parts.push(h("span", { class: "muted sep", text: "›" }), h("a", { href: "#", "data-go": f.id, text: f.name }));
  box.replaceChildren(...parts);
}

export function renderSpacePage(): void {
  const main = byId("cloud-main");
  if (!main) return;
  const s = cloud.loadedSpace;
  if (!s) {
    main.hidden = true;
    return;
  }
  main.hidden = !named();
  renderSpaceCard();
  for (const b of main.querySelectorAll<HTMLElement>("[data-ctab]")) b.classList.toggle("on", (b.dataset.ctab === "trash") === cloud.trash);
  const writable = spaceWritable();
  byId("cloud-upload")!.hidden = cloud.trash || !writable;
  byId("cloud-mkdir")!.hidden = cloud.trash || !writable;
  for (const b of main.querySelectorAll<HTMLElement>("[data-sort]")) b.classList.toggle("on", b.dataset.sort === cloud.sort);
  for (const b of main.querySelectorAll<HTMLElement>("[data-sortby]")) b.classList.toggle("on", b.dataset.sortby === cloud.sort);
  for (const b of main.querySelectorAll<HTMLElement>("[data-filter]")) b.classList.toggle("on", b.dataset.filter === cloud.filter);
  byId("cloud-filter-label")!.textContent = { all: "全部", folder: "文件夹", draft: "草稿" }[cloud.filter];
  const q = searchText();
  renderCrumbs();
  const { folders, works } = visibleItems();
  table.searching = !cloud.trash && q !== "";
  table.times = folders.length ? folderTimes(s.folders, s.works) : new Map<string, number | null>();
  table.items = [
    ...folders.map((folder): CloudRow => ({ kind: "folder", folder, key: `f:${folder.id}` })),
    ...works.map((work): CloudRow => ({ kind: "work", work, key: `w:${work.id}` })),
  ];
  renderRowWindow(true);
  const key = `${s.id}|${cloud.trash}|${cloud.folder}|${q}`;
  if (key !== cloud.resetKey) {
    cloud.resetKey = key;
    cloud.picking = false;
    cloud.picked.clear();
  }
  renderPickState();
  const empty = byId("cloud-empty")!;
  empty.hidden = table.items.length > 0;
  empty.textContent = cloud.trash
    ? "回收站是空的。删除的作品在这里放 30 天。"
    : q
      ? "没找到。"
      : "这个文件夹是空的。点「＋ 上传」把本地草稿传上来，或者新建文件夹。";
}

// ---- rows and the selection mode ------------------------------------------------------------

export function rowOf(el: Element | null): CloudRow | null {
  const tr = el?.closest<HTMLElement>("tr[data-folder], tr[data-work]");
  const s = cloud.loadedSpace;
  if (!tr || !s) return null;
  if (tr.dataset.folder) {
    const folder = s.folders.find((f) => f.id === tr.dataset.folder);
    return folder ? { kind: "folder", folder, key: `f:${folder.id}` } : null;
  }
  const work = s.works.find((w) => w.id === tr.dataset.work);
  return work ? { kind: "work", work, key: `w:${work.id}` } : null;
}

function shownRows(): CloudRow[] {
  return table.items;
}

// Only the rows in view (and a margin around them) are made; spacer rows stand in for the rest,
// so a space of thousands of works paints and searches quickly.
const ROW_PX = 60;
const MARGIN_ROWS = 15;
const table = {
  items: [] as CloudRow[],
  times: new Map<string, number | null>(),
  searching: false,
  window: "",
};

function spacerRow(px: number): HTMLTableRowElement {
  const td = h("td", { colspan: 6 });
  td.style.cssText = `height:${px}px;padding:0;border:0`;
  return h("tr", { class: "spacer" }, td);
}

export function renderRowWindow(force = false): void {
  const body = byId("cloud-rows");
  const view = byId("view-cloud");
  if (!body || !view) return;
  const n = table.items.length;
  let first = 0;
  let last = n;
  const viewPx = view.clientHeight;
  if (viewPx > 0 && n > 2 * MARGIN_ROWS) {
    const above = view.getBoundingClientRect().top - body.getBoundingClientRect().top;
    first = Math.max(0, Math.min(n, Math.floor(above / ROW_PX) - MARGIN_ROWS));
    last = Math.max(first, Math.min(n, Math.ceil((above + viewPx) / ROW_PX) + MARGIN_ROWS));
  }
  const key = `${first}:${last}`;
  if (!force && key === table.window) return;
  table.window = key;
  const rows: HTMLTableRowElement[] = [];
  if (first > 0) rows.push(spacerRow(first * ROW_PX));
  for (let i = first; i < last; i++) {
    const r = table.items[i]!;
    const tr = r.kind === "folder" ? folderRow(r.folder, table.searching, table.times) : workRow(r.work, table.searching || cloud.trash);
    if (cloud.picked.has(r.key)) tr.classList.add("picked");
    rows.push(tr);
  }
  if (last < n) rows.push(spacerRow((n - last) * ROW_PX));
  body.replaceChildren(...rows);
  for (const img of body.querySelectorAll<HTMLImageElement>("img[data-cover]")) {
    const dir = img.dataset.cover!;
    void loadCoverUrl(dir).then((url) => {
      if (url && img.isConnected) img.src = url;
    });
  }
}

export function endPicking(): void {
  cloud.picking = false;
  cloud.picked.clear();
  renderPickState();
}

export function togglePick(row: CloudRow): void {
  if (rowActions(row).length === 0) return;
  if (!cloud.picking) {
    cloud.picking = true;
    cloud.picked.clear();
    cloud.picked.add(row.key);
  } else if (cloud.picked.has(row.key)) cloud.picked.delete(row.key);
  else cloud.picked.add(row.key);
  renderPickState();
}

export function renderPickState(): void {
  const main = byId("cloud-main");
  if (!main) return;
  const pickable = shownRows().filter((r) => rowActions(r).length > 0);
  const keys = new Set(pickable.map((r) => r.key));
  for (const k of [...cloud.picked]) if (!keys.has(k)) cloud.picked.delete(k);
  main.classList.toggle("picking", cloud.picking);
  byId("cloud-pickbar")!.hidden = !cloud.picking;
  byId("cloud-actbar")!.hidden = !cloud.picking;
  main.querySelector<HTMLElement>(".cloud-tools")!.hidden = cloud.picking;
  for (const tr of byId("cloud-rows")!.querySelectorAll<HTMLElement>("tr[data-folder], tr[data-work]")) {
    const key = tr.dataset.folder ? `f:${tr.dataset.folder}` : `w:${tr.dataset.work}`;
    tr.classList.toggle("picked", cloud.picked.has(key));
  }
  const n = cloud.picked.size;
  byId("pick-count")!.textContent = `已选择 ${n} 个`;
  byId("pick-all")!.textContent = n > 0 && pickable.every((r) => cloud.picked.has(r.key)) ? "全不选" : "全选";
  const writable = spaceWritable();
  const picked = pickedRows();
  const works = picked.filter((r) => r.kind === "work").length;
  const folders = picked.length - works;
  const show: Record<string, boolean> = {
    down: !cloud.trash,
    rename: !cloud.trash && writable,
    move: !cloud.trash && writable,
    del: !cloud.trash && writable,
    restore: cloud.trash && writable,
    purge: cloud.trash && writable,
  };
  const enabled: Record<string, boolean> = {
    down: works > 0 && folders === 0,
    rename: n === 1,
    move: n > 0,
    del: n > 0,
    restore: n > 0,
    purge: n > 0,
  };
  for (const b of main.querySelectorAll<HTMLButtonElement>("[data-pact]")) {
    const a = b.dataset.pact!;
    b.hidden = !show[a];
    b.disabled = !enabled[a];
  }
}

function onRowClick(e: MouseEvent): void {
  const row = rowOf(e.target as Element);
  if (!row) return;
  if (cloud.picking) return togglePick(row);
  if (cloud.trash) return;
  if (isTablet && row.kind === "work") return void onTabletWorkTap(row.work);
  void runRowAction(row, undefined, false);
}

function onRowDouble(e: MouseEvent): void {
  if (isTablet || cloud.trash) return;
  const row = rowOf(e.target as Element);
  if (row && !cloud.picking) void runRowAction(row, undefined, true);
}

function onRowMenu(e: MouseEvent): void {
  const row = rowOf(e.target as Element);
  if (!row) return;
  if (isTablet) {
    e.preventDefault();
    togglePick(row);
    return;
  }
  const tr = (e.target as Element).closest("tr")!;
  showRowMenu(e, tr, rowActions(row), (action) => void runRowAction(row, action, false));
}

// ---- wiring -------------------------------------------------------------------------------------

// The page's parts reach the page only through these.
wirePage({
  refresh: refreshCloud,
  render: renderSpacePage,
  renderCard: renderSpaceCard,
  showView: showCloudView,
  message: showCloudMessage,
  switchSpace,
  endPicking,
  togglePick,
  run: runCloudAction,
});

let wired = false;
let lastTaskStates = "";

function closeMenus(): void {
  for (const id of ["cloud-sort-menu", "cloud-filter-menu"]) {
    const m = byId(id);
    if (m) m.hidden = true;
  }
}

/** One-time wiring of the cloud page; the login and transfers parts are wired by the caller. */
export function initSpaces(openLocal: (dir: string) => Promise<void>, localsChanged: () => void): void {
  if (wired) return;
  wired = true;
  cloud.openLocal = openLocal;
  cloud.localsChanged = localsChanged;
  const view = byId("view-cloud");
  if (!view) return;
  view.append(...pageMarkup());
  // The side bar's entry to this page exists from now on.
  const entry = document.querySelector<HTMLElement>('#home [data-nav="cloud"]');
  if (entry) entry.hidden = false;
  setCloudMessage((text) => showCloudMessage(text));
  addBackHandler(() => {
    if (!cloud.picking) return false;
    endPicking();
    return true;
  });
  onUserChange((user) => {
    cloud.plan = user?.plan ?? null;
    if (user && user.nickname) void refreshCloud();
    else {
      cloud.spaces = [];
      cloud.loadedSpace = null;
      renderNav();
      renderSpacePage();
    }
  });
  setQuotaHandler((spaceId, message, details) => void showQuotaDialog(spaceId, message, details as unknown as QuotaDetails));
  byId("nav-spaces")?.addEventListener("click", onNavClick);
  for (const b of document.querySelectorAll<HTMLElement>("#home [data-nav]")) b.addEventListener("click", () => setTimeout(renderNav, 0));
  byId("sp-members")!.addEventListener("click", () => void openSpaceSettings("members"));
  byId("sp-invite")!.addEventListener("click", () => void openSpaceSettings("invite"));
  byId("sp-settings")!.addEventListener("click", () => void openSpaceSettings("all"));
  initSpaceDialogs();
  const rows = byId("cloud-rows")!;
  view.addEventListener("scroll", () => renderRowWindow(), { passive: true });
  window.addEventListener("resize", () => renderRowWindow());
  rows.addEventListener("click", onRowClick);
  rows.addEventListener("dblclick", onRowDouble);
  rows.addEventListener("contextmenu", onRowMenu);
  byId("pick-done")!.addEventListener("click", endPicking);
  byId("pick-all")!.addEventListener("click", () => {
    const pickable = shownRows().filter((r) => rowActions(r).length > 0);
    const all = pickable.length > 0 && pickable.every((r) => cloud.picked.has(r.key));
    cloud.picked.clear();
    if (!all) for (const r of pickable) cloud.picked.add(r.key);
    renderPickState();
  });
  byId("cloud-actbar")!.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLButtonElement>("[data-pact]");
    if (b && !b.disabled) void runPickAction(b.dataset.pact!);
  });
  byId("cloud-crumbs")!.addEventListener("click", (e) => {
    const a = (e.target as Element).closest<HTMLElement>("[data-go]");
    if (!a) return;
    e.preventDefault();
    cloud.folder = a.dataset.go || null;
    renderSpacePage();
  });
  byId("cloud-search")!.addEventListener("input", () => renderSpacePage());
  byId("cloud-refresh")!.addEventListener("click", () => void refreshCloud());
  for (const b of view.querySelectorAll<HTMLElement>("[data-ctab]"))
    b.addEventListener("click", () => {
      cloud.trash = b.dataset.ctab === "trash";
      renderSpacePage();
    });
  const toggle = (open: string, other: string) => (e: Event) => {
    e.stopPropagation();
    byId(other)!.hidden = true;
    byId(open)!.hidden = !byId(open)!.hidden;
  };
  byId("cloud-sort-btn")!.addEventListener("click", toggle("cloud-sort-menu", "cloud-filter-menu"));
  byId("cloud-filter-btn")!.addEventListener("click", toggle("cloud-filter-menu", "cloud-sort-menu"));
  document.addEventListener("click", closeMenus);
  view.addEventListener("click", (e) => {
    const t = e.target as Element;
    const sort = t.closest<HTMLElement>("[data-sort], [data-sortby]");
    if (sort) {
      const key = (sort.dataset.sort ?? sort.dataset.sortby) as SortKey;
      if (key === "time" || key === "name" || key === "size") cloud.sort = key;
      renderSpacePage();
      return;
    }
    const filter = t.closest<HTMLElement>("[data-filter]");
    if (filter) {
      const f = filter.dataset.filter as Filter;
      if (f === "all" || f === "folder" || f === "draft") cloud.filter = f;
      renderSpacePage();
    }
  });
  byId("cloud-upload")!.addEventListener("click", () => void pickDraftsToUpload());
  byId("cloud-mkdir")!.addEventListener("click", () => void newCloudFolder());
  byId("btn-transfers")!.addEventListener("click", () => openTransfers());
  onTasksChange(() => {
    const states = taskList.map((t) => t.state).join(",");
    if (states === lastTaskStates) return;
    lastTaskStates = states;
    if (cloud.loadedSpace) renderSpacePage();
  });
  renderNav();
}
