// The cloud pages against the stand-in with one answer held back: an answer lands only on the
// space, login and dialog showing it was asked for, and the newest of its kind; an action with
// side effects runs once however often it is clicked or entered; a 2xx answer that is not the
// record asked for is said as such; what an upload or a download that ends late does.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { cloudApi, currentLogin, resetBase, setLogin, toLoginRecord, type Work } from "./api";
import { logoutWait, setNickname } from "./auth";
import { host } from "./host";
import { initLogin, openAccount, runAccountDeletion, updateLoginState } from "./login";
import { enqueueTransfer, newTask, setTransferLimits, taskList, type TransferTask } from "./queue";
import { cloud, initSpaces, refreshCloud } from "./spaces";
import { openJoin, openNewSpace, openSpaceSettings, joinTiming, runSettingsAction } from "./settings";
import { reloadLoadedSpace, selectSpace } from "./spacestate";
import { downloadWork, pickDraftsToUpload, runRowAction, uploadDraft } from "./actions";
import { purgeWorks, restoreWorks } from "./trash";
import { initTransfers } from "./transfers";
import { filesUnder, holdAnswers, loadPageMarkup, standinControl, startStandin, until, useNodeHost, type Hold, type NodeHost } from "./testkit";
import type { Standin } from "../../tools/standin/server";

const $ = (id: string) => document.getElementById(id)!;
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
const dlgOpen = (id: string) => ($(id) as HTMLDialogElement).open;
const rowNames = () => [...$("cloud-rows").querySelectorAll("tr .name")].map((e) => e.textContent);
const inSpace = (sel: string) => $("dlg-space").querySelector<HTMLElement>(sel);
const cfmButtons = () => [...$("cfm-btns").querySelectorAll("button")];
const enter = (id: string): void => void $(id).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
const BAD = "服务器返回的数据不对，请稍后再试";

let standin: Standin;
let stop: () => Promise<void>;
let nodeHost: NodeHost;
let hold: Hold | null = null;
const control = (method: string, path: string, body?: unknown) => standinControl(standin, method, path, body);

interface TestUser {
  login: string;
  user: { id: string };
  spaces: string[];
}
let phones = 0;
/** A fresh user whose plan allows two public spaces. */
const newUser = async (nickname: string | null = "甲"): Promise<TestUser> =>
  control("POST", "/users", { nickname, phone: `1390000${String(++phones).padStart(4, "0")}`, plan: "两个" });
async function signIn(u: TestUser): Promise<void> {
  await setLogin(toLoginRecord(JSON.parse(u.login)));
  await refreshCloud();
}
/** A signed-in user owning two public spaces 甲空间 and 乙空间, each with a folder of its own. */
async function twoSpaces(): Promise<{ u: TestUser; a: string; b: string }> {
  const u = await newUser();
  await signIn(u);
  const a = (await cloudApi.createSpace("甲空间")).id;
  const b = (await cloudApi.createSpace("乙空间")).id;
  await cloudApi.createFolder(a, "甲的文件夹", null);
  await cloudApi.createFolder(b, "乙的文件夹", null);
  return { u, a, b };
}
async function show(spaceId: string): Promise<void> {
  selectSpace(spaceId);
  await refreshCloud();
}
function closeDialogs(): void {
  for (const d of document.querySelectorAll("dialog")) if (d.open) d.close();
}
/** A local draft of that name, not uploaded. */
function localDraft(name: string): string {
  const id = `d-${name}-${Math.random().toString(36).slice(2, 8)}`;
  const dir = join(nodeHost.root, id);
  mkdirSync(dir, { recursive: true });
  const now = Date.now();
  writeFileSync(join(dir, "draft.json"), JSON.stringify({ schema: 1, id, name, createdAt: now, updatedAt: now }));
  return dir;
}
const settled = () => taskList.every((t) => t.state !== "waiting" && t.state !== "running");
/** Whether the service still takes the login of a user made by newUser (a deleted account's does not). */
async function accountLives(u: TestUser): Promise<boolean> {
  const token = (JSON.parse(u.login) as { token: string }).token;
  const r = await fetch(`${standin.origin}/api/cut/me`, { headers: { Authorization: `Bearer ${token}` } });
  return r.status === 200;
}
/** Types an invitation code into the join dialog as the user does. */
function typeCode(code: string): void {
  const input = $("join-code") as HTMLInputElement;
  input.value = code;
  input.dispatchEvent(new Event("input"));
}

beforeAll(async () => {
  ({ standin, stop } = await startStandin());
  loadPageMarkup();
  resetBase();
  nodeHost = useNodeHost(`${standin.origin}/api/cut`);
  initLogin();
  initTransfers();
  initSpaces(async () => {}, () => {});
  $("view-cloud").hidden = false;
  joinTiming.debounceMs = 20;
  setTransferLimits({ stallMs: 60_000 });
  await control("PUT", "/plans/两个", { quota: 2 ** 31, maxMembers: 5, maxSharedSpaces: 2 });
});
afterAll(() => stop());
afterEach(async () => {
  hold?.stop();
  hold = null;
  closeDialogs();
  await until(settled, 20_000);
  taskList.length = 0;
  await control("DELETE", "/faults");
});

describe("a late answer lands only on what it was asked for", { timeout: 60_000 }, () => {
  it("the space page: A clicked, then B, A's listing answered last: B is shown and acted on", async () => {
    const { a, b } = await twoSpaces();
    hold = holdAnswers((m, p) => m === "GET" && p === `/spaces/${a}`, 1);
    selectSpace(a);
    const first = refreshCloud();
    await until(() => hold!.held() === 1);
    await show(b);
    hold.release();
    await first;
    expect([cloud.loadedSpace?.id, $("space-name").textContent, rowNames()]).toEqual([b, "乙空间", ["乙的文件夹"]]);
  });

  it("上传: another space picked before the local drafts are listed: no dialog of words for one space and uploads into another", async () => {
    const { a, b } = await twoSpaces();
    localDraft("要上传的");
    await show(a);
    const list = host.listDrafts;
    let let_go = () => {};
    const gate = new Promise<void>((r) => (let_go = r));
    let calls = 0;
    host.listDrafts = async () => {
      const first = ++calls === 1;
      const drafts = await list();
      if (first) await gate;
      return drafts;
    };
    try {
      const picking = pickDraftsToUpload();
      await until(() => calls === 1);
      await show(b);
      let_go();
      await picking;
    } finally {
      host.listDrafts = list;
    }
    // The user is in 乙 now: a dialog saying 乙 would upload into 甲.
    expect(dlgOpen("dlg-pick-draft")).toBe(false);
  });

  it("space settings: a chip of A answered after B's settings opened leaves B's dialog as B's", async () => {
    const { a, b } = await twoSpaces();
    await cloudApi.newInvite(a, 7);
    await show(a);
    await openSpaceSettings("invite");
    hold = holdAnswers((m, p) => m !== "GET" && p === `/spaces/${a}/invite`, 1);
    const chip = runSettingsAction(inSpace('[data-days="30"]')!);
    await until(() => hold!.held() === 1);
    inSpace('[data-set="done"]')!.click();
    await show(b);
    await openSpaceSettings("invite");
    hold.release();
    await chip;
    expect([inSpace("#set-code"), inSpace('[data-iv="new"]')?.textContent]).toEqual([null, "生成邀请码"]);
  });

  it.each([
    ["an error", true],
    ["a list of its members", false],
  ])("space settings: %s of A's member list answered after B's settings opened stays out of B's dialog", async (_, failing) => {
    const { a, b } = await twoSpaces();
    const other = await newUser("甲的成员");
    await control("POST", `/spaces/${a}/members`, { userId: other.user.id });
    await show(a);
    if (failing) await control("POST", "/faults", { method: "GET", path: `/spaces/${a}/members`, status: 500, body: { error: "甲的成员读不出来" } });
    hold = holdAnswers((m, p) => m === "GET" && p === `/spaces/${a}/members`, 1);
    const opening = openSpaceSettings("members");
    await until(() => hold!.held() === 1);
    inSpace('[data-set="done"]')!.click();
    await show(b);
    await openSpaceSettings("members");
    hold.release();
    await opening;
    const names = [...$("dlg-space").querySelectorAll(".mem-name")].map((e) => e.textContent);
    expect([names, $("set-err").hidden, $("set-err").textContent]).toEqual([["甲"], true, ""]);
  });

  it("chips: 1 天 then 30 天, the first answer held back: the dialog and the service both say 30 天", async () => {
    const { a } = await twoSpaces();
    await cloudApi.newInvite(a, 7);
    await show(a);
    await openSpaceSettings("invite");
    hold = holdAnswers((m, p) => m === "PUT" && p === `/spaces/${a}/invite`, 2);
    const one = runSettingsAction(inSpace('[data-days="1"]')!);
    await until(() => hold!.held() === 1);
    const thirty = runSettingsAction(inSpace('[data-days="30"]')!);
    // Lets the page send what it sends at once (no clock involved: only its pending steps run).
    await wait(0);
    // When the second went out at once, its answer comes first.
    if (hold.held() === 2) {
      hold.release(1);
      await thirty;
    }
    hold.stop();
    await Promise.all([one, thirty]);
    const on = () => inSpace(".chip.on")?.textContent;
    await until(() => on() === "30 天");
    const { invite } = await cloudApi.invite(a);
    const days = (Date.parse(invite!.expiresAt!) - Date.now()) / 86_400_000;
    expect([on(), days > 7]).toEqual(["30 天", true]);
  });

  it("注销账号: 甲's preview answered once 乙 has signed in: 乙 is asked nothing, no account is deleted", async () => {
    const ua = await newUser("甲");
    const ub = await newUser("乙");
    await signIn(ua);
    hold = holdAnswers((m, p) => m === "GET" && p === "/delete-account", 1);
    openAccount();
    $("acct-delete").click();
    await until(() => hold!.held() === 1);
    await setLogin(null);
    await signIn(ub);
    hold.release();
    await until(() => !runAccountDeletion.running() || dlgOpen("dlg-confirm"));
    const asked = dlgOpen("dlg-confirm") ? $("cfm-title").textContent : null;
    // Had the question come, the user, seeing it, would have answered it.
    if (asked) cfmButtons().find((b) => b.textContent === "注销")!.click();
    await until(() => !runAccountDeletion.running());
    expect([asked, currentLogin()?.user.id, await accountLives(ua), await accountLives(ub)]).toEqual([null, ub.user.id, true, true]);
  });

  it("注销账号: 注销 answered once 乙 has signed in deletes no account and signs 乙 out of nothing", async () => {
    const ua = await newUser("甲");
    const ub = await newUser("乙");
    await signIn(ua);
    openAccount();
    $("acct-delete").click();
    await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "注销账号？");
    await signIn(ub);
    cfmButtons().find((b) => b.textContent === "注销")!.click();
    await until(() => !runAccountDeletion.running());
    expect([currentLogin()?.user.id, await accountLives(ua), await accountLives(ub), dlgOpen("dlg-confirm")]).toEqual([ub.user.id, true, true, false]);
  });

  it("space settings: the invitation read at opening, answered after 生成邀请码's: the new code stays, in the dialog and on the service", async () => {
    const { a } = await twoSpaces();
    await cloudApi.newInvite(a, 7);
    await show(a);
    hold = holdAnswers((m, p) => m === "GET" && p === `/spaces/${a}/invite`, 1);
    const opening = openSpaceSettings("invite");
    await until(() => hold!.held() === 1);
    // The dialog knows no code yet: 生成邀请码 is offered, and taken.
    await runSettingsAction(inSpace('[data-iv="new"]')!);
    const { invite } = await cloudApi.invite(a);
    expect(inSpace("#set-code")?.textContent?.replace(" ", "")).toBe(invite!.code);
    hold.release();
    await opening;
    // Read after the older answer has landed, and once more by what the dialog does next.
    expect(inSpace("#set-code")?.textContent?.replace(" ", "")).toBe(invite!.code);
    await runSettingsAction(inSpace('[data-days="30"]')!);
    const now = await cloudApi.invite(a);
    expect([inSpace("#set-code")?.textContent?.replace(" ", ""), now.invite!.code]).toEqual([invite!.code, invite!.code]);
  });

  it("joining: an older code's preview answered after the newer one's leaves the newer space shown and joined", async () => {
    const { a, b } = await twoSpaces();
    const ia = (await cloudApi.newInvite(a, 7)).invite;
    const ib = (await cloudApi.newInvite(b, 7)).invite;
    await signIn(await newUser("乙"));
    openJoin();
    hold = holdAnswers((m, p) => m === "GET" && p === `/invites/${ia.code}`, 1);
    typeCode(ia.code);
    await until(() => hold!.held() === 1);
    typeCode(ib.code);
    await until(() => !$("join-card").hidden);
    hold.release();
    await until(() => hold!.held() === 0);
    await wait(0);
    expect([$("join-name").textContent, $("join-go").textContent]).toEqual(["乙空间", "加入「乙空间」"]);
    $("join-go").click();
    await until(() => !dlgOpen("dlg-join"));
    expect((await cloudApi.spaces()).spaces.map((s) => s.id).filter((id) => id === a || id === b)).toEqual([b]);
  });

  it("reloadLoadedSpace: A's answer after B, a member of the same space, has signed in leaves B's view of it", async () => {
    const { u, a } = await twoSpaces();
    const ub = await newUser("乙");
    await control("POST", `/spaces/${a}/members`, { userId: ub.user.id });
    await show(a);
    expect(cloud.loadedSpace?.role).toBe("owner");
    hold = holdAnswers((m, p) => m === "GET" && p === `/spaces/${a}`, 1);
    const reload = reloadLoadedSpace();
    await until(() => hold!.held() === 1);
    await signIn(ub);
    expect([cloud.loadedSpace?.id, cloud.loadedSpace?.role]).toEqual([a, "member"]);
    hold.release();
    await reload;
    expect([cloud.loadedSpace?.id, cloud.loadedSpace?.role, currentLogin()?.user.id]).toEqual([a, "member", ub.user.id]);
    void u;
  });

  it("refreshCloud: 甲's listing answered once 乙, still without a nickname, has signed in draws none of 甲's spaces", async () => {
    await twoSpaces();
    hold = holdAnswers((m, p) => m === "GET" && p === "/spaces", 1);
    const refresh = refreshCloud();
    await until(() => hold!.held() === 1);
    await setLogin(toLoginRecord(JSON.parse((await newUser(null)).login)));
    hold.release();
    await refresh;
    expect([cloud.spaces, cloud.loadedSpace, $("nav-spaces").querySelectorAll("[data-sid]").length]).toEqual([[], null, 0]);
  });

  it.each([
    ["a work's 删除", "确认移至回收站？", false],
    ["彻底删除 in the cloud trash", "彻底删除「两人的」？", true],
  ])("%s answered once another member of the space has signed in: the work stays as it was", async (_, title, trashed) => {
    const { a } = await twoSpaces();
    const ub = await newUser("乙");
    await control("POST", `/spaces/${a}/members`, { userId: ub.user.id });
    const w = await cloudApi.createWork(a, "两人的", null);
    await cloudApi.commitVersion(a, w.id, 0, { name: "两人的" }, []);
    if (trashed) await cloudApi.deleteWork(a, w.id);
    await show(a);
    const work = cloud.loadedSpace!.works.find((x) => x.id === w.id)!;
    const acting = trashed ? purgeWorks([work]) : runRowAction({ kind: "work", work, key: `w:${w.id}` }, "del", false);
    await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === title);
    await signIn(ub);
    cfmButtons()[0]!.click();
    await acting;
    const { work: now } = await cloudApi.getWork(a, w.id);
    expect([!!now.deletedAt, currentLogin()?.user.id]).toEqual([trashed, ub.user.id]);
  });

  it("a nickname saved as A lands nowhere once B has signed in", async () => {
    const ua = await newUser("甲");
    const ub = await newUser("乙");
    await signIn(ua);
    hold = holdAnswers((m, p) => m === "PUT" && p === "/me", 1);
    const saving = setNickname("甲改");
    await until(() => hold!.held() === 1);
    await signIn(ub);
    hold.release();
    await saving;
    const stored = JSON.parse(readFileSync(join(nodeHost.data, "auth.json"), "utf8"));
    expect([currentLogin()!.user.id, currentLogin()!.user.nickname, stored.user.id, stored.user.nickname]).toEqual([ub.user.id, "乙", ub.user.id, "乙"]);
  });
});

describe("an action with side effects runs once while it is on its way", { timeout: 60_000 }, () => {
  interface Case {
    /** Opens the dialog and fills it in; answers the call's path. */
    setup: () => Promise<{ method: string; path: string }>;
    first: () => void | Promise<void>;
    second: () => void | Promise<void>;
    /** The state once the first answer has landed. */
    done: () => boolean;
  }
  const newSpace = (first: () => void, second: () => void): Case => ({
    setup: async () => {
      await signIn(await newUser());
      openNewSpace();
      ($("newsp-name") as HTMLInputElement).value = "一个";
      return { method: "POST", path: "/spaces" };
    },
    first,
    second,
    done: () => !dlgOpen("dlg-newspace"),
  });
  /** A button of space 甲's settings clicked twice; `path` is the call's path after the space's. */
  const settingsButton = (mode: "all" | "invite", method: string, path: string, button: string, done: () => boolean): Case => ({
    setup: async () => {
      const { a } = await twoSpaces();
      await show(a);
      await openSpaceSettings(mode);
      if (mode === "all") ($("set-name") as HTMLInputElement).value = "新名字";
      return { method, path: `/spaces/${a}${path}` };
    },
    first: () => inSpace(button)!.click(),
    second: () => inSpace(button)!.click(),
    done,
  });
  const nickname = (second: () => void): Case => ({
    setup: async () => {
      await signIn(await newUser());
      openAccount();
      ($("acct-nick") as HTMLInputElement).value = "新昵称";
      return { method: "PUT", path: "/me" };
    },
    first: () => enter("acct-nick"),
    second,
    done: () => !dlgOpen("dlg-account"),
  });
  const restore = (): Case => {
    let a = "";
    const nav = () => $("nav-spaces").querySelector<HTMLElement>(`[data-sid="${a}"]`)!;
    const click = async () => {
      nav().click();
      // The question comes at once when the click starts a restore.
      await wait(0);
      if (dlgOpen("dlg-confirm") && $("cfm-title").textContent === "恢复「甲空间」？") cfmButtons()[0]!.click();
    };
    return {
      setup: async () => {
        ({ a } = await twoSpaces());
        await cloudApi.deleteSpace(a);
        await refreshCloud();
        return { method: "POST", path: `/spaces/${a}/restore` };
      },
      first: click,
      second: click,
      done: () => cloud.loadedSpace?.id === a,
    };
  };

  const firstNickname: Case = {
    setup: async () => {
      // Signed in without a nickname: the login dialog asks for one.
      await signIn(await newUser(null));
      await until(() => dlgOpen("dlg-login") && !$("cloud-nick").hidden);
      ($("nick-input") as HTMLInputElement).value = "起好了";
      return { method: "PUT", path: "/me" };
    },
    first: () => void $("cloud-nick").dispatchEvent(new Event("submit", { cancelable: true })),
    second: () => void $("cloud-nick").dispatchEvent(new Event("submit", { cancelable: true })),
    done: () => currentLogin()?.user.nickname === "起好了",
  };
  const deleteWork = (): Case => {
    let a = "";
    let id = "";
    const del = async () => {
      const work = cloud.loadedSpace!.works.find((w) => w.id === id)!;
      void runRowAction({ kind: "work", work, key: `w:${id}` }, "del", false);
      // The question comes at once when the choice starts a delete.
      await wait(0);
      if (dlgOpen("dlg-confirm") && $("cfm-title").textContent === "确认移至回收站？") cfmButtons()[0]!.click();
    };
    return {
      setup: async () => {
        ({ a } = await twoSpaces());
        id = (await cloudApi.createWork(a, "删两次", null)).id;
        await cloudApi.commitVersion(a, id, 0, { name: "删两次" }, []);
        await show(a);
        return { method: "DELETE", path: `/spaces/${a}/works/${id}` };
      },
      first: del,
      second: del,
      done: () => !!cloud.loadedSpace?.works.find((w) => w.id === id)?.deletedAt,
    };
  };

  const accountDeletion: Case = {
    setup: async () => {
      await signIn(await newUser());
      return { method: "GET", path: "/delete-account" };
    },
    first: () => {
      openAccount();
      $("acct-delete").click();
    },
    second: () => {
      openAccount();
      $("acct-delete").click();
    },
    done: () => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "注销账号？",
  };
  const signOut = (): Case => {
    const click = async () => {
      $("btn-logout").click();
      // The question comes at once when the click starts a sign-out.
      await wait(0);
      if (dlgOpen("dlg-confirm") && $("cfm-title").textContent === "退出云空间登录？") cfmButtons()[0]!.click();
    };
    return {
      setup: async () => {
        await signIn(await newUser());
        updateLoginState();
        return { method: "POST", path: "/logout" };
      },
      first: click,
      second: click,
      done: () => currentLogin() === null,
    };
  };

  it.each([
    ["注销账号, then 注销账号 again while its preview is on its way", accountDeletion],
    ["退出登录, then 退出登录 again while the sign-out is on its way", signOut()],
    ["a work's 删除, then 删除 of it again", deleteWork()],
    ["a deleted space's 恢复, then a click on it again", restore()],
    ["新建公共空间: Enter twice", newSpace(() => enter("newsp-name"), () => enter("newsp-name"))],
    ["新建公共空间: 建立, then Enter", newSpace(() => $("newsp-go").click(), () => enter("newsp-name"))],
    [
      "空间名称: 保存 twice",
      settingsButton("all", "PUT", "", '[data-set="rename"]', () => $("space-name").textContent === "新名字" && !(inSpace('[data-set="rename"]') as HTMLButtonElement).disabled),
    ],
    ["改昵称: Enter twice", nickname(() => enter("acct-nick"))],
    ["改昵称: Enter, then 保存", nickname(() => $("acct-save").click())],
    ["起个昵称 (the login dialog): Enter twice", firstNickname],
    ["生成邀请码 twice", settingsButton("invite", "POST", "/invite", '[data-iv="new"]', () => inSpace("#set-code") !== null)],
  ])("%s", async (_, c) => {
    const { method, path } = await c.setup();
    hold = holdAnswers((m, p) => m === method && p === path, 1);
    await c.first();
    await until(() => hold!.held() === 1);
    await c.second();
    hold.release();
    await until(c.done);
    expect(hold.seen()).toBe(1);
  });

  it("上传 clicked twice while the local drafts are listed: one listing, one dialog filled", async () => {
    const { a } = await twoSpaces();
    localDraft("要上传的");
    await show(a);
    const list = host.listDrafts;
    let letGo = () => {};
    const gate = new Promise<void>((r) => (letGo = r));
    let calls = 0;
    host.listDrafts = async () => {
      calls++;
      const drafts = await list();
      await gate;
      return drafts;
    };
    try {
      $("cloud-upload").click();
      await until(() => calls === 1);
      $("cloud-upload").click();
      letGo();
      await until(() => dlgOpen("dlg-pick-draft"));
      await until(() => !pickDraftsToUpload.running());
    } finally {
      host.listDrafts = list;
    }
    expect([calls, dlgOpen("dlg-pick-draft")]).toEqual([1, true]);
  });

  it("复制 clicked twice goes back to 复制", async () => {
    const { a } = await twoSpaces();
    await cloudApi.newInvite(a, 7);
    await show(a);
    await openSpaceSettings("invite");
    const copy = inSpace('[data-copy="code"]')!;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      await runSettingsAction(copy);
      expect(copy.textContent).not.toBe("复制");
      await runSettingsAction(copy);
      vi.advanceTimersByTime(5000);
    } finally {
      vi.useRealTimers();
    }
    expect(copy.textContent).toBe("复制");
  });
});

describe("a download started to open", { timeout: 60_000 }, () => {
  it.each([
    ["the user went on to edit a draft: nothing switches, the transfers list says it is ready", true],
    ["the user stayed on the cloud page: it opens", false],
  ])("%s", async (_, editing) => {
    const { a } = await twoSpaces();
    const w = await cloudApi.createWork(a, "拿来打开", null);
    await cloudApi.commitVersion(a, w.id, 0, { name: "拿来打开" }, []);
    await show(a);
    const opened: string[] = [];
    cloud.openLocal = async (d) => void opened.push(d);
    hold = holdAnswers((m, p) => m === "GET" && p === `/spaces/${a}/works/${w.id}/download`, 1);
    const work = cloud.loadedSpace!.works.find((x) => x.id === w.id)!;
    await downloadWork(work, true);
    await until(() => hold!.held() === 1);
    const task = taskList.find((t) => t.workId === w.id)!;
    if (editing) {
      $("home").hidden = true;
      $("editor").hidden = false;
    }
    try {
      hold.release();
      await until(() => task.state === "done");
      if (editing) {
        await until(() => task.step !== "已下载");
        expect([task.step, opened]).toEqual(["已下载，回首页在本地草稿里打开", []]);
      } else {
        await until(() => opened.length > 0);
        expect(opened).toEqual([task.dir]);
      }
    } finally {
      $("home").hidden = false;
      $("editor").hidden = true;
      cloud.openLocal = async () => {};
    }
  });
});

describe("a 2xx answer that is not the record asked for", { timeout: 60_000 }, () => {
  const html = "<html><body>网关</body></html>";
  const fault = (method: string, path: string) => control("POST", "/faults", { method, path, status: 200, raw: html });

  it("joining: said in the dialog, nothing told as joined, nothing joined", async () => {
    const { a } = await twoSpaces();
    const { invite } = await cloudApi.newInvite(a, 7);
    const other = await newUser("乙");
    await signIn(other);
    openJoin();
    const input = $("join-code") as HTMLInputElement;
    input.value = invite.code;
    input.dispatchEvent(new Event("input"));
    await until(() => !$("join-card").hidden);
    await fault("POST", "/invites/*/join");
    $("join-go").click();
    await until(() => $("join-err").textContent !== "");
    expect([$("join-err").textContent, dlgOpen("dlg-join"), ($("join-go") as HTMLButtonElement).disabled]).toEqual([BAD, true, false]);
    await wait(0);
    expect($("cloud-msg").textContent).not.toContain("已加入");
    expect((await cloudApi.spaces()).spaces.map((s) => s.id)).not.toContain(a);
  });

  // JSON of the wrong shape, not only a gateway's page: {} has none of the record's fields.
  const shapes = ["{}", "[]", "null"];
  const json = (method: string, path: string, raw: string) => control("POST", "/faults", { method, path, status: 200, raw });
  /** The code of a space of another user, typed into the join dialog of a fresh user, previewed. */
  async function joinReady(): Promise<string> {
    const { a } = await twoSpaces();
    const { invite } = await cloudApi.newInvite(a, 7);
    await signIn(await newUser("乙"));
    openJoin();
    typeCode(invite.code);
    await until(() => !$("join-card").hidden);
    return a;
  }

  it.each(shapes)("joining answered %s: said in the dialog, never 已加入「undefined」, nothing joined", async (raw) => {
    const a = await joinReady();
    await json("POST", "/invites/*/join", raw);
    $("join-go").click();
    await until(() => $("join-err").textContent !== "");
    await wait(0);
    expect([$("join-err").textContent, dlgOpen("dlg-join"), ($("join-go") as HTMLButtonElement).disabled]).toEqual([BAD, true, false]);
    expect($("cloud-msg").textContent).not.toContain("已加入");
    expect((await cloudApi.spaces()).spaces.map((s) => s.id)).not.toContain(a);
  });

  it.each(shapes)("a join preview answered %s: said in the dialog, no space to join", async (raw) => {
    const { a } = await twoSpaces();
    const { invite } = await cloudApi.newInvite(a, 7);
    await signIn(await newUser("乙"));
    openJoin();
    await json("GET", "/invites/*", raw);
    typeCode(invite.code);
    await until(() => $("join-err").textContent !== "");
    expect([$("join-err").textContent, $("join-card").hidden, ($("join-go") as HTMLButtonElement).disabled]).toEqual([BAD, true, true]);
  });

  it.each(shapes)("a new public space answered %s: said in the dialog, which stays open", async (raw) => {
    await signIn(await newUser());
    openNewSpace();
    ($("newsp-name") as HTMLInputElement).value = "形状不对";
    await json("POST", "/spaces", raw);
    $("newsp-go").click();
    await until(() => $("newsp-err").textContent !== "");
    expect([$("newsp-err").textContent, dlgOpen("dlg-newspace")]).toEqual([BAD, true]);
    expect((await cloudApi.spaces()).spaces.map((s) => s.name)).not.toContain("形状不对");
  });

  it.each(shapes.flatMap((raw) => [["the member list", raw, "/members"] as const, ["the invitation", raw, "/invite"] as const]))(
    "space settings with %s answered %s: said in the dialog, nothing of it shown",
    async (_, raw, tail) => {
      const { a } = await twoSpaces();
      await cloudApi.newInvite(a, 7);
      await show(a);
      await json("GET", `/spaces/${a}${tail}`, raw);
      await openSpaceSettings("all");
      const members = $("dlg-space").querySelectorAll(".mem").length;
      expect([$("set-err").textContent, tail === "/members" ? members : "-", inSpace("#set-code")]).toEqual([BAD, tail === "/members" ? 0 : "-", null]);
    },
  );

  it.each(shapes.flatMap((raw) => [["作废，换一个新码", raw, "POST", '[data-iv="renew"]'] as const, ["a validity chip", raw, "PUT", '[data-days="30"]'] as const]))(
    "%s answered %s: said in the dialog, the code shown still the one the service had",
    async (_, raw, method, button) => {
    const { a } = await twoSpaces();
    const { invite } = await cloudApi.newInvite(a, 7);
    await show(a);
    await openSpaceSettings("invite");
    await json(method, `/spaces/${a}/invite`, raw);
    const acting = runSettingsAction(inSpace(button)!);
    if (method === "POST") {
      await until(() => dlgOpen("dlg-confirm"));
      cfmButtons()[0]!.click();
    }
    await acting;
    expect([$("set-err").textContent, inSpace("#set-code")?.textContent?.replace(" ", "")]).toEqual([BAD, invite.code]);
    },
  );

  it("a new public space: said in the dialog, which stays open", async () => {
    await signIn(await newUser());
    openNewSpace();
    ($("newsp-name") as HTMLInputElement).value = "网关后面";
    await fault("POST", "/spaces");
    $("newsp-go").click();
    await until(() => $("newsp-err").textContent !== "");
    expect([$("newsp-err").textContent, dlgOpen("dlg-newspace")]).toEqual([BAD, true]);
    expect((await cloudApi.spaces()).spaces.map((s) => s.name)).not.toContain("网关后面");
  });

  it("a validity chip: said in the dialog, the code still shown", async () => {
    const { a } = await twoSpaces();
    const { invite } = await cloudApi.newInvite(a, 7);
    await show(a);
    await openSpaceSettings("invite");
    await fault("PUT", `/spaces/${a}/invite`);
    await runSettingsAction(inSpace('[data-days="30"]')!);
    expect([$("set-err").textContent, inSpace("#set-code")?.textContent?.replace(" ", "")]).toEqual([BAD, invite.code]);
  });

  it("removing a member: said in the dialog", async () => {
    const { a } = await twoSpaces();
    const other = await newUser("乙");
    await control("POST", `/spaces/${a}/members`, { userId: other.user.id });
    await show(a);
    await openSpaceSettings("members");
    await until(() => $("dlg-space").querySelectorAll(".mem").length === 2);
    await fault("DELETE", `/spaces/${a}/members/*`);
    const removing = runSettingsAction(inSpace('[data-mem="remove"]')!);
    await until(() => dlgOpen("dlg-confirm"));
    cfmButtons()[0]!.click();
    await removing;
    expect($("set-err").textContent).toBe(BAD);
  });

  it.each([
    ["恢复", "POST", "/restore", (w: Work) => restoreWorks([w])],
    ["彻底删除", "DELETE", "", (w: Work) => purgeWorks([w])],
  ] as const)("%s in the cloud trash: said in an alert", async (_, method, tail, act) => {
    const { a } = await twoSpaces();
    const w = await cloudApi.createWork(a, "回收站里的", null);
    await cloudApi.commitVersion(a, w.id, 0, { name: "回收站里的" }, []);
    await cloudApi.deleteWork(a, w.id);
    await show(a);
    await fault(method, `/spaces/${a}/works/${w.id}${tail}`);
    const acting = act(cloud.loadedSpace!.works.find((x) => x.id === w.id)!);
    if (method === "DELETE") {
      await until(() => dlgOpen("dlg-confirm") && cfmButtons()[0]?.textContent === "彻底删除");
      cfmButtons()[0]!.click();
    }
    await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "云空间");
    expect($("cfm-desc").textContent).toBe(BAD);
    cfmButtons()[0]!.click();
    await acting;
  });
});

describe("uploads from the home page", { timeout: 60_000 }, () => {
  /** uploadDraft into the only space, its folder picker answered with its root. */
  async function homeUpload(dir: string, name: string): Promise<boolean> {
    const flow = uploadDraft(dir, name);
    await until(() => dlgOpen("dlg-loc"));
    $("loc-ok").click();
    return flow;
  }

  it.each([
    ["the empty work is taken back", false],
    ["the empty work could not be taken back: the next upload goes into it", true],
  ])("a first upload that fails leaves no empty work, and the next asks nothing: %s", async (_, purgeFails) => {
    const u = await newUser();
    await signIn(u);
    const space = u.spaces[0]!;
    const dir = localDraft("第一次");
    await control("POST", "/faults", { method: "POST", path: "/spaces/*/works/*/versions", status: 500, body: { error: "服务器忙" } });
    if (purgeFails) await control("POST", "/faults", { method: "DELETE", path: "/spaces/*/works/*", status: 500, body: { error: "也忙" } });
    expect(await homeUpload(dir, "第一次")).toBe(true);
    await until(() => taskList.length > 0 && settled(), 20_000);
    await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "上传失败");
    cfmButtons()[0]!.click();
    const works = async () => (await cloudApi.space(space)).works.map((w) => w.version);
    expect(await works()).toEqual(purgeFails ? [0] : []);
    taskList.length = 0;
    expect(await homeUpload(dir, "第一次")).toBe(true);
    await until(() => taskList.length > 0 && settled(), 20_000);
    expect([taskList[0]!.state, dlgOpen("dlg-confirm")]).toEqual(["done", false]);
    expect(await works()).toEqual([1]);
  });

  it("the folder picked once another user has signed in: nothing is queued, the draft keeps no link", async () => {
    const ua = await newUser();
    await signIn(ua);
    const dir = localDraft("换了人");
    const flow = uploadDraft(dir, "换了人");
    await until(() => dlgOpen("dlg-loc"));
    await signIn(await newUser("乙"));
    $("loc-ok").click();
    expect(await flow).toBe(false);
    expect([taskList.length, (await cloudApi.space(ua.spaces[0]!).catch(() => ({ works: [] }))).works.length]).toEqual([0, 0]);
    expect(filesUnder(dir)).toEqual(["draft.json"]);
  });

  it("a version the service took whose local record could not be written: 已上传 with why, in the alert and the transfers row", async () => {
    const u = await newUser();
    await signIn(u);
    const dir = localDraft("记不下");
    const write = host.writeTextAtomic;
    host.writeTextAtomic = async (path, content) => {
      // The link of the committed version, not the one of the work being registered.
      if (path.endsWith("/cloud.json") && JSON.parse(content).version > 0) throw new Error(`${path}: No space left on device (os error 28)`);
      return write(path, content);
    };
    try {
      expect(await homeUpload(dir, "记不下")).toBe(true);
      await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "已上传", 20_000);
    } finally {
      host.writeTextAtomic = write;
    }
    const note = "云端现在是第 1 版；只是本机的记录没写进去：磁盘空间不足（「cloud.json」）";
    expect($("cfm-desc").textContent).toBe(`「记不下」\n${note}`);
    cfmButtons()[0]!.click();
    expect(dlgOpen("dlg-transfers")).toBe(true);
    await until(() => ($("xfer-list").querySelector(".xinfo")?.textContent ?? "").includes(note));
    expect($("xfer-list").querySelector(".xinfo")!.textContent).toBe(`已上传 · ${note}`);
  });
});

describe("signing out", { timeout: 60_000 }, () => {
  it("a transfer that does not stop within the wait is named once signed out", async () => {
    await signIn(await newUser());
    updateLoginState();
    let release = () => {};
    const stuck: TransferTask = newTask("up", { name: "停不下来", spaceId: "s", run: () => new Promise<void>((r) => (release = r)) });
    enqueueTransfer(stuck);
    await until(() => stuck.state === "running");
    logoutWait.ms = 200;
    try {
      $("btn-logout").click();
      await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "退出云空间登录？");
      cfmButtons()[0]!.click();
      await until(() => dlgOpen("dlg-confirm") && $("cfm-title").textContent === "退出登录");
      expect($("cfm-desc").textContent).toBe(
        "已经退出登录，但 「停不下来」 的传输没能及时停下来，云端可能留下没传完的作品（在空间里显示为「上传没完成」），可以登录后删掉。",
      );
      expect(currentLogin()).toBeNull();
      cfmButtons()[0]!.click();
    } finally {
      logoutWait.ms = 20_000;
      release();
    }
  });
});
