// What the space page does to its folders and works: row actions, the selection's actions, new
// folders, the folder picker over a space, downloads, and both ways of uploading local drafts.
import { ApiError, cloudApi, currentLogin, currentUser, type Work } from "./api";
import { byId, h } from "./dom";
import { host } from "./host";
import { openLogin } from "./login";
import { isWorkBusy, setStep, type TransferTask } from "./queue";
import { enqueueUpload } from "./upload";
import { askOverwriteLocal, enqueueDownload } from "./download";
import { openTransfers } from "./transfers";
import { editorInFront, writeLink } from "./sync";
import { needsSync, type LocalDraft } from "../model/library";
import { ask, confirmDelete, promptText, showAlert } from "../shell/confirm";
import { pickFolder } from "../shell/folderdlg";
import { joinPath } from "../shell/platformLayer";
import { once, oncePer, sameAs, whileOpen } from "../shell/current";
import { cloud, folderPathText, forSpaceShown, localCopy, page, pickedRows, reloadLoadedSpace, spaceWritable, type CloudRow } from "./spacestate";
import { errorText, subtreeOf } from "./spacetext";
import { purgeWorks, restoreWorks } from "./trash";

export type { CloudRow } from "./spacestate";

export function rowActions(row: CloudRow): [string, string][] {
  const writable = spaceWritable();
  if (row.kind === "folder") return writable && !cloud.trash ? [["rename", "重命名"], ["move", "移动到"], ["del", "删除"]] : [];
  const w = row.work;
  if (w.version === 0) return [];
  if (cloud.trash || w.deletedAt) return writable && cloud.trash ? [["restore", "恢复"], ["purge", "彻底删除"]] : [];
  return writable ? [["down", "下载"], ["rename", "重命名"], ["move", "移动到"], ["del", "删除"]] : [["down", "下载"]];
}

/** A cloud change with the common failure handling: an alert, then a full reload. */
export async function runCloudAction(action: () => Promise<unknown>): Promise<void> {
  try {
    await action();
  } catch (e) {
    await showAlert("云空间", errorText(e));
  }
  await page.refresh();
}

/**
 * A row's action. A change of a row (rename, move, delete, restore, purge) cannot start again for
 * that row while its first one is asked or sent: a second 删除 would be told the work is gone.
 */
export async function runRowAction(row: CloudRow, action: string | undefined, open: boolean): Promise<void> {
  if (action === undefined || action === "down") return rowAction(row, action, open);
  await rowChange(row, action, open);
}

const rowChange = oncePer((row: CloudRow, _action: string | undefined, _open: boolean) => `${cloud.loadedSpace?.id}/${row.key}`, rowAction);

async function rowAction(row: CloudRow, action: string | undefined, open: boolean): Promise<void> {
  const space = cloud.loadedSpace;
  if (!space) return;
  const sid = space.id;
  // What the user answers is sent for the login and space it was asked in.
  const same = forSpaceShown();
  const run = (change: () => Promise<unknown>) => (same.current() ? runCloudAction(change) : Promise.resolve());
  if (row.kind === "folder") {
    const f = row.folder;
    switch (action) {
      case undefined:
        cloud.folder = f.id;
        byId<HTMLInputElement>("cloud-search")!.value = "";
        page.render();
        return;
      case "rename": {
        const name = await promptText("重命名文件夹", f.name);
        if (name && name !== f.name) await run(() => cloudApi.updateFolder(sid, f.id, { name }));
        return;
      }
      case "move": {
        const to = await pickCloudFolder("已选 1 项，将其移动到", "移动到此", f.parentId, f.id);
        if (to !== undefined && to !== f.parentId) await run(() => cloudApi.updateFolder(sid, f.id, { parentId: to }));
        return;
      }
      case "del":
        if (await confirmDelete(`确认删除文件夹「${f.name}」？`, "只能删除空文件夹。")) await run(() => cloudApi.deleteFolder(sid, f.id));
        return;
    }
    return;
  }
  const w = row.work;
  switch (action) {
    case undefined:
      if (open && !w.deletedAt && w.version > 0) await downloadWork(w, true);
      return;
    case "down":
      if (!w.deletedAt && w.version > 0) await downloadWork(w, false);
      return;
    case "rename": {
      const name = await promptText("重命名作品", w.name);
      if (name && name !== w.name) await run(() => cloudApi.updateWork(sid, w.id, { name }));
      return;
    }
    case "move": {
      const to = await pickCloudFolder("已选 1 项，将其移动到", "移动到此", w.folderId);
      if (to !== undefined && to !== w.folderId) await run(() => cloudApi.updateWork(sid, w.id, { folderId: to }));
      return;
    }
    case "del":
      if (
        await confirmDelete(
          "确认移至回收站？",
          "回收站中的作品会保留 30 天，照样占空间容量（可以在回收站里彻底删除）。本机已经下载的草稿不受影响。",
        )
      )
        await run(() => cloudApi.deleteWork(sid, w.id));
      return;
    case "restore":
      await run(() => cloudApi.restoreWork(sid, w.id));
      return;
    case "purge":
      await purgeWorks([w]);
      return;
  }
}

export async function downloadWork(work: Work, open: boolean): Promise<void> {
  const space = cloud.loadedSpace;
  if (!space) return;
  // Queued for the login and space it was asked in, also after the question about local edits.
  const same = forSpaceShown();
  if (isWorkBusy(work.id)) return page.message(`「${work.name}」正在传输，看「传输列表」`);
  // The local drafts of the last refresh may predate edits made since (a draft opened from here,
  // edited and closed): the local copy is looked up again now.
  try {
    cloud.locals = await host.listDrafts();
  } catch (e) {
    if (same.current()) page.message(errorText(e), true);
    return;
  }
  if (!same.current()) return;
  page.render(); // the rows' tags as the copies are now
  if (isWorkBusy(work.id)) return page.message(`「${work.name}」正在传输，看「传输列表」`);
  const local = localCopy(work.id);
  if (open && local && !needsSync(local) && (local.cloud?.version ?? 0) >= work.version) {
    if (!editorInFront()) await cloud.openLocal(local.dir);
    return;
  }
  let accepted: string | null = null;
  if (local && needsSync(local)) {
    if (!(await askOverwriteLocal(work.version, String(local.draft.name ?? "")))) return;
    accepted = local.md5 ?? null;
  }
  if (!same.current()) return;
  if (isWorkBusy(work.id)) return page.message(`「${work.name}」正在传输，看「传输列表」`);
  enqueueDownload(
    space.id,
    work,
    (task: TransferTask) => {
      if (task.state === "error") void sayFailed("下载失败", task, "下载未完成，请查看传输列表。");
      void page.refresh().then(() => {
        if (!open || task.state !== "done" || !task.dir) return;
        // Opened only while the user is still on the home or cloud page: a draft being edited
        // meanwhile is never switched away from, nor asked about mid-typing.
        if (!editorInFront()) void cloud.openLocal(task.dir);
        else setStep(task, READY);
      });
    },
    accepted,
  );
  page.message(`「${work.name}」已加入下载`);
  page.render();
}

const READY = "已下载，回首页在本地草稿里打开";

/** A failed transfer, told where the user is, once a question already open there is answered. */
async function sayFailed(title: string, task: TransferTask, fallback: string): Promise<void> {
  const dlg = byId<HTMLDialogElement>("dlg-confirm");
  while (dlg?.open) await new Promise((r) => dlg.addEventListener("close", r, { once: true }));
  await showAlert(title, `「${task.name}」\n${task.error || fallback}`);
}

export function onTabletWorkTap(work: Work): void {
  if (work.deletedAt || work.version === 0 || cloud.trash) return;
  const local = localCopy(work.id);
  if (local) {
    const lv = local.cloud?.version ?? 0;
    if (lv < work.version && !needsSync(local)) page.message(`云端已经有第 ${work.version} 版，本地是第 ${lv} 版：长按选中后点「下载」更新`);
    void cloud.openLocal(local.dir);
    return;
  }
  page.togglePick({ kind: "work", work, key: `w:${work.id}` });
}

export async function runPickAction(action: string): Promise<void> {
  const items = pickedRows();
  const space = cloud.loadedSpace;
  if (items.length === 0 || !space) return;
  const sid = space.id;
  const same = forSpaceShown();
  const folders = items.filter((r): r is Extract<typeof r, { kind: "folder" }> => r.kind === "folder").map((r) => r.folder);
  const works = items.filter((r): r is Extract<typeof r, { kind: "work" }> => r.kind === "work").map((r) => r.work);
  switch (action) {
    case "rename":
      page.endPicking();
      return runRowAction(folders[0] ? { kind: "folder", folder: folders[0], key: "" } : { kind: "work", work: works[0]!, key: "" }, "rename", false);
    case "down":
      page.endPicking();
      for (const w of works) await downloadWork(w, false);
      return;
    case "move": {
      const initial = folders[0] ? folders[0].parentId : works[0] ? works[0].folderId : null;
      const to = await pickCloudFolder(`已选 ${items.length} 项，将其移动到`, "移动到此", initial, folders.map((f) => f.id));
      if (to === undefined || !same.current()) return;
      page.endPicking();
      await runCloudAction(async () => {
        for (const f of folders) if (f.parentId !== to) await cloudApi.updateFolder(sid, f.id, { parentId: to });
        for (const w of works) if (w.folderId !== to) await cloudApi.updateWork(sid, w.id, { folderId: to });
      });
      return;
    }
    case "del": {
      const title =
        items.length === 1 ? (works.length ? "确认移至回收站？" : `确认删除文件夹「${folders[0]!.name}」？`) : `确认删除这 ${items.length} 项？`;
      const lines = [works.length ? "作品进回收站，保留 30 天。本机已经下载的草稿不受影响。" : "", folders.length ? "只能删除空文件夹。" : ""].filter(Boolean);
      if (!(await confirmDelete(title, lines.join("\n"))) || !same.current()) return;
      page.endPicking();
      await runCloudAction(async () => {
        for (const w of works) await cloudApi.deleteWork(sid, w.id);
        for (const f of folders) await cloudApi.deleteFolder(sid, f.id);
      });
      return;
    }
    case "restore":
      page.endPicking();
      await restoreWorks(works);
      return;
    case "purge":
      page.endPicking();
      await purgeWorks(works);
      return;
  }
}

export async function newCloudFolder(): Promise<void> {
  const space = cloud.loadedSpace;
  if (!space || !spaceWritable()) return;
  const sid = space.id;
  const parent = cloud.folder;
  await runCloudAction(async () => {
    let outside: unknown = null;
    await promptText("新建文件夹", "", async (name) => {
      try {
        await cloudApi.createFolder(sid, name, parent);
        return null;
      } catch (e) {
        if (e instanceof ApiError && e.status !== 401) return e.message;
        outside = e;
        return null;
      }
    });
    if (outside) await showAlert("云空间", errorText(outside));
  });
}

/** A folder of the loaded space (null: its root), or undefined when cancelled. */
export async function pickCloudFolder(title: string, okLabel: string, initial: string | null, ban?: string | string[]): Promise<string | null | undefined> {
  if (!cloud.loadedSpace) await page.refresh();
  const space = cloud.loadedSpace;
  if (!space) return undefined;
  const banned = new Set<string>();
  for (const id of ban === undefined ? [] : Array.isArray(ban) ? ban : [ban]) for (const x of subtreeOf(space.folders, id)) banned.add(x);
  const result = await pickFolder({
    title,
    okLabel,
    root: ["云空间", space.name],
    folders: () => (cloud.loadedSpace?.id === space.id ? cloud.loadedSpace.folders : space.folders),
    initial,
    ban: banned,
    recentKey: "vuzoz.recent.cloud",
    prompt: promptText,
    mkdir: async (name, parentId) => {
      try {
        await cloudApi.createFolder(space.id, name, parentId);
        await reloadLoadedSpace();
        return null;
      } catch (e) {
        return errorText(e);
      }
    },
  });
  void page.refresh();
  return result;
}

// ---- uploads ------------------------------------------------------------------------------------

function changeMark(d: LocalDraft): string {
  return needsSync(d) ? "（有修改）" : "（没有修改）";
}

export function uploadStateText(d: LocalDraft): string {
  const space = cloud.loadedSpace;
  const link = d.cloud;
  if (link && space && link.spaceId === space.id) {
    const w = space.works.find((x) => x.id === link.workId && !x.deletedAt);
    if (w) return `→ ${w.folderId === null ? "根目录" : folderPathText(w.folderId, false) || "根目录"} 里的「${w.name}」${changeMark(d)}`;
  }
  if (link && link.spaceId !== space?.id) {
    const other = cloud.spaces.find((s) => s.id === link.spaceId);
    if (other) return `→ 传回「${other.name}」${changeMark(d)}`;
  }
  return "新作品";
}

let pickAbort: AbortController | null = null;

/** 上传 of the space page: the local drafts to send into the folder shown. */
export const pickDraftsToUpload = once(async (): Promise<void> => {
  const space = cloud.loadedSpace;
  if (!space || !spaceWritable()) return;
  const folder = cloud.folder;
  // The dialog's words and its uploads both name the space and folder shown when it opens.
  const still = sameAs(() => cloud.loadedSpace?.id, () => cloud.folder, () => cloud.trash, currentLogin);
  const locals = await host.listDrafts();
  if (!still.current()) return;
  cloud.locals = locals;
  if (cloud.locals.length === 0) return page.message("还没有本地草稿。");
  const dlg = byId<HTMLDialogElement>("dlg-pick-draft")!;
  dlg.classList.add("sp");
  const list = h("div", { id: "pick-list" });
  for (const d of cloud.locals) {
    const box = h("input", { type: "checkbox" });
    box.value = d.dir;
    list.append(h("label", { class: "pick" }, box, h("span", { class: "pname", text: String(d.draft.name ?? "") }), h("span", { class: "muted small pstate", text: uploadStateText(d) })));
  }
  const ok = h("button", { id: "pick-ok", class: "primary", text: "上传" });
  const cancel = h("button", { text: "取消" });
  dlg.replaceChildren(
    h("h3", { text: "上传本地草稿" }),
    h("p", { id: "pick-desc", class: "muted small", text: `上传到「${folderPathText(folder)}」。已经关联云端作品的草稿，会作为那个作品的新版本上传（不管它在哪个空间、哪个文件夹）。` }),
    list,
    h("div", { class: "dlg-btns" }, cancel, ok),
  );
  pickAbort?.abort();
  const abort = new AbortController();
  pickAbort = abort;
  dlg.addEventListener("close", () => abort.abort(), { signal: abort.signal, once: true });
  cancel.addEventListener("click", () => dlg.close(), { signal: abort.signal });
  ok.addEventListener(
    "click",
    () => {
      const dirs = [...list.querySelectorAll<HTMLInputElement>("input:checked")].map((b) => b.value);
      abort.abort();
      dlg.close();
      let n = 0;
      for (const d of cloud.locals) {
        if (!dirs.includes(d.dir)) continue;
        enqueueUpload(d.dir, String(d.draft.name ?? ""), space.id, folder, () => void page.refresh());
        n++;
      }
      if (n > 0) {
        page.message(`${n} 个草稿已加入上传`);
        openTransfers("up");
      }
    },
    { signal: abort.signal },
  );
  dlg.showModal();
});

async function dropLink(dir: string): Promise<void> {
  await host.removeInDrafts(joinPath(dir, "cloud.json"));
}

/** A committed work of the draft's name is in the chosen folder; Enter leaves it alone. */
export function askSameName(path: string, name: string): Promise<"over" | "both" | "cancel" | null> {
  return ask(
    `「${path}」里已有「${name}」`,
    "覆盖：作为它的新版本上传（云端只保留最新一版）\n保留两者：另外新建一个同名作品",
    [["覆盖", "over"], ["保留两者", "both"], ["取消", "cancel"]] as const,
    2,
  );
}

/** The upload flow for one local draft from the home page; true when an upload was queued. */

export async function uploadDraft(dir: string, name: string, onEnd?: () => void): Promise<boolean> {
  const user = currentUser();
  if (!user || !user.nickname) {
    openLogin();
    return false;
  }
  // Every step after a question or a look is taken for the login that started the upload.
  const login = whileOpen(currentLogin);
  const draft = (await host.listDrafts()).find((d) => d.dir === dir);
  if (!draft) return false;
  if (cloud.spaces.length === 0) await page.refresh();
  if (cloud.spaces.length === 0) {
    await showAlert("上传云空间", "连不上云空间，稍后再试。");
    return false;
  }
  const link = draft.cloud;
  if (link && isWorkBusy(link.workId)) {
    await showAlert("上传云空间", `「${name}」正在传输，看云空间里的「传输」列表。`);
    return false;
  }
  let target = link ? cloud.spaces.find((s) => s.id === link.spaceId && !s.deletedAt) : undefined;
  if (!target) {
    const usable = cloud.spaces.filter((s) => !s.deletedAt && s.enabled !== false);
    usable.sort((a, b) => Number(b.id === cloud.selected) - Number(a.id === cloud.selected));
    if (usable.length === 0) {
      await showAlert("上传云空间", "没有能上传的空间（被站长停用的空间只能查看和下载）。");
      return false;
    }
    if (usable.length === 1) target = usable[0];
    else {
      const chosen = await ask<string>("上传到哪个空间？", `「${name}」`, [...usable.map((s) => [s.name, s.id] as const), ["取消", ""]]);
      target = usable.find((s) => s.id === chosen);
      if (!target) return false;
    }
  }
  try {
    await page.switchSpace(target.id);
  } catch (e) {
    await showAlert("上传云空间", errorText(e));
    return false;
  }
  const space = cloud.loadedSpace;
  // Another space chosen meanwhile: the user is no longer looking at the one this was for.
  if (!space || space.id !== target.id || !login.current()) return false;
  if (space.enabled === false) {
    await showAlert("上传云空间", `「${space.name}」被站长停用了，只能查看和下载。`);
    return false;
  }
  const linked = link && link.spaceId === space.id ? space.works.find((w) => w.id === link.workId && !w.deletedAt) : undefined;
  const folder = await pickCloudFolder("已选 1 项，将其上传到", "上传到此", linked ? linked.folderId : cloud.folder);
  if (folder === undefined || !login.current()) return false;
  const path = folderPathText(folder);
  if (linked) {
    // A work of ours that never got a version (an upload that failed before its first one)
    // holds nothing to overwrite: the upload goes into it without a question.
    if (linked.folderId === folder && linked.version > 0) {
      const text = (needsSync(draft) ? "" : "本地没有新的修改，") + "是否覆盖云端的版本？云端只保留最新一版。";
      if (!(await confirmDelete(`「${path}」里已有「${linked.name}」`, text, "覆盖")) || !login.current()) return false;
    } else if (linked.folderId !== folder) {
      try {
        await cloudApi.updateWork(space.id, linked.id, { folderId: folder });
      } catch (e) {
        await showAlert("上传云空间", `没能转移到「${path}」：${errorText(e)}`);
        return false;
      }
    }
  } else {
    if (link) await dropLink(dir);
    const same = space.works.find((w) => !w.deletedAt && w.folderId === folder && w.name === name && w.version > 0);
    if (same) {
      const choice = await askSameName(path, name);
      if (!login.current()) return false;
      if (choice === "over") await writeLink(dir, { spaceId: space.id, workId: same.id, version: same.version, syncedAt: 0, folderId: same.folderId });
      else if (choice !== "both") return false;
    }
  }
  enqueueUpload(dir, name, space.id, folder, (task: TransferTask) => {
    void (async () => {
      await page.refresh();
      onEnd?.();
      if (byId<HTMLDialogElement>("dlg-confirm")?.open) return;
      if (task.state === "error") await showAlert("上传失败", `「${task.name}」\n${task.error || "上传未完成，请查看传输列表。"}`);
      else if (task.state === "done" && task.note) await showAlert("已上传", `「${task.name}」\n${task.note}`);
    })();
  });
  openTransfers("up");
  return true;
}
