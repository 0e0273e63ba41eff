// The transfers dialog: tabs for uploads and downloads with their counts, one row per task with
// its step, bytes and a cancel button, and the badge on the cloud page's transfers button.
import { formatBytes } from "../model/draft";
import { byId, h } from "./dom";
import { cancelTask, clearFinished, onTasksChange, progressOf, removeTask, taskList, type TransferTask } from "./queue";

let tab: "up" | "down" = "up";
let wired = false;

function live(t: TransferTask): boolean {
  return t.state === "waiting" || t.state === "running";
}

function dialogMarkup(): Node[] {
  return [
    h(
      "div",
      { class: "xfer-head" },
      h("h3", { text: "传输列表" }),
      h("button", { class: "xtab", "data-xtab": "up" }, "上传中（", h("span", { id: "xfer-up-n", text: "0" }), "）"),
      h("button", { class: "xtab", "data-xtab": "down" }, "下载中（", h("span", { id: "xfer-down-n", text: "0" }), "）"),
      h("span", { class: "grow" }),
      h("button", { id: "xfer-clear", class: "link", text: "清空已结束" }),
    ),
    h("div", { id: "xfer-list", class: "xfer-list" }),
    h("div", { class: "dlg-btns" }, h("span", { class: "grow" }), h("button", { "data-close": true, text: "关闭" })),
  ];
}

function row(t: TransferTask): HTMLElement {
  const { done, fraction } = progressOf(t);
  const info = h("div", { class: "xinfo muted small" });
  if (t.state === "error") info.append(h("span", { class: "bad", text: t.error || "出错了" }));
  else {
    info.textContent = t.step;
    if (t.state === "running" && t.total > 0) info.textContent += ` · ${formatBytes(done)} / ${formatBytes(t.total)}`;
    if (t.state === "done" && t.note) info.append(" · ", h("span", { class: "bad", text: t.note }));
  }
  const bar = h("progress", { max: 1 });
  bar.value = fraction;
  return h(
    "div",
    { class: `xrow ${t.state}` },
    h("div", { class: "xmain" }, h("div", { class: "xname", text: t.name }), info, bar),
    live(t) ? h("button", { "data-cancel": t.id, text: "取消" }) : h("button", { "data-remove": t.id, text: "移除" }),
  );
}

export function renderTransfers(): void {
  const up = taskList.filter((t) => t.kind === "up" && live(t)).length;
  const down = taskList.filter((t) => t.kind === "down" && live(t)).length;
  const badge = byId("xfer-badge");
  if (badge) {
    badge.textContent = String(up + down);
    badge.hidden = up + down === 0;
  }
  const dlg = byId<HTMLDialogElement>("dlg-transfers");
  if (!dlg?.open) return;
  byId("xfer-up-n")!.textContent = String(up);
  byId("xfer-down-n")!.textContent = String(down);
  for (const b of dlg.querySelectorAll<HTMLElement>("[data-xtab]")) b.classList.toggle("on", b.dataset.xtab === tab);
  const rows = taskList.filter((t) => t.kind === tab).reverse().map(row);
  const list = byId("xfer-list")!;
  if (rows.length === 0)
    list.replaceChildren(
      h("div", { class: "xempty" }, h("div", { class: "xcloud", text: "☁︎" }), h("p", { class: "muted", text: `当前暂无${tab === "up" ? "正在上传" : "正在下载"}的项目` })),
    );
  else list.replaceChildren(...rows);
}

export function openTransfers(which?: "up" | "down"): void {
  if (which) tab = which;
  const dlg = byId<HTMLDialogElement>("dlg-transfers");
  if (!dlg) return;
  if (!dlg.open) dlg.showModal();
  renderTransfers();
}

/**
 * Fills the dialog and renders on task changes: at once when a state changed, otherwise at most
 * five times a second while only byte counts move. `stateChanged` lets the cloud page update its
 * work rows when a task starts or ends.
 */
export function initTransfers(stateChanged?: () => void): void {
  if (wired) return;
  wired = true;
  const dlg = byId<HTMLDialogElement>("dlg-transfers");
  if (dlg) {
    dlg.classList.add("xfer");
    dlg.replaceChildren(...dialogMarkup());
    dlg.addEventListener("click", (e) => {
      const target = e.target as HTMLElement;
      const tabBtn = target.closest<HTMLElement>("[data-xtab]");
      if (tabBtn) {
        tab = tabBtn.dataset.xtab === "down" ? "down" : "up";
        renderTransfers();
        return;
      }
      const cancel = target.closest<HTMLElement>("[data-cancel]");
      if (cancel) {
        const task = taskList.find((t) => t.id === cancel.dataset.cancel);
        if (task) cancelTask(task);
        return;
      }
      const remove = target.closest<HTMLElement>("[data-remove]");
      if (remove) {
        const task = taskList.find((t) => t.id === remove.dataset.remove);
        if (task) removeTask(task);
        return;
      }
      if (target.closest("#xfer-clear")) clearFinished();
      else if (target.closest("[data-close]")) dlg.close();
    });
  }
  let lastAt = 0;
  let lastStates = "";
  let pending = 0 as ReturnType<typeof setTimeout> | 0;
  const render = () => {
    pending = 0;
    lastAt = performance.now();
    lastStates = taskList.map((t) => t.state).join(",");
    renderTransfers();
  };
  onTasksChange(() => {
    const states = taskList.map((t) => t.state).join(",");
    if (states !== lastStates) {
      if (pending) clearTimeout(pending);
      render();
      stateChanged?.();
      return;
    }
    if (performance.now() - lastAt > 200) return render();
    // The last byte counts must show even when no further event comes.
    if (!pending) pending = setTimeout(render, 200);
  });
}
