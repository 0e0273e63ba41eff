// The cloud client's dialogs in the page's markup: the conflict question, the transfers list with
// its counts, badge and cancel buttons, and the account deletion's summary.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { setLogin, toLoginRecord, resetBase } from "./api";
import { runAccountDeletion } from "./login";
import { cancelTask, enqueueTransfer, newTask, setStep, taskList, type TransferTask } from "./queue";
import { initTransfers, openTransfers } from "./transfers";
import { askConflict } from "./upload";
import { askSameName } from "./actions";
import { startStandin, useNodeHost } from "./testkit";
import type { Standin } from "../../tools/standin/server";

const $ = (id: string) => document.getElementById(id)!;
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until(cond: () => boolean, ms = 5000): Promise<void> {
  const t0 = Date.now();
  while (!cond()) {
    if (Date.now() - t0 > ms) throw new Error("condition not met in time");
    await wait(10);
  }
}
const buttons = () => [...$("cfm-btns").querySelectorAll("button")];

beforeAll(() => {
  document.body.innerHTML = `
    <span id="xfer-badge" hidden></span>
    <dialog id="dlg-transfers"></dialog>
    <dialog id="dlg-confirm"><h3 id="cfm-title"></h3><p id="cfm-desc"></p><div id="cfm-btns"></div></dialog>`;
  initTransfers();
});
beforeEach(() => {
  taskList.length = 0;
});

describe("conflict question", { timeout: 30_000 }, () => {
  it.each([
    [{ version: 7, updatedBy: { name: "小红" }, updatedAt: new Date(new Date().getFullYear(), 2, 5, 9, 7).toISOString() }, "小红 在 3/05 09:07 上传过新版本（云端已经是第 7 版）。", 1, "copy"],
    [{ version: 2 }, "别人 在  上传过新版本（云端已经是第 2 版）。", 0, "overwrite"],
  ])("%j", async (d, first, click, want) => {
    const answer = askConflict(d);
    expect($("cfm-title").textContent).toBe("云端有更新的版本");
    expect($("cfm-desc").textContent!.split("\n")).toEqual([
      first,
      "覆盖：用你的版本盖掉它（云端只保留最新一版，它那一版就没有了）",
      "另存为副本：在同一个文件夹里新建一个作品",
    ]);
    expect(buttons().map((b) => b.textContent)).toEqual(["覆盖", "另存为副本", "取消"]);
    buttons()[click]!.click();
    expect(await answer).toBe(want);
  });
});

describe("questions that would drop another member's version", { timeout: 30_000 }, () => {
  // What the engine does with Enter on a focused button.
  const pressEnter = () => {
    const el = document.activeElement as HTMLElement;
    if (el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }))) el.click();
  };
  it.each([
    ["the newer cloud version", () => askConflict({ version: 3, updatedBy: { name: "小红" } })],
    ["the work of the same name", () => askSameName("剧组 › 第一季", "同名")],
  ])("%s answers 取消 to Enter", async (_, open) => {
    const answer = open();
    const all = buttons();
    expect(all.map((b) => b.textContent)).toEqual([all[0]!.textContent, all[1]!.textContent, "取消"]);
    expect(all[0]!.textContent).toBe("覆盖");
    // The focused element itself, not an equal-looking one.
    expect(document.activeElement).toBe(all[2]);
    pressEnter();
    expect(await answer).toBe("cancel");
  });
});

describe("transfers dialog", { timeout: 30_000 }, () => {
  it("counts live tasks per kind, lists the tab newest first, and cancels from its button", async () => {
    let release = () => {};
    const running = newTask("up", { name: "<b>甲</b>", spaceId: "s", run: (t) => new Promise<void>((r) => (release = r)).then(() => setStep(t, "x")) });
    const waiting = newTask("up", { name: "乙", spaceId: "s", run: async () => {} });
    const failing = newTask("down", { name: "丙", spaceId: "s", run: async () => { throw new Error("网络错误：断了"); } });
    enqueueTransfer(running);
    enqueueTransfer(waiting);
    expect([$("xfer-badge").hidden, $("xfer-badge").textContent]).toEqual([false, "2"]);
    openTransfers("up");
    const rows = () => [...$("xfer-list").querySelectorAll<HTMLElement>(".xrow")];
    expect(rows().map((r) => r.querySelector(".xname")!.textContent)).toEqual(["乙", "<b>甲</b>"]);
    expect(rows().map((r) => r.className)).toEqual(["xrow waiting", "xrow running"]);
    expect($("xfer-up-n").textContent).toBe("2");
    rows()[0]!.querySelector<HTMLButtonElement>("[data-cancel]")!.click();
    expect(waiting.state).toBe("cancelled");
    await until(() => rows()[0]!.className === "xrow cancelled");
    expect(rows()[0]!.querySelector("[data-cancel]")).toBeNull();
    running.total = 2_000_000;
    running.cur = 500_000;
    enqueueTransfer(failing);
    await wait(250);
    expect(rows()[1]!.querySelector(".xinfo")!.textContent).toBe("等待中 · 500K / 2.0M");
    release();
    await until(() => failing.state === "error");
    openTransfers("down");
    await wait(250);
    expect(rows()[0]!.querySelector(".xinfo .bad")!.textContent).toBe("网络错误：断了");
    expect($("xfer-badge").hidden).toBe(true);
    // An ended task is taken off by its own button; the others stay.
    rows()[0]!.querySelector<HTMLButtonElement>("[data-remove]")!.click();
    await until(() => $("xfer-list").textContent!.includes("当前暂无正在下载的项目"));
    expect(taskList.map((t) => t.name)).toEqual(["<b>甲</b>", "乙"]);
    openTransfers("up");
    await wait(250);
    expect(rows().map((r) => r.querySelector("[data-remove]")?.textContent)).toEqual(["移除", "移除"]);
    $("xfer-clear").click();
    await until(() => $("xfer-list").textContent!.includes("当前暂无正在上传的项目"));
    expect(taskList).toEqual([]);
    ($("dlg-transfers") as HTMLDialogElement).close();
  });

  it("a cancel of a finished task changes nothing", () => {
    const t: TransferTask = { ...newTask("up", { name: "n", spaceId: "s", run: async () => {} }), state: "done", step: "已上传" };
    cancelTask(t);
    expect([t.state, t.step, t.cancelled]).toEqual(["done", "已上传", false]);
  });
});

describe("account deletion", { timeout: 30_000 }, () => {
  let standin: Standin;
  let stop: () => Promise<void>;
  beforeAll(async () => {
    ({ standin, stop } = await startStandin());
  });
  afterAll(() => stop());
  const control = async (method: string, path: string, body?: unknown) =>
    (await fetch(`${standin.origin}/_standin${path}`, { method, body: JSON.stringify(body ?? {}) })).json();
  /** 主人 signed in, with its private space. */
  async function signIn(): Promise<void> {
    resetBase();
    useNodeHost(`${standin.origin}/api/cut`);
    const me = (await control("POST", "/users", { nickname: "主人" })) as { login: string };
    await setLogin(toLoginRecord(JSON.parse(me.login)));
  }
  /** The flow ended by the first button of what it shows; the account is still there. */
  async function answeredKept(flow: Promise<void>): Promise<void> {
    buttons()[0]!.click();
    await flow;
    const { currentUser } = await import("./api");
    expect(currentUser()?.nickname).toBe("主人");
  }

  it("lists what happens to the spaces, and cancel keeps the account", async () => {
    await signIn();
    const { cloudApi } = await import("./api");
    const shared = await cloudApi.createSpace("大家的");
    const other = (await control("POST", "/users", { nickname: "客人", phone: "13900001111" })) as { user: { id: string } };
    await control("POST", `/spaces/${shared.id}/members`, { userId: other.user.id });
    const flow = runAccountDeletion();
    await until(() => ($("cfm-title").textContent ?? "") === "注销账号？");
    expect($("cfm-desc").textContent!.split("\n")).toEqual([
      "· 私人空间「我的空间」放进回收站 30 天后删除",
      "· 公共空间「大家的」里还有别人，会转给最早加入的 客人 · 1111",
      "",
      "这个手机号的账号会整个注销，不只是这个 App。",
      "用同一个手机号重新登录会是一个新账号，不会自动拿回空间，需要找站长。",
    ]);
    expect(buttons().map((b) => b.textContent)).toEqual(["取消", "注销"]);
    await answeredKept(flow);
  });

  // The preview must be the record: without it the question would name none of the spaces that go.
  it.each([
    ["an empty body", { raw: "" }],
    ["an empty object", { body: {} }],
    ["a space it cannot name", { body: { owned: [{ kind: "private", action: "trash" }], joined: [] } }],
    ["a space passed on to nobody", { body: { owned: [{ kind: "shared", name: "大家的", action: "transfer", to: null }], joined: [] } }],
  ])("a 2xx that is not the record (%s) is said, and nothing is asked", async (_, fault) => {
    await signIn();
    await control("POST", "/faults", { method: "GET", path: "/delete-account", status: 200, ...fault });
    $("cfm-title").textContent = "";
    const flow = runAccountDeletion();
    await until(() => ($("cfm-title").textContent ?? "") !== "");
    expect([$("cfm-title").textContent, $("cfm-desc").textContent]).toEqual(["注销账号", "服务器返回的数据不对，请稍后再试"]);
    expect(buttons().map((b) => b.textContent)).toEqual(["知道了"]);
    await answeredKept(flow);
  });
});
