// The cloud client's wiring into the page's start-up: the login pieces, the transfers dialog and
// the reaction to sign-in changes; and the start-up restore of the login.
import "./cloud.css";
import { onUserChange } from "./api";
import { loginLoadProblem, restoreLogin } from "./auth";
import { showAlert } from "../shell/confirm";
import { initLogin, openLogin, updateLoginState } from "./login";
import { initTransfers } from "./transfers";
import { initSpaces, refreshCloud } from "./spaces";
import { uploadDraft } from "./actions";
import { cloudTag } from "./tag";
import { setHomeCloudHooks } from "../home/home";
import { addQuitGuard } from "../editor/editor";
import { kindsText, stopTasks, tasksOfDraft, transferQuit } from "./queue";

export { restoreLogin, normalisePhone } from "./auth";
export { currentUser, onUserChange, displayName, cloudApi, apiRequest, ApiError } from "./api";
export { openLogin, updateLoginState } from "./login";
export { openTransfers } from "./transfers";
export { taskList, onTasksChange, isWorkBusy, cancelTask, clearFinished } from "./queue";
export { enqueueUpload, setQuotaHandler } from "./upload";
export { enqueueDownload } from "./download";
export { readCloudLink, formatCloudTime } from "./sync";
export { refreshCloud, showCloudMessage } from "./spaces";
export { currentSpace, spaceName, folderPathText } from "./spacestate";
export { formatSize, errorText } from "./spacetext";
export { uploadDraft } from "./actions";

let wired = false;

/** Wires the cloud client once; `localsChanged` tells the home page to list the drafts again. */
export function initCloud(openLocal: (dir: string) => Promise<void>, localsChanged: () => void): void {
  if (wired) return;
  wired = true;
  initLogin();
  initTransfers();
  initSpaces(openLocal, localsChanged);
  addQuitGuard(transferQuit);
  setHomeCloudHooks({
    tag: cloudTag,
    upload: async (d, onEnd) => {
      await uploadDraft(d.dir, String(d.draft.name ?? ""), onEnd);
    },
    refresh: refreshCloud,
    transfers: (d) => {
      const tasks = tasksOfDraft(d.dir, d.cloud?.workId || undefined);
      return tasks.length ? kindsText(tasks) : null;
    },
    // The draft goes: an upload cut off takes back the empty work it made for it.
    stopTransfers: (d) => stopTasks(tasksOfDraft(d.dir, d.cloud?.workId || undefined)),
  });
  onUserChange((user) => {
    if (user && !user.nickname) openLogin();
    updateLoginState();
    if (!user || !user.nickname) {
      for (const id of ["dlg-space", "dlg-join", "dlg-newspace", "dlg-account"]) {
        const dlg = document.getElementById(id) as HTMLDialogElement | null;
        if (dlg?.open) dlg.close();
      }
      localsChanged();
    }
  });
}

/** The start-up's restore step: never fails. */
export async function restoreCloudLogin(): Promise<void> {
  await restoreLogin();
  // Not awaited: the start-up goes on while the message is shown.
  const problem = loginLoadProblem();
  if (problem) void showAlert("云空间登录", problem);
}
