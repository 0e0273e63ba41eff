// The space page against a real stand-in: space list and card, remembered space, folder walks
// over hostile data, multi-item actions, trash, quota question, invitations and joining.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { cloudApi, resetBase, setLogin, toLoginRecord } from "./api";
import { loadPageMarkup, newFolder, startStandin, until, useNodeHost } from "./testkit";
import type { Standin } from "../../tools/standin/server";
import { cloud, endPicking, folderChain, folderTimes, formatSize, initSpaces, refreshCloud, sortItems, subtreeOf, togglePick } from "./spaces";
import { extractInviteCode, inviteChipDays, joinTiming, openJoin, openSpaceSettings } from "./settings";
import { quotaText, showQuotaDialog, trashDaysText } from "./trash";
import { downloadWork, rowActions, runPickAction, uploadDraft } from "./actions";
import { enqueueTransfer, newTask, taskList } from "./queue";
import { cloudTag } from "./tag";
import { setEditorProbe } from "./sync";
import { initTransfers } from "./transfers";
import type { NodeHost } from "./testkit";
import type { CloudFolder, Invite, Space, Work } from "./api";

const $ = (id: string) => document.getElementById(id)!;
const cfmButtons = () => [...$("cfm-btns").querySelectorAll("button")];
const dlgOpen = (id: string) => ($(id) as HTMLDialogElement).open;
const rowNames = () => [...$("cloud-rows").querySelectorAll("tr .name")].map((e) => e.textContent);
const navTexts = () => [...$("nav-spaces").querySelectorAll("button")].map((b) => b.textContent);

describe("folder walks, sizes, codes and days", () => {
  const f = (id: string, parentId: string | null, updatedAt?: string): CloudFolder => ({ id, name: id, parentId, updatedAt });
  const w = (id: string, folderId: string | null, updatedAt: string, extra: Partial<Work> = {}): Work => ({ id, name: id, folderId, version: 1, updatedAt, ...extra });

  it("walks end at a parentId cycle", () => {
    const folders = [f("a", "b"), f("b", "a"), f("c", "a")];
    expect(folderChain(folders, "c").map((x) => x.id)).toEqual(["b", "a", "c"]);
    expect([...subtreeOf(folders, "a")].sort()).toEqual(["a", "b", "c"]);
    const times = folderTimes(folders, [w("x", "c", "2026-01-02T00:00:00Z")]);
    expect(times.get("b")).toBe(Date.parse("2026-01-02T00:00:00Z"));
  });

  it("folder times take the latest live work of the subtree; unreadable times count as none", () => {
    const folders = [f("top", null, "2026-01-01T00:00:00Z"), f("mid", "top", "bad"), f("side", null, "2026-03-01T00:00:00Z")];
    const works = [w("1", "mid", "2026-02-01T00:00:00Z"), w("2", "mid", "2026-05-01T00:00:00Z", { deletedAt: "2026-05-02T00:00:00Z" }), w("3", "mid", "nonsense")];
    const t = folderTimes(folders, works);
    expect(t.get("top")).toBe(Date.parse("2026-02-01T00:00:00Z"));
    expect(t.get("mid")).toBe(Date.parse("2026-02-01T00:00:00Z"));
    expect(t.get("side")).toBe(Date.parse("2026-03-01T00:00:00Z"));
  });

  it("sorts names in zh-CN with numbers as numbers, sizes largest first, keeps folders' order for time", () => {
    const works = [w("第10集", null, "2026-01-01T00:00:00Z", { size: 5 }), w("第2集", null, "2026-01-03T00:00:00Z", { size: 9 }), w("安", null, "x", { size: 1 })];
    expect(sortItems([], works, "name", false)[1].map((x) => x.name)).toEqual(["安", "第2集", "第10集"]);
    expect(sortItems([], works, "size", false)[1].map((x) => x.size)).toEqual([9, 5, 1]);
    expect(sortItems([], works, "time", false)[1].map((x) => x.name)).toEqual(["第2集", "第10集", "安"]);
  });

  it.each([
    [0, "0 KB"],
    [1536, "2 KB"],
    [5 * 2 ** 20, "5 MB"],
    [2 ** 31, "2 GB"],
    [1.25 * 2 ** 30, "1.3 GB"],
    [150.4 * 2 ** 30, "150 GB"],
    [-5, "0 KB"],
  ])("formatSize(%d) = %s", (b, text) => expect(formatSize(b)).toBe(text));

  it.each([
    ["1234 5678", "12345678"],
    ["1234-5678", "12345678"],
    ["https://x.test/join/87654321?a=1", "87654321"],
    ["123456789", "12345678"],
    ["1234567", ""],
  ])("invite code of %j is %j", (text, code) => expect(extractInviteCode(text)).toBe(code));

  it("days left, also for unreadable times; the chip of an invite", () => {
    const now = Date.parse("2026-06-01T12:00:00Z");
    expect(trashDaysText("2026-06-01T12:00:00Z", now)).toBe("30 天后清除");
    expect(trashDaysText(new Date(now - 29.5 * 86_400_000).toISOString(), now)).toBe("1 天后清除");
    expect(trashDaysText(new Date(now - 40 * 86_400_000).toISOString(), now)).toBe("0 天后清除");
    expect(trashDaysText("not a time", now)).toBe("清除时间未知");
    const inv = (expiresAt: string | null): Invite => ({ code: "12345678", url: "", expiresAt, uses: 0 });
    expect([null, inv(null), inv(new Date(now + 3 * 86_400_000).toISOString()), inv("2020-01-01T00:00:00Z")].map((i) => inviteChipDays(i, now))).toEqual([7, null, 7, 1]);
  });

  it("the quota text gives owner or member advice", () => {
    const space = { role: "owner" } as Space;
    const d = { quota: 2 * 2 ** 30, used: 2 * 2 ** 30 - 2 ** 20, need: 5 * 2 ** 20 };
    expect(quotaText(space, "x", d)).toBe("这次要上传 5 MB，空间还剩 1 MB（共 2 GB）。可以删掉不用的作品，回收站里的也占容量，可以彻底删除；或者联系站长加大空间。");
    expect(quotaText({ role: "member" } as Space, "x", d)).toContain("或者请所有者联系站长加大空间。");
    expect(quotaText(undefined, "服务器的话", d)).toBe("服务器的话");
  });
});

describe("space page against the stand-in", { timeout: 60_000 }, () => {
  let standin: Standin;
  let stop: () => Promise<void>;
  let nodeHost: NodeHost;
  const control = async (method: string, path: string, body?: unknown) => {
    const r = await fetch(`${standin.origin}/_standin${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return r.json();
  };
  let userA: { login: string; user: { id: string } };
  let userB: { login: string; user: { id: string } };
  let privateId = "";
  let sharedId = "";
  const signIn = async (u: { login: string }) => setLogin(toLoginRecord(JSON.parse(u.login)));

  beforeAll(async () => {
    ({ standin, stop } = await startStandin());
    loadPageMarkup();
    resetBase();
    nodeHost = useNodeHost(`${standin.origin}/api/cut`);
    for (const b of document.querySelectorAll<HTMLElement>("#home [data-nav]"))
      b.addEventListener("click", () => {
        $("view-cloud").hidden = b.dataset.nav !== "cloud";
        if (b.dataset.nav === "cloud") void refreshCloud();
      });
    initTransfers();
    initSpaces(async () => {}, () => {});
    userA = await control("POST", "/users", { nickname: "甲<b>粗</b>", phone: "13800000001" });
    userB = await control("POST", "/users", { nickname: "乙", phone: "13800000002" });
    await signIn(userA);
    privateId = (await cloudApi.spaces()).spaces[0]!.id;
    sharedId = (await cloudApi.createSpace("大家<i>的</i>")).id;
    $("view-cloud").hidden = false;
  });
  afterAll(() => stop());

  it("lists the spaces, follows the chosen one, keeps it, and falls back when it is deleted", async () => {
    await refreshCloud();
    expect(navTexts()).toEqual(["我的空间", "大家<i>的</i>", "加入空间"]);
    expect(cloud.loadedSpace?.id).toBe(privateId);
    expect($("space-tag").textContent).toBe("私人 · 只有自己");
    expect($("sp-members").hidden).toBe(true);
    ($("nav-spaces").querySelector(`[data-sid="${sharedId}"]`) as HTMLElement).click();
    await until(() => cloud.loadedSpace?.id === sharedId);
    expect(localStorage.getItem("vuzoz.space")).toBe(sharedId);
    expect($("space-name").textContent).toBe("大家<i>的</i>");
    expect($("space-name").children.length).toBe(0);
    expect([$("space-tag").textContent, $("sp-members-n").textContent, $("sp-invite").hidden]).toEqual(["公共 · 我是所有者", "成员 1/5", false]);

    await control("PUT", `/spaces/${sharedId}`, { daysAgo: 0 });
    await refreshCloud();
    expect(cloud.loadedSpace?.id).toBe(privateId);
    expect(localStorage.getItem("vuzoz.space")).toBe(privateId);
    expect(navTexts()).toContain("大家<i>的</i>（回收站）");
    expect($("nav-spaces").querySelector(`[data-sid="${sharedId}"]`)!.classList.contains("gone")).toBe(true);
    // Restoring from the side bar.
    ($("nav-spaces").querySelector(`[data-sid="${sharedId}"]`) as HTMLElement).click();
    await until(() => $("cfm-title").textContent === "恢复「大家<i>的</i>」？");
    cfmButtons()[0]!.click();
    await until(() => cloud.loadedSpace?.id === sharedId);
    expect(navTexts()).toEqual(["我的空间", "大家<i>的</i>", "加入空间"]);
  });

  it("hostile answers: markup names stay text, folder cycles do not hang, wrong types give a message", async () => {
    const now = new Date().toISOString();
    const body = {
      space: { id: sharedId, name: "<img src=x onerror=alert(1)>", kind: "shared", role: "owner", enabled: true, quota: 100, used: 96, members: 1, maxMembers: 5 },
      folders: [
        { id: "fa", name: "<b>甲</b>", parentId: "fb", updatedAt: now },
        { id: "fb", name: "乙", parentId: "fa", updatedAt: "garbage" },
      ],
      works: [{ id: "w1", name: "<script>x</script>", folderId: "fa", version: 1, size: 10, updatedAt: "garbage" }],
    };
    await control("POST", "/faults", { method: "GET", path: `/spaces/${sharedId}`, status: 200, body, times: 20 });
    await refreshCloud();
    await control("DELETE", "/faults");
    cloud.folder = "fa";
    $("cloud-search").dispatchEvent(new Event("input"));
    expect($("cloud-crumbs").textContent).toBe("<img src=x onerror=alert(1)>›乙›<b>甲</b>");
    expect(rowNames()).toEqual(["乙", "<script>x</script>"]);
    expect($("cloud-rows").querySelector("b, script, img:not([alt])")).toBeNull();
    expect($("cloud-rows").textContent).toContain("时间未知");
    expect($("cloud-rows").textContent).not.toContain("NaN");
    expect($("cap-block").classList.contains("full")).toBe(true);

    await control("POST", "/faults", { method: "GET", path: `/spaces/${sharedId}`, wrongTypes: true });
    await refreshCloud();
    expect($("cloud-msg").classList.contains("bad")).toBe(true);
    expect($("cloud-msg").textContent).not.toBe("");
    await refreshCloud();
    expect($("cloud-msg").hidden).toBe(true);
  });

  it("multi-item move stops at the first failure; a folder's subtree is never offered", async () => {
    const a = { id: await newFolder(sharedId, "目标", null) };
    const sub = { id: await newFolder(sharedId, "里面", a.id) };
    const w1 = await cloudApi.createWork(sharedId, "作品一", null);
    const w2 = await cloudApi.createWork(sharedId, "作品二", null);
    for (const [w, name] of [[w1, "作品一"], [w2, "作品二"]] as const)
      await cloudApi.commitVersion(sharedId, w.id, 0, { name, pad: "x".repeat(3000) }, []);
    await refreshCloud();
    expect(rowNames()).toEqual(["目标", "作品二", "作品一"]);
    cloud.picking = true;
    for (const k of [`f:${sub.id}`, `w:${w1.id}`, `w:${w2.id}`]) cloud.picked.add(k);
    await control("POST", "/faults", { method: "PUT", path: `/spaces/${sharedId}/works/${w1.id}`, status: 404, body: { error: "作品不存在" } });
    const flow = runPickAction("move");
    await until(() => dlgOpen("dlg-loc"));
    // The picker starts in 目标, where the picked folder 里面 is not offered as a target.
    expect($("loc-crumbs").textContent).toContain("目标");
    expect([...$("loc-list").querySelectorAll(".loc-name")].map((e) => e.textContent)).toEqual([]);
    $("loc-ok").click();
    await until(() => $("cfm-title").textContent === "云空间");
    expect($("cfm-desc").textContent).toBe("作品不存在");
    cfmButtons()[0]!.click();
    await flow;
    const state = (await cloudApi.space(sharedId)) as { folders: CloudFolder[]; works: Work[] };
    expect(state.works.filter((w) => w.folderId === a.id)).toEqual([]);
    expect(state.folders.find((f) => f.id === sub.id)!.parentId).toBe(a.id);
    // Deleting a folder that is not empty: the service's text.
    await expect(cloudApi.deleteFolder(sharedId, a.id)).rejects.toThrow("文件夹不是空的");
  });

  it("trash: days left, purge names the size freed and the used figure drops", async () => {
    await refreshCloud();
    const w = cloud.loadedSpace!.works.find((x) => x.name === "作品一")!;
    await cloudApi.deleteWork(sharedId, w.id);
    await refreshCloud();
    ($("view-cloud").querySelector('[data-ctab="trash"]') as HTMLElement).click();
    expect(rowNames()).toEqual(["作品一"]);
    expect($("cloud-rows").querySelector(".c-time")!.textContent).toBe("30 天后清除");
    expect(rowActions({ kind: "work", work: cloud.loadedSpace!.works.find((x) => x.id === w.id)!, key: "" }).map((a) => a[0])).toEqual(["restore", "purge"]);
    await control("PUT", `/spaces/${sharedId}/works/${w.id}`, { daysAgo: 29.5 });
    await refreshCloud();
    expect($("cloud-rows").querySelector(".c-time")!.textContent).toBe("1 天后清除");
    const used = cloud.loadedSpace!.used;
    cloud.picking = true;
    cloud.picked.add(`w:${w.id}`);
    const flow = runPickAction("purge");
    await until(() => dlgOpen("dlg-confirm"));
    expect($("cfm-title").textContent).toBe("彻底删除「作品一」？");
    expect($("cfm-desc").textContent).toBe(`马上从云空间删掉，不能恢复，腾出 ${formatSize(w.size!)}。本机已经下载的草稿不受影响。`);
    cfmButtons()[0]!.click();
    await flow;
    expect(cloud.loadedSpace!.used).toBeLessThan(used);
    expect($("cloud-empty").textContent).toBe("回收站是空的。删除的作品在这里放 30 天。");
    ($("view-cloud").querySelector('[data-ctab="space"]') as HTMLElement).click();
  });

  it("the quota question opens the trash of its space", async () => {
    await refreshCloud();
    selectPrivate();
    await refreshCloud();
    const q = showQuotaDialog(sharedId, "空间不够", { quota: 2 ** 31, used: 2 ** 31, need: 2 ** 21 });
    expect($("cfm-title").textContent).toBe("「大家<i>的</i>」空间不够了");
    expect($("cfm-desc").textContent).toContain("这次要上传 2 MB，空间还剩 0 KB（共 2 GB）");
    cfmButtons()[1]!.click();
    await q;
    await until(() => cloud.loadedSpace?.id === sharedId && cloud.trash);
    expect($("view-cloud").querySelector('[data-ctab="trash"]')!.classList.contains("on")).toBe(true);
    ($("view-cloud").querySelector('[data-ctab="space"]') as HTMLElement).click();
  });

  function selectPrivate() {
    cloud.selected = privateId;
  }

  it("invitation: the owner makes a code, another user previews, joins, and shows in the member list", async () => {
    await signIn(userA);
    await refreshCloud();
    await openSpaceSettings("invite");
    await until(() => !!$("dlg-space").querySelector('[data-iv="new"]'));
    ($("dlg-space").querySelector('[data-iv="new"]') as HTMLElement).click();
    await until(() => !!document.getElementById("set-code"));
    const code = $("set-code").textContent!.replace(" ", "");
    const url = $("set-url").textContent!;
    expect(url).toContain(code);
    ($("dlg-space").querySelector('[data-set="done"]') as HTMLElement).click();

    await signIn(userB);
    await until(() => cloud.loadedSpace?.kind === "private");
    joinTiming.debounceMs = 50;
    openJoin();
    const input = $("join-code") as HTMLInputElement;
    input.value = `快来 ${url}`;
    input.dispatchEvent(new Event("input"));
    await until(() => !$("join-card").hidden);
    expect($("join-name").textContent).toBe("大家<i>的</i>");
    expect($("join-info").textContent).toMatch(/^所有者 甲<b>粗<\/b> · 0001 · 现有 1\/5 人/);
    expect($("join-go").textContent).toBe("加入「大家<i>的</i>」");
    $("join-go").click();
    await until(() => cloud.loadedSpace?.id === sharedId);
    expect(dlgOpen("dlg-join")).toBe(false);
    expect($("space-tag").textContent).toBe("公共 · 成员");

    // Already joined.
    openJoin();
    input.value = code;
    input.dispatchEvent(new Event("input"));
    await until(() => $("join-err").textContent === "你已经在这个空间里了");
    expect([($("join-go") as HTMLButtonElement).disabled, $("join-go").textContent]).toEqual([false, "打开「大家<i>的</i>」"]);
    ($("dlg-join") as HTMLDialogElement).close();

    // Full: a plan of 2 members for the owner.
    await control("PUT", "/plans/小", { quota: 2 ** 31, maxMembers: 2, maxSharedSpaces: 1 });
    await control("PUT", `/users/${userA.user.id}`, { plan: "小" });
    const userC = await control("POST", "/users", { nickname: "丙", phone: "13800000003" });
    await signIn(userC);
    openJoin();
    input.value = code;
    input.dispatchEvent(new Event("input"));
    await until(() => $("join-err").textContent === "这个空间人满了");
    expect(($("join-go") as HTMLButtonElement).disabled).toBe(true);
    ($("dlg-join") as HTMLDialogElement).close();

    cloud.selected = sharedId;
    await signIn(userA);
    await until(() => cloud.loadedSpace?.id === sharedId && cloud.loadedSpace.role === "owner");
    await openSpaceSettings("members");
    await until(() => $("dlg-space").querySelectorAll(".mem").length === 2);
    const rows = [...$("dlg-space").querySelectorAll(".mem")];
    expect(rows[0]!.querySelector("[data-mem]")).toBeNull();
    expect(rows[1]!.querySelector(".mem-name")!.textContent).toBe("乙");
    expect([...rows[1]!.querySelectorAll("[data-mem]")].map((b) => b.textContent)).toEqual(["转让给他", "移除"]);
    ($("dlg-space").querySelector('[data-set="done"]') as HTMLElement).click();
  });

  it("removing a member: of the space's /info answer only the member count is taken", async () => {
    cloud.selected = sharedId;
    await signIn(userA);
    await refreshCloud();
    const card = () => [$("space-name").textContent, $("space-tag").textContent, $("sp-members-n").textContent, $("sp-invite").hidden];
    expect(card()).toEqual(["大家<i>的</i>", "公共 · 我是所有者", "成员 2/2", false]);
    // A service that answers only the id and the count: the rest of the loaded space stays.
    await control("POST", "/faults", { method: "GET", path: "/spaces/*/info", status: 200, body: { id: sharedId, members: 1 } });
    await openSpaceSettings("members");
    await until(() => $("dlg-space").querySelectorAll(".mem").length === 2);
    ([...$("dlg-space").querySelectorAll(".mem")][1]!.querySelector('[data-mem="remove"]') as HTMLElement).click();
    await until(() => /^把 乙.* 移出「大家<i>的<\/i>」？$/.test($("cfm-title").textContent ?? ""));
    cfmButtons()[0]!.click();
    await until(() => $("dlg-space").querySelectorAll(".mem").length === 1);
    await until(() => $("sp-members-n").textContent !== "成员 2/2");
    expect(card()).toEqual(["大家<i>的</i>", "公共 · 我是所有者", "成员 1/2", false]);
    expect([cloud.loadedSpace!.kind, cloud.loadedSpace!.role, cloud.loadedSpace!.quota > 0]).toEqual(["shared", "owner", true]);
    ($("dlg-space").querySelector('[data-set="done"]') as HTMLElement).click();
    await control("DELETE", "/faults");
  });

  it("upload from the home page: a same name asks, keeping both makes a second work; a disabled space refuses", async () => {
    cloud.selected = sharedId;
    const same = await cloudApi.createWork(sharedId, "同名", null);
    await cloudApi.commitVersion(sharedId, same.id, 0, { name: "同名" }, []);
    await refreshCloud();
    const dir = join(nodeHost.root, "d-same");
    mkdirSync(dir, { recursive: true });
    const now = Date.now();
    writeFileSync(join(dir, "draft.json"), JSON.stringify({ schema: 1, id: "d-same", name: "同名", createdAt: now, updatedAt: now }));
    const flow = uploadDraft(dir, "同名");
    await until(() => $("cfm-title").textContent === "上传到哪个空间？");
    expect(cfmButtons().map((b) => b.textContent)).toEqual(["大家<i>的</i>", "我的空间", "取消"]);
    cfmButtons()[0]!.click();
    await until(() => dlgOpen("dlg-loc"));
    $("loc-ok").click();
    await until(() => $("cfm-title").textContent === "「大家<i>的</i>」里已有「同名」");
    expect($("cfm-desc").textContent!.split("\n")).toEqual(["覆盖：作为它的新版本上传（云端只保留最新一版）", "保留两者：另外新建一个同名作品"]);
    cfmButtons()[1]!.click();
    expect(await flow).toBe(true);
    await until(() => taskList.length > 0 && taskList.every((t) => t.state !== "waiting" && t.state !== "running"), 20_000);
    const works = ((await cloudApi.space(sharedId)) as { works: Work[] }).works.filter((w) => w.name === "同名");
    expect(works.map((w) => w.version > 0)).toEqual([true, true]);

    await control("PUT", `/spaces/${sharedId}`, { enabled: false });
    await refreshCloud();
    expect($("space-off").hidden).toBe(false);
    expect([$("cloud-upload").hidden, $("cloud-mkdir").hidden]).toEqual([true, true]);
    const again = uploadDraft(dir, "同名");
    await until(() => $("cfm-title").textContent === "上传云空间");
    expect($("cfm-desc").textContent).toBe("「大家<i>的</i>」被站长停用了，只能查看和下载。");
    cfmButtons()[0]!.click();
    expect(await again).toBe(false);
    await control("PUT", `/spaces/${sharedId}`, { enabled: true });
  });

  it("selection mode: only rows with actions are picked, the bars follow, a folder change ends it", async () => {
    cloud.selected = sharedId;
    cloud.folder = null;
    await refreshCloud();
    const s = cloud.loadedSpace!;
    const pending = s.works.find((w) => w.version === 0);
    const work = s.works.find((w) => w.version > 0 && !w.deletedAt && w.folderId === null)!;
    const folder = s.folders.find((f) => f.parentId === null)!;
    if (pending) {
      togglePick({ kind: "work", work: pending, key: `w:${pending.id}` });
      expect(cloud.picking).toBe(false);
    }
    togglePick({ kind: "work", work, key: `w:${work.id}` });
    togglePick({ kind: "folder", folder, key: `f:${folder.id}` });
    const act = (a: string) => $("cloud-actbar").querySelector<HTMLButtonElement>(`[data-pact="${a}"]`)!;
    expect([$("pick-count").textContent, $("cloud-pickbar").hidden, $("cloud-actbar").hidden]).toEqual(["已选择 2 个", false, false]);
    expect(["down", "rename", "move", "del"].map((a) => act(a).disabled)).toEqual([true, true, false, false]);
    expect([act("restore").hidden, act("purge").hidden]).toEqual([true, true]);
    expect($("cloud-rows").querySelectorAll("tr.picked").length).toBe(2);
    $("pick-all").click();
    expect($("pick-all").textContent).toBe("全不选");
    $("pick-all").click();
    expect($("pick-count").textContent).toBe("已选择 0 个");
    togglePick({ kind: "work", work, key: `w:${work.id}` });
    expect(act("down").disabled).toBe(false);
    (document.querySelector(`tr[data-folder="${folder.id}"]`) as HTMLElement).click();
    expect([cloud.picking, cloud.folder]).toEqual([true, null]);
    endPicking();
    (document.querySelector(`tr[data-folder="${folder.id}"]`) as HTMLElement).click();
    expect(cloud.folder).toBe(folder.id);
    togglePick({ kind: "folder", folder, key: `f:${folder.id}` });
    ($("cloud-crumbs").querySelector('[data-go=""]') as HTMLElement).click();
    expect([cloud.picking, $("cloud-pickbar").hidden]).toEqual([false, true]);
  });

  it("download: an up-to-date copy opens at once, unsent changes ask first, a busy work is refused", async () => {
    cloud.selected = sharedId;
    const w = await cloudApi.createWork(sharedId, "下载用", null);
    await cloudApi.commitVersion(sharedId, w.id, 0, { name: "下载用" }, []);
    const dir = join(nodeHost.root, "d-down");
    mkdirSync(dir, { recursive: true });
    const t = Date.now() - 60_000;
    const write = (updatedAt: number) =>
      writeFileSync(join(dir, "draft.json"), JSON.stringify({ schema: 1, id: "d-down", name: "本地<b>副本</b>", createdAt: t, updatedAt }));
    write(t);
    writeFileSync(join(dir, "cloud.json"), JSON.stringify({ spaceId: sharedId, workId: w.id, version: 1, syncedAt: t, folderId: null }));
    await refreshCloud();
    const opened: string[] = [];
    cloud.openLocal = async (d) => void opened.push(d);
    const work = cloud.loadedSpace!.works.find((x) => x.id === w.id)!;
    expect(document.querySelector(`tr[data-work="${w.id}"] .tag`)!.textContent).toBe("已下载");
    await downloadWork(work, true);
    expect(opened).toEqual([dir]);

    write(t + 5000);
    await refreshCloud();
    expect(document.querySelector(`tr[data-work="${w.id}"] .tag`)!.textContent).toBe("本地有修改");
    const asked = downloadWork(work, true);
    await until(() => $("cfm-title").textContent === "本地有还没上传的修改");
    expect($("cfm-desc").textContent).toBe("下载云端第 1 版会把本地草稿「本地<b>副本</b>」的修改覆盖掉。\n要保留的话先取消，在本地草稿里「复制」一份，或者先上传。");
    cfmButtons()[1]!.click();
    await asked;
    expect(taskList.some((x) => x.workId === w.id)).toBe(false);

    // Edited after the last refresh (opened from here, edited, closed): the copy is looked up
    // again when the download starts, asks, and "取消" leaves the file byte for byte.
    write(t);
    await refreshCloud();
    expect(document.querySelector(`tr[data-work="${w.id}"] .tag`)!.textContent).toBe("已下载");
    write(t + 9000);
    const before = readFileSync(join(dir, "draft.json"));
    const late = downloadWork(work, false);
    await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "本地有还没上传的修改");
    expect(cfmButtons().map((b) => b.textContent)).toEqual(["覆盖本地修改", "取消"]);
    cfmButtons()[1]!.click();
    await late;
    expect(taskList.some((x) => x.workId === w.id)).toBe(false);
    expect(readFileSync(join(dir, "draft.json"))).toEqual(before);

    let release = () => {};
    enqueueTransfer(newTask("down", { name: "下载用", spaceId: sharedId, workId: w.id, run: () => new Promise<void>((r) => (release = r)) }));
    await downloadWork(work, false);
    expect($("cloud-msg").textContent).toBe("「下载用」正在传输，看「传输列表」");
    release();
    cloud.openLocal = async () => {};
  });

  it("words that stay true: an upload cut off is not 还在上传, a work being made is not 已删除", async () => {
    cloud.selected = sharedId;
    await refreshCloud();
    const w = await cloudApi.createWork(sharedId, "半截", null);
    const dir = join(nodeHost.root, "d-half");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "draft.json"), JSON.stringify({ schema: 1, id: "d-half", name: "半截", createdAt: 1, updatedAt: 1 }));
    writeFileSync(join(dir, "cloud.json"), JSON.stringify({ spaceId: sharedId, workId: w.id, version: 0, syncedAt: 0, folderId: null }));
    const local = (await nodeHost.listDrafts()).find((d) => d.dir === dir)!;
    const tagText = () => {
      const box = document.createElement("div");
      box.append(cloudTag(local)!);
      return box.textContent;
    };
    // The space as loaded before the work was made: while its upload runs, it is not deleted.
    let release = () => {};
    const t = newTask("up", { name: "半截", spaceId: sharedId, workId: w.id, dir, run: () => new Promise<void>((r) => (release = r)) });
    enqueueTransfer(t);
    await until(() => t.state === "running");
    expect(tagText()).toBe("传输中☁︎ 大家<i>的</i>");
    await refreshCloud();
    expect(document.querySelector(`tr[data-work="${w.id}"] .tag`)!.textContent).toBe("还在上传");
    release();
    await until(() => t.state === "done");
    await refreshCloud();
    expect(document.querySelector(`tr[data-work="${w.id}"] .tag`)!.textContent).toBe("上传没完成");
    await cloudApi.purgeWork(sharedId, w.id);
    await refreshCloud();
    expect(tagText()).toBe("未上传☁︎ 大家<i>的</i>（已删除）");
  });

  it("a download refused because its draft is open in the editor is said where the user is", async () => {
    cloud.selected = sharedId;
    const w = await cloudApi.createWork(sharedId, "在编辑", null);
    await cloudApi.commitVersion(sharedId, w.id, 0, { name: "在编辑" }, []);
    const dir = join(nodeHost.root, "d-open");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "draft.json"), JSON.stringify({ schema: 1, id: "d-open", name: "在编辑", createdAt: 1, updatedAt: 1 }));
    writeFileSync(join(dir, "cloud.json"), JSON.stringify({ spaceId: sharedId, workId: w.id, version: 1, syncedAt: 1, folderId: null }));
    await refreshCloud();
    setEditorProbe((d) => d === dir);
    try {
      await downloadWork(cloud.loadedSpace!.works.find((x) => x.id === w.id)!, false);
      await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "下载失败");
      expect($("cfm-desc").textContent).toBe("「在编辑」\n这个作品正在编辑，先回首页再下载");
      cfmButtons()[0]!.click();
    } finally {
      setEditorProbe(() => false);
    }
  });
});
