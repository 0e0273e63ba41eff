// The transfer queue: uploads and downloads run one at a time in the order queued. Jobs report a
// step text and byte counts; the host's progress events reach the task whose file is in flight.
import { newId } from "../model/draft";
import { askDialog, listen } from "../shell/bridge";
import { host, type HttpResult } from "./host";
import { knownCause, messageOf, reasonText, withoutPaths } from "../shell/reason";
import { transferFailureText, type TransferOf } from "./transferwords";

export type TaskState = "waiting" | "running" | "done" | "error" | "cancelled";

export interface TransferTask {
  id: string;
  kind: "up" | "down";
  name: string;
  state: TaskState;
  step: string;
  total: number;
  base: number;
  cur: number;
  dir: string;
  spaceId: string;
  workId?: string;
  fileId?: string;
  /** download: the local draft folder it writes into, once chosen */
  target?: string;
  cancelled: boolean;
  error: string;
  /** a task that did what was asked and has something to say beside it (a local note not written) */
  note?: string;
  onEnd?: (task: TransferTask) => void;
  run: (task: TransferTask) => Promise<void>;
}

export const CANCELLED = "已取消";

export class CancelledError extends Error {
  constructor() {
    super(CANCELLED);
    this.name = "CancelledError";
  }
}

/** A transfer that made no progress for too long; the host's transfer was stopped. */
export const STALLED = "网络超时：传输停了太久没有进展，已中止";

export const taskList: TransferTask[] = [];
const listeners = new Set<() => void>();
const taskByTransferId = new Map<string, TransferTask>();
let running = false;

export function onTasksChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyTasks(): void {
  for (const l of listeners) {
    try {
      l();
    } catch (e) {
      console.error("task listener failed", e);
    }
  }
}

/** A task with the fields every job starts from. */
export function newTask(
  kind: "up" | "down",
  fields: Pick<TransferTask, "name" | "spaceId" | "run"> & Partial<TransferTask>,
): TransferTask {
  return {
    id: newId(),
    kind,
    state: "waiting",
    step: "等待中",
    total: 0,
    base: 0,
    cur: 0,
    dir: "",
    cancelled: false,
    error: "",
    ...fields,
  };
}

export function enqueueTransfer(task: TransferTask): void {
  taskList.push(task);
  notifyTasks();
  void pump();
}

export function setStep(task: TransferTask, text: string): void {
  if (task.cancelled) throw new CancelledError();
  task.step = text;
  notifyTasks();
}

export function cancelTask(task: TransferTask): void {
  if (task.state === "waiting") {
    task.state = "cancelled";
    task.step = CANCELLED;
    notifyTasks();
  } else if (task.state === "running") {
    task.cancelled = true;
    if (task.fileId) void host.cancelTransfer(task.fileId).catch(() => {});
    notifyTasks();
  }
}

/** Takes one ended task off the list; a waiting or running one stays. */
export function removeTask(task: TransferTask): void {
  const i = taskList.indexOf(task);
  if (i < 0 || task.state === "waiting" || task.state === "running") return;
  taskList.splice(i, 1);
  notifyTasks();
}

export function clearFinished(): void {
  for (let i = taskList.length - 1; i >= 0; i--) {
    const s = taskList[i]!.state;
    if (s !== "waiting" && s !== "running") taskList.splice(i, 1);
  }
  notifyTasks();
}

export function isWorkBusy(workId: string): boolean {
  return taskList.some((t) => t.workId === workId && (t.state === "waiting" || t.state === "running"));
}

/** The tasks waiting or running. */
export function activeTasks(): TransferTask[] {
  return taskList.filter((t) => t.state === "waiting" || t.state === "running");
}

/** The waiting or running tasks that read or write this local draft (or its linked work). */
export function tasksOfDraft(dir: string, workId?: string): TransferTask[] {
  return activeTasks().filter((t) => t.dir === dir || t.target === dir || (!!workId && t.workId === workId));
}

/** "上传", "下载" or "上传和下载" for what the tasks do. */
export function kindsText(tasks: TransferTask[]): string {
  const up = tasks.some((t) => t.kind === "up");
  const down = tasks.some((t) => t.kind === "down");
  return up && down ? "上传和下载" : up ? "上传" : "下载";
}

const ended = (t: TransferTask) => t.state !== "waiting" && t.state !== "running";

/**
 * Cancels the tasks and waits until each job has really ended (its last write done, its partial
 * files removed); false when one is still running at the deadline.
 */
export function stopTasks(tasks: TransferTask[], opts: { deadlineMs?: number } = {}): Promise<boolean> {
  for (const t of tasks) cancelTask(t);
  return new Promise((resolve) => {
    let stop = () => {};
    const timer = setTimeout(() => {
      stop();
      resolve(tasks.every(ended));
    }, opts.deadlineMs ?? 20_000);
    const check = () => {
      if (!tasks.every(ended)) return;
      clearTimeout(timer);
      stop();
      resolve(true);
    };
    stop = onTasksChange(check);
    check();
  });
}

async function pump(): Promise<void> {
  if (running) return;
  const task = taskList.find((t) => t.state === "waiting");
  if (!task) return;
  running = true;
  task.state = "running";
  notifyTasks();
  try {
    await task.run(task);
    task.state = "done";
    task.step = task.kind === "up" ? "已上传" : "已下载";
  } catch (e) {
    const text = messageOf(e);
    // Only a real cancel counts: a failure whose text merely holds the word stays a failure.
    if (e instanceof CancelledError || (task.cancelled && text === CANCELLED)) {
      task.state = "cancelled";
      task.step = CANCELLED;
    } else {
      task.state = "error";
      // The page's jobs say their failures in the user's words; a host's text that reaches here
      // unsaid still gets its cause in Chinese and no full path.
      task.error = knownCause(text) ? reasonText(text, "any") : withoutPaths(text);
    }
  }
  task.fileId = undefined;
  running = false;
  notifyTasks();
  try {
    task.onEnd?.(task);
  } catch (e) {
    console.error("task end handler failed", e);
  }
  void pump();
}

// ---- file transfers -------------------------------------------------------------------------

export interface TransferProgress {
  id: string;
  done: number;
  total: number;
}

// The host's transfers have no overall deadline; a service that goes silent mid-transfer would
// hold the queue for ever. No progress for this long stops the transfer.
let stallMs = 60_000;
// After a stop, the host answers at its next read; should it not, the page stops waiting.
let settleMs = 15_000;
// How long a removal of a partial file waits for a host transfer still writing it.
let endWaitMs = 60_000;

export function setTransferLimits(limits: { stallMs?: number; settleMs?: number; endWaitMs?: number }): void {
  if (limits.stallMs !== undefined) stallMs = limits.stallMs;
  if (limits.settleMs !== undefined) settleMs = limits.settleMs;
  if (limits.endWaitMs !== undefined) endWaitMs = limits.endWaitMs;
}

/**
 * The host's downloads by the file they make, each settling when the host's call has ended. The
 * page may give a transfer up before that (a stall, a cancel the host has not reached yet); the
 * host then still writes the partial file.
 */
const writing = new Map<string, Promise<void>>();

/**
 * Whether no host transfer writes `out` (nor its partial file), or any file inside the folder
 * `out`, any more: at once when none runs, else once they end; false when they have not ended
 * within the wait. Only then may the partial file (or the folder) be removed.
 */
export function transferEnded(out: string): Promise<boolean> {
  const ends = [...writing].filter(([path]) => path === out || path.startsWith(out + "/") || path.startsWith(out + "\\")).map(([, p]) => p);
  if (ends.length === 0) return Promise.resolve(true);
  return new Promise<boolean>((resolve) => {
    const t = setTimeout(() => resolve(false), endWaitMs);
    void Promise.all(ends).then(() => {
      clearTimeout(t);
      resolve(true);
    });
  });
}

function noteWriting(out: string, call: Promise<unknown>): void {
  const ends = call.then(
    () => undefined,
    () => undefined,
  );
  writing.set(out, ends);
  void ends.then(() => {
    if (writing.get(out) === ends) writing.delete(out);
  });
}

interface Watch {
  task: TransferTask;
  last: number;
  maxBytes?: number;
  stop?: (why: string) => void;
}
const watches = new Map<string, Watch>();

/** Routes one `transfer-progress` event to its task; events of settled transfers are ignored. */
export function routeProgress(p: TransferProgress): void {
  const task = taskByTransferId.get(p?.id);
  if (!task) return;
  const done = Number(p.done);
  if (!Number.isFinite(done)) return;
  task.cur = done;
  const w = watches.get(p.id);
  if (w) {
    w.last = performance.now();
    if (w.maxBytes !== undefined && (done > w.maxBytes || Number(p.total) > w.maxBytes)) w.stop?.("big");
  }
  notifyTasks();
}

// Tests in Node have no window and feed routeProgress themselves.
if (typeof window !== "undefined") listen<TransferProgress>("transfer-progress", routeProgress);

export class TooBigError extends Error {}

/** The host's text for an answer longer than the size it was allowed. */
export const HOST_TOO_BIG = "下载的内容比预期的大，已停止下载";

async function transfer<T>(
  task: TransferTask,
  start: (id: string) => Promise<T>,
  opts: { maxBytes?: number; tooBig?: string } = {},
): Promise<T> {
  const id = newId();
  task.fileId = id;
  task.cur = 0;
  taskByTransferId.set(id, task);
  const w: Watch = { task, last: performance.now(), maxBytes: opts.maxBytes };
  watches.set(id, w);
  let why = "";
  let giveUp: (e: Error) => void = () => {};
  const gaveUp = new Promise<never>((_, reject) => (giveUp = reject));
  gaveUp.catch(() => {});
  const failure = () => (why === "big" ? new TooBigError(opts.tooBig ?? STALLED) : new Error(STALLED));
  w.stop = (reason) => {
    if (why) return;
    why = reason;
    void host.cancelTransfer(id).catch(() => {});
    setTimeout(() => giveUp(failure()), settleMs);
  };
  const timer = setInterval(() => {
    if (performance.now() - w.last > stallMs) w.stop?.("stall");
  }, Math.min(1000, stallMs));
  try {
    // A cancel that came while no file was in flight stops the next one before it starts.
    if (task.cancelled) throw new CancelledError();
    return await Promise.race([start(id), gaveUp]);
  } catch (e) {
    // A transfer the user cancelled is cancelled, also when the page gave it up first.
    if (why) throw task.cancelled ? new CancelledError() : failure();
    throw e;
  } finally {
    clearInterval(timer);
    taskByTransferId.delete(id);
    watches.delete(id);
  }
}

/** The failure of one file's transfer in the user's words; a cancel and the page's own texts as they were. */
function worded(e: unknown, of: TransferOf): unknown {
  const text = transferFailureText(e, of);
  return text === messageOf(e).trim() ? e : new Error(text);
}

/** Sends one file; `label` names it as the user knows it, in what a failure says. */
export async function putFile(task: TransferTask, url: string, headers: Record<string, string>, path: string, label: string): Promise<HttpResult> {
  try {
    return await transfer(task, (id) => host.putFile(id, url, headers, path));
  } catch (e) {
    throw worded(e, { label, up: true, path });
  }
}

/**
 * Downloads one file; with `maxBytes`, the host stops an answer that grows past it (removing
 * what it wrote) and the call fails with `tooBig`.
 */
export async function getFile(
  task: TransferTask,
  url: string,
  out: string,
  opts: { maxBytes?: number; tooBig?: string; label?: string } = {},
): Promise<void> {
  try {
    await transfer(
      task,
      (id) => {
        const call = host.getFile(id, url, out, opts.maxBytes);
        noteWriting(out, call);
        return call;
      },
      opts,
    );
  } catch (e) {
    if (e instanceof Error && e.message === HOST_TOO_BIG) throw new TooBigError(opts.tooBig ?? HOST_TOO_BIG);
    throw opts.label ? worded(e, { label: opts.label, up: false }) : e;
  }
  // A small answer may end before its first progress event: the cap is checked on the file too.
  if (opts.maxBytes !== undefined && (await host.fileInfo(out)).size > opts.maxBytes) {
    await host.removeInDrafts(out).catch(() => {});
    throw new TooBigError(opts.tooBig ?? HOST_TOO_BIG);
  }
}

/** Done bytes and the shown fraction of a task. */
export function progressOf(t: TransferTask): { done: number; fraction: number } {
  const done = t.base + t.cur;
  if (t.total > 0) return { done, fraction: Math.min(1, done / t.total) };
  return { done, fraction: t.state === "done" ? 1 : 0 };
}

// ---- leaving while transfers run --------------------------------------------------------------

/** The question before the window goes while transfers wait or run. */
export function quitQuestion(tasks: TransferTask[]): string {
  const what = kindsText(tasks);
  return `正在${what}，退出会取消${tasks.length > 1 ? "这些传输" : `这次${what}`}。确定退出吗？`;
}

/** Longest wait, on quitting, for the stopped jobs to take back what they made. */
const quitWaitMs = 5000;

/** Asks before the window goes during transfers; "退出" stops them (waiting a little for their end). */
export const transferQuit = {
  busy: (): boolean => activeTasks().length > 0,
  ask: (): Promise<boolean> =>
    askDialog(quitQuestion(activeTasks()), { title: "传输", okLabel: "退出", cancelLabel: "接着传输", kind: "warning" }).catch(() => false),
  stop: async (): Promise<void> => {
    await stopTasks(activeTasks(), { deadlineMs: quitWaitMs });
  },
};

/** What signing out would cut off, for its question; empty when nothing waits or runs. */
export function leavingNote(tasks: TransferTask[], what: string): string {
  const up = tasks.filter((t) => t.kind === "up").length;
  const down = tasks.length - up;
  const parts = [up ? `${up} 个上传` : "", down ? `${down} 个下载` : ""].filter(Boolean);
  return parts.length ? `还有 ${parts.join("、")}没完成，${what}会取消。\n` : "";
}
