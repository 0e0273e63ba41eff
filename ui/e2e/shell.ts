// The interface shell in the real engine: platform classes and keys, theme rules, the shared
// dialogs, the folder picker and the row menu. Keys and pointer are dispatched DOM events.
import { ask, confirmDelete, promptText, showAlert, wireDataClose } from "../shell/confirm";
import { pickFolder, type PickableFolder, type PickFolderOptions } from "../shell/folderdlg";
import { goBack, initPlatform, shortcutLabel } from "../shell/platformLayer";
import { closeRowMenu, showRowMenu } from "../shell/rowmenu";
import { assert, assertEq, check, run, waitUntil } from "./harness";
import { loadSkeleton, settle } from "./skeleton";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const dialog = (id: string) => $<HTMLDialogElement>(id);

function key(target: EventTarget, k: string, extra: { keyCode?: number; isComposing?: boolean; ctrlKey?: boolean; shiftKey?: boolean } = {}): KeyboardEvent {
  const ev = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra });
  // Not every engine takes keyCode from the init record.
  if (extra.keyCode !== undefined) Object.defineProperty(ev, "keyCode", { get: () => extra.keyCode });
  target.dispatchEvent(ev);
  return ev;
}

/** Settles to "pending" when the promise has not settled after queued events ran. */
async function state<T>(p: Promise<T>): Promise<T | "pending"> {
  return Promise.race([p, settle(30).then(() => "pending" as const)]);
}

function buttonsOf(id: string): HTMLButtonElement[] {
  return [...$(id).querySelectorAll("button")];
}

check("WebKitGTK on Linux gets the body class other and Ctrl labels", () => {
  initPlatform();
  wireDataClose();
  assert(navigator.userAgent.includes("Linux"), navigator.userAgent);
  assertEq(document.body.className, "other", "body class");
  assertEq(typeof window.vmBack, "undefined", "vmBack");
  assertEq(shortcutLabel("⇧⌘Z"), "Ctrl+Shift+Z", "label");
});

check("the browser's own keys and context menu are held back, the page's are not", () => {
  const field = document.createElement("input");
  const plain = document.createElement("div");
  document.body.append(field, plain);
  const rows: Array<[string, Parameters<typeof key>[2], boolean]> = [
    ["F5", {}, true],
    ["r", { ctrlKey: true }, true],
    ["R", { ctrlKey: true, shiftKey: true }, true],
    ["Delete", { ctrlKey: true, shiftKey: true }, true],
    ["z", { ctrlKey: true }, false],
    ["b", {}, false],
  ];
  for (const [k, mods, blocked] of rows) assertEq(key(plain, k, mods).defaultPrevented, blocked, `${k} ${JSON.stringify(mods)}`);
  const menu = (el: Element) => {
    const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  assertEq(menu(plain), true, "context menu on plain content");
  assertEq(menu(field), false, "context menu in a field");
  field.remove();
  plain.remove();
});

check("theme: dark page, title bar, hidden beats every display rule", () => {
  const body = getComputedStyle(document.body);
  assertEq(body.backgroundColor, "rgb(24, 24, 24)", "background");
  assertEq(body.fontSize, "13px", "font size");
  const bar = document.querySelector<HTMLElement>("#home .titlebar")!;
  assertEq(bar.getBoundingClientRect().height, 38, "title bar height");
  assertEq(getComputedStyle(bar).backgroundColor, "rgb(31, 31, 31)", "title bar colour");
  assertEq(getComputedStyle(bar.querySelector(".win-ctl")!).display, "none", "window buttons");
  const probe = document.createElement("div");
  probe.className = "loc-row tablet-only";
  document.body.append(probe);
  assertEq(getComputedStyle(probe).display, "none", "tablet-only on a desktop");
  probe.className = "loc-row";
  probe.hidden = true;
  assertEq(getComputedStyle(probe).display, "none", "hidden row");
  probe.remove();
  assertEq(getComputedStyle($("input-err")).display, "none", "empty error line");
  assertEq($("editor").hidden, true, "editor hidden at load");
});

check("ask: first button primary and focused, a click answers its value, labels stay text", async () => {
  const p = ask("标题", "第一行\n<b>第二行</b>", [
    ["<i>好</i>", 1],
    ["取消", 2],
  ]);
  const [first, second] = buttonsOf("cfm-btns");
  assert(dialog("dlg-confirm").open, "dialog open");
  assertEq(first.className, "primary", "first button class");
  assertEq(document.activeElement, first as Element, "focus");
  assertEq(first.textContent, "<i>好</i>", "label as text");
  assertEq($("cfm-desc").textContent, "第一行\n<b>第二行</b>", "description");
  assertEq($("cfm-desc").querySelector("b"), null, "no markup in the description");
  assertEq(getComputedStyle($("cfm-desc")).whiteSpace, "pre-wrap", "line breaks kept");
  second.click();
  assertEq(await p, 2, "answer");
  assert(!dialog("dlg-confirm").open, "dialog closed");
});

check("ask closed any other way answers null", async () => {
  const viaBack = ask("t", "", [["好", "ok"]]);
  assertEq(goBack(), true, "back consumed");
  assertEq(await viaBack, null, "back");
  const viaClose = ask("t", "", [["好", "ok"]]);
  dialog("dlg-confirm").close();
  assertEq(await viaClose, null, "close");
});

check("confirmDelete and showAlert", async () => {
  let p = confirmDelete("删除草稿", "删除后可在最近删除里找回");
  assertEq(buttonsOf("cfm-btns").map((b) => b.textContent), ["确认删除", "取消"], "buttons");
  assertEq(document.activeElement, buttonsOf("cfm-btns")[1] as Element, "取消 focused");
  buttonsOf("cfm-btns")[0].click();
  assertEq(await p, true, "confirmed");
  p = confirmDelete("删除", "", "彻底删除");
  assertEq(buttonsOf("cfm-btns")[0].textContent, "彻底删除", "ok label");
  buttonsOf("cfm-btns")[1].click();
  assertEq(await p, false, "cancelled");
  const alert = showAlert("云空间", "网络错误");
  assertEq(buttonsOf("cfm-btns").map((b) => b.textContent), ["知道了"], "alert button");
  buttonsOf("cfm-btns")[0].click();
  assertEq(await alert, undefined, "alert settles");
});

check("a later call never hears an earlier one", async () => {
  const first = ask("一", "", [["甲", "a"]]);
  const oldButton = buttonsOf("cfm-btns")[0];
  const second = ask("二", "", [["乙", "b"]]);
  assertEq(await first, null, "earlier call ends as closed");
  oldButton.click();
  assertEq(await state(second), "pending", "the old button does nothing");
  // The close event of the first call's dialog has been delivered by now and did not end this one.
  assert(dialog("dlg-confirm").open, "still open for the second call");
  buttonsOf("cfm-btns")[0].click();
  assertEq(await second, "b", "second answer");

  let oldValidatorCalls = 0;
  const p1 = promptText("一", "", () => void oldValidatorCalls++);
  dialog("dlg-input").close();
  assertEq(await p1, null, "first prompt cancelled");
  const p2 = promptText("二", "名字");
  key($("input-value"), "Enter");
  assertEq(await p2, "名字", "second prompt");
  assertEq(oldValidatorCalls, 0, "old validator");
});

check("promptText: Enter, input-method Enter, blanks, cancel", async () => {
  let p = promptText("重命名", "  旧名字 ");
  const field = $<HTMLInputElement>("input-value");
  assertEq([field.selectionStart, field.selectionEnd], [0, 6], "whole text selected");
  key(field, "Enter", { keyCode: 229 });
  key(field, "Enter", { isComposing: true });
  assertEq(await state(p), "pending", "input-method Enter does not submit");
  $<HTMLButtonElement>("input-ok").click();
  assertEq(await p, "旧名字", "trimmed text");

  p = promptText("新建文件夹");
  assertEq(field.value, "", "empty initial");
  field.value = "   ";
  key(field, "Enter");
  assertEq(await state(p), "pending", "blanks do nothing");
  document.querySelector<HTMLButtonElement>("#dlg-input [data-close]")!.click();
  assertEq(await p, null, "cancel");
});

check("promptText: the validator keeps the dialog open, runs once per submit", async () => {
  const field = $<HTMLInputElement>("input-value");
  let calls = 0;
  let release: (v: string | null) => void = () => {};
  const p = promptText("新建文件夹", "", (text) => {
    calls++;
    return new Promise<string | null>((resolve) => (release = (v) => resolve(v === "same" ? `已存在: ${text}` : v)));
  });
  field.value = "文件夹";
  key(field, "Enter");
  key(field, "Enter");
  $<HTMLButtonElement>("input-ok").click();
  assertEq(calls, 1, "a pending validation swallows further submits");
  release("same");
  await settle();
  assertEq($("input-err").textContent, "已存在: 文件夹", "error line");
  assert(getComputedStyle($("input-err")).display !== "none", "error line shown");
  assertEq(field.value, "文件夹", "text kept");
  assertEq(await state(p), "pending", "still open");
  key(field, "Enter");
  assertEq(calls, 2, "a new submit after the answer");
  release(null);
  assertEq(await p, "文件夹", "accepted");

  const throwing = promptText("t", "x", () => {
    throw new Error("boom");
  });
  key(field, "Enter");
  assertEq(await state(throwing), "pending", "a throwing validator leaves it open");
  await settle();
  assertEq($("input-err").textContent, "boom", "the failure's reason shown");
  dialog("dlg-input").close();
  assertEq(await throwing, null, "closed");
});

const tree: PickableFolder[] = [
  { id: "a", name: "剧集", parentId: null },
  { id: "a1", name: "第一季", parentId: "a" },
  { id: "b", name: "<img src=x onerror=alert(1)>", parentId: null },
  { id: "secret", name: "移动中的文件夹", parentId: null },
  { id: "s1", name: "里面", parentId: "secret" },
];

function pickerOptions(over: Partial<PickFolderOptions> = {}): PickFolderOptions {
  return {
    title: "移动到",
    okLabel: "移动到此",
    root: ["云空间", "我的空间"],
    folders: () => tree,
    initial: null,
    ban: new Set(["secret"]),
    recentKey: "vm.e2e.recent",
    prompt: promptText,
    ...over,
  };
}

const rowNames = () => [...$("loc-list").querySelectorAll(".loc-name")].map((e) => e.textContent);
const crumbTexts = () => [...$("loc-crumbs").children].map((e) => e.textContent).join("");
const chipTexts = () => [...$("loc-chips").children].map((e) => e.textContent);

check("pickFolder: browse, ban, names as text, answer and recent list", async () => {
  localStorage.removeItem("vm.e2e.recent");
  let p = pickFolder(pickerOptions({ initial: "s1" }));
  assertEq($("loc-title").textContent, "移动到", "title");
  assertEq($("loc-ok").textContent, "移动到此", "ok label");
  assert($("loc-mkdir").hidden, "no mkdir without a maker");
  assert($("loc-recent").hidden, "no recent section yet");
  assertEq(crumbTexts(), "云空间/我的空间", "opens at the root inside a banned folder");
  assertEq(rowNames(), ["剧集", "<img src=x onerror=alert(1)>"], "rows without the banned folder");
  assertEq($("loc-list").querySelector("img"), null, "names never become markup");
  const rect = dialog("dlg-loc").getBoundingClientRect();
  assert(rect.height <= Math.min(500, innerHeight * 0.9) + 0.5, `picker height ${rect.height}`);
  $("loc-list").querySelector<HTMLElement>(".loc-row")!.click();
  assertEq(crumbTexts(), "云空间/我的空间/剧集", "entered");
  assertEq(rowNames(), ["第一季"], "children");
  $("loc-list").querySelector<HTMLElement>(".loc-row")!.click();
  assertEq($("loc-list").textContent, "这里没有文件夹", "empty folder");
  $("loc-ok").click();
  assertEq(await p, "a1", "chosen folder");

  p = pickFolder(pickerOptions());
  assertEq(chipTexts(), ["云空间/我的空间/剧集/第一季"], "recent chip with its path");
  $("loc-crumbs").querySelector<HTMLElement>(".loc-link")!.click();
  $("loc-ok").click();
  assertEq(await p, null, "root");
  assertEq(localStorage.getItem("vm.e2e.recent"), '["","a1"]', "root stored as empty text");

  p = pickFolder(pickerOptions());
  assertEq(chipTexts(), ["云空间/我的空间", "云空间/我的空间/剧集/第一季"], "chips newest first");
  $("loc-cancel").click();
  assertEq(await p, undefined, "cancel answers undefined");

  p = pickFolder(pickerOptions());
  assertEq(goBack(), true, "back");
  assertEq(await p, undefined, "closing answers undefined");

  localStorage.setItem("vm.e2e.recent", '["secret","s1"]');
  p = pickFolder(pickerOptions());
  assert($("loc-recent").hidden, "banned recents leave no section");
  $("loc-cancel").click();
  await p;
  localStorage.setItem("vm.e2e.recent", "{corrupt");
  p = pickFolder(pickerOptions());
  assert($("loc-recent").hidden, "corrupt list leaves no section");
  $("loc-cancel").click();
  await p;
});

check("pickFolder: new folder through the input dialog appears in the list", async () => {
  const folders = [...tree];
  const made: Array<[string, string | null]> = [];
  const p = pickFolder(
    pickerOptions({
      folders: () => folders,
      mkdir: async (name, parent) => {
        made.push([name, parent]);
        if (name === "剧集") return "已存在: 剧集";
        folders.push({ id: `n${made.length}`, name, parentId: parent });
        return null;
      },
    }),
  );
  assert(!$("loc-mkdir").hidden, "mkdir shown");
  $("loc-mkdir").click();
  assertEq($("input-title").textContent, "新建文件夹", "prompt title");
  const field = $<HTMLInputElement>("input-value");
  field.value = "剧集";
  key(field, "Enter");
  await settle();
  assertEq($("input-err").textContent, "已存在: 剧集", "maker's error shown");
  field.value = "新的";
  key(field, "Enter");
  await settle();
  assert(!dialog("dlg-input").open, "input closed");
  assert(dialog("dlg-loc").open, "picker still open");
  assertEq(rowNames(), ["剧集", "<img src=x onerror=alert(1)>", "新的"], "new folder listed");
  assertEq(made, [["剧集", null], ["新的", null]], "maker calls");
  $("loc-cancel").click();
  assertEq(await p, undefined, "cancelled");
});

function tableRow(): HTMLTableRowElement {
  const table = document.createElement("table");
  table.className = "drafts";
  const row = table.insertRow();
  row.insertCell().textContent = "草稿";
  document.body.append(table);
  return row;
}

function openMenu(x: number, y: number, actions: string[], items: Array<[string, string]> = [["dup", "复制"], ["del", "删除"]]) {
  const row = tableRow();
  const ev = new MouseEvent("contextmenu", { clientX: x, clientY: y, cancelable: true, bubbles: true });
  showRowMenu(ev, row, items, (a) => actions.push(a));
  return { row, ev, menu: document.getElementById("row-menu") };
}

check("row menu: placement inside the window, items as text, action on click", async () => {
  const actions: string[] = [];
  const { row, ev, menu } = openMenu(innerWidth - 1, innerHeight - 1, actions, [
    ["rename", "<b>重命名</b>"],
    ["del", "删除"],
  ]);
  assert(menu, "menu shown");
  assert(ev.defaultPrevented, "browser menu prevented");
  const r = menu.getBoundingClientRect();
  assertEq([Math.round(innerWidth - r.right), Math.round(innerHeight - r.bottom)], [4, 4], "4 px from both edges");
  assertEq(menu.className, "ct-menu row-menu", "classes");
  assertEq(getComputedStyle(menu).position, "fixed", "fixed");
  assertEq(menu.querySelector("b"), null, "label as text");
  assertEq([...menu.querySelectorAll("button")].map((b) => [b.dataset.act, b.className]), [["rename", ""], ["del", "danger"]], "buttons");
  assert(row.classList.contains("ctx"), "row marked");
  menu.querySelector<HTMLElement>("[data-act=del]")!.click();
  assertEq(actions, ["del"], "action");
  assertEq(document.getElementById("row-menu"), null, "closed after the click");
  assert(!row.classList.contains("ctx"), "mark removed");

  const near = openMenu(20, 30, actions).menu!;
  assertEq([near.style.left, near.style.top], ["20px", "30px"], "at the pointer");
  closeRowMenu();
});

check("row menu closes on scroll, Escape, blur and an outside press without acting", async () => {
  const actions: string[] = [];
  const scroller = document.createElement("div");
  scroller.style.cssText = "height:40px;overflow:auto";
  scroller.append(Object.assign(document.createElement("div"), { style: "height:400px" }));
  document.body.append(scroller);
  const closers: Array<[string, () => void]> = [
    ["Escape", () => key(document.body, "Escape")],
    ["blur", () => window.dispatchEvent(new Event("blur"))],
    ["outside press", () => document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }))],
    ["scroll", () => (scroller.scrollTop = 100)],
  ];
  for (const [what, close] of closers) {
    const { row } = openMenu(50, 50, actions);
    close();
    // A scroll event comes with the next rendered frame, which a loaded machine can delay.
    await waitUntil(() => !document.getElementById("row-menu"), 2000);
    assertEq(document.getElementById("row-menu"), null, `${what} closes`);
    assert(!row.classList.contains("ctx"), `${what} unmarks`);
  }
  const { menu } = openMenu(50, 50, actions);
  menu!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  assert(document.getElementById("row-menu"), "a press inside keeps it");
  closeRowMenu();
  assertEq(actions, [], "no action");

  const row = tableRow();
  showRowMenu(new MouseEvent("contextmenu", { cancelable: true }), row, [], () => actions.push("x"));
  assertEq(document.getElementById("row-menu"), null, "no items, no menu");
  assert(!row.classList.contains("ctx"), "no mark");
  scroller.remove();
});

check("back action: the privacy consent stays, then the row menu closes", () => {
  dialog("dlg-privacy").showModal();
  assertEq(goBack(), true, "consumed");
  assert(dialog("dlg-privacy").open, "consent still open");
  dialog("dlg-privacy").close();
  openMenu(10, 10, []);
  assertEq(goBack(), true, "consumed by the menu");
  assertEq(document.getElementById("row-menu"), null, "menu closed");
});

void loadSkeleton().then(run);
