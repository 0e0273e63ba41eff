// The one holder of the open draft: every edit passes through commit, which keeps whole-draft
// undo snapshots, tells the views, and autosaves draft.json shortly after the last change, or
// at the latest a little after the first unsaved one while changes keep coming. A failed write
// is tried again every few seconds until one succeeds.
import { joinPath } from "../shell/platformLayer";
import { writeTextAtomic } from "../shell/writer";
import { newDraft } from "./draft";
import { restore, Snapshotter, type Snapshot } from "./snapshot";
import type { Draft } from "./types";

export type ChangeKind = "load" | "structure" | "edit" | "undo";
export type ChangeListener = (kind: ChangeKind) => void;
export type SaveState = "saving" | "saved" | "error";

/** Why work under way stopped: an undo, another draft loaded, or the editor closing. */
export type StopReason = "undo" | "load" | "close";

/**
 * Work that changes the draft in several commits spread over time (an import of many files),
 * undone as one step: the commits made through `act` join the undo step of the first. Another
 * commit while the work has a step (the user's own edit) first completes the work (`finish`)
 * and ends its step; that commit then starts a step of its own, so the work's step never holds
 * a part of the user's edits. An undo, a load or `stopWork` stops it; after that it changes nothing.
 */
export interface StoreWork {
  /** Stopped by an undo, a load or a close. */
  readonly stopped: boolean;
  /** Completed early by another commit; its step is closed and `act` commits on their own. */
  readonly completed: boolean;
  /** Runs `change`; the commits it makes are the work's. */
  act<T>(change: () => T): T;
  /**
   * Does at once, through `act` and without waiting, what the work still means to do to the
   * draft; called when another commit comes while the work has a step. Nothing by default.
   */
  finish: () => void;
  /** Done: the next commit starts an undo step of its own. */
  end(): void;
}

interface WorkState extends StoreWork {
  stopped: boolean;
  completed: boolean;
  /** The step's snapshot is on the undo stack. */
  taken: boolean;
  onStop: (reason: StopReason) => void;
}

/** Writes one file atomically; rejects with the host's error text. */
export type AtomicWrite = (path: string, content: string) => Promise<unknown>;

const maxUndo = 300;
const coalesceMs = 1500;
const autosaveMs = 800;
/** Continuous typing never leaves a quiet 800 ms; a save still starts this soon after its first change. */
const autosaveMaxWaitMs = 2000;
/** A failed write is tried again this often until one succeeds: space may come back, a crash must not find the old file. */
export const SAVE_RETRY_MS = 3000;

/** The refusal of `load` while the open draft has changes that may not be on disk. */
export const UNSAVED_TEXT = "当前草稿还有没保存的修改";

/** The refusal of a commit into a draft the editor has closed. */
export const CLOSED_TEXT = "草稿已经关上了，这次的修改没有记下";

const hostWrite: AtomicWrite = writeTextAtomic;

export class DraftStore {
  dir = "";
  draft: Draft = newDraft("");
  undoStack: Snapshot[] = [];
  redoStack: Snapshot[] = [];
  lastKey = "";
  lastAt = 0;
  readonly listeners = new Set<ChangeListener>();
  saveTimer: ReturnType<typeof setTimeout> | 0 = 0;
  saving: Promise<void> = Promise.resolve();
  dirty = false;
  lastSavedAt = 0;
  /**
   * This opening of the draft: a new object at every load, null once the editor has closed it.
   * Work begun for the open draft lands only while it is the same one (`whileOpen`); a closed
   * draft takes no commit, so nothing arms a save of it after the home page renamed or deleted it.
   */
  opening: object | null = {};
  onSaveState?: (state: SaveState, text?: string) => void;
  /**
   * Where an autosave's work runs once its time has come (at once by default). The editor page
   * puts it just after a frame, so that serialising the draft never holds back the frame that
   * shows a keystroke.
   */
  autosaveSlot: (run: () => void) => void = (run) => run();
  private readonly snapshots = new Snapshotter();
  /** Bumped by load, so that a write of the previous draft that fails cannot mark the new one dirty. */
  private generation = 0;
  /** A write is under way: until it ends, its change is not known to be on disk. */
  private writing = false;
  /** Monotonic ms of the first change not taken by a write (null: none), and of the latest change. */
  private unsavedSince: number | null = null;
  private lastChangeAt = 0;
  private work: WorkState | null = null;
  /** The work whose `act` is running: its commits join its step. */
  private acting: WorkState | null = null;

  constructor(private readonly write: AtomicWrite = hostWrite) {}

  /** The open draft has a change that is not known to be on disk. */
  get unsaved(): boolean {
    return this.dirty || this.writing;
  }

  /**
   * Takes over another draft. Refused (throws UNSAVED_TEXT) while the open one has changes not
   * known to be on disk, unless the caller says they may be discarded.
   */
  load(entry: { dir: string; draft: Draft }, options: { discard?: boolean } = {}): void {
    if (this.unsaved && this.dir && !options.discard) throw new Error(UNSAVED_TEXT);
    this.stopWork("load");
    this.opening = {};
    this.dir = entry.dir;
    this.draft = entry.draft;
    this.undoStack = [];
    this.redoStack = [];
    this.lastKey = "";
    this.dirty = false;
    this.unsavedSince = null;
    this.generation++;
    this.notify("load");
  }

  /**
   * The changes not on disk are given up: nothing writes them later, not even a retry. A write
   * already under way is let go: whatever its end, it neither marks the draft unsaved again nor
   * arms another try.
   */
  discardChanges(): void {
    this.clearTimer();
    this.dirty = false;
    this.writing = false;
    this.unsavedSince = null;
    this.generation++;
  }

  /**
   * The editor closed the draft: work under way stops, and no commit, undo or redo reaches it
   * until a draft is loaded again. A save of changes made before stays as it was.
   */
  close(): void {
    this.stopWork("close");
    this.opening = null;
  }

  on(listener: ChangeListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * The one way to change the open draft. A mutate that throws leaves the draft, both stacks
   * and the coalescing state as they were, and the error goes on to the caller. `cannotFail`
   * says the mutate only puts values in place and never throws: joined to the undo step, it
   * then takes no snapshot of the whole draft to roll back to (each key typed into a cue).
   */
  commit(kind: "structure" | "edit", mutate: (draft: Draft) => void, key = "", opts: { cannotFail?: boolean } = {}): void {
    if (!this.opening) throw new Error(CLOSED_TEXT);
    const own = this.work !== null && this.acting === this.work;
    // Someone else's edit: the work's step is made whole and closed before this one starts.
    if (!own && this.work?.taken) this.completeWork();
    const work = own ? this.work : null;
    const t = performance.now();
    const coalesced = work?.taken || (key !== "" && key === this.lastKey && t - this.lastAt < coalesceMs);
    // Taken even when coalesced, unless the mutate cannot fail: it is what a failed one is
    // rolled back to.
    const before = coalesced && opts.cannotFail ? null : this.snapshots.take(this.draft);
    try {
      mutate(this.draft);
    } catch (e) {
      if (before) this.rollBack(before);
      throw e;
    }
    if (before && !coalesced) {
      this.undoStack.push(before);
      if (this.undoStack.length > maxUndo) this.undoStack.shift();
      if (work) work.taken = true;
    }
    this.redoStack = [];
    // Each same-key commit restarts the window, so one burst is one undo step however long.
    this.lastKey = key;
    this.lastAt = t;
    this.changed(kind);
  }

  /** The work under way does the rest of its changes now, in its own step, and ends. */
  private completeWork(): void {
    const work = this.work;
    if (!work) return;
    const outer = this.acting;
    this.acting = work;
    try {
      work.finish();
    } catch (e) {
      console.error("completing work failed", e);
    } finally {
      this.acting = outer;
    }
    this.work = null;
    work.completed = true;
    this.lastKey = "";
  }

  /** Puts the draft back in place (views keep the same object) and lets them redraw if it had changed. */
  private rollBack(before: Snapshot): void {
    const after = this.snapshots.take(this.draft);
    if (after.length === before.length && after.every((piece, i) => piece === before[i])) return;
    const draft = this.draft as unknown as Record<string, unknown>;
    for (const k of Object.keys(draft)) delete draft[k];
    Object.assign(draft, restore(before));
    // The snapshotter's cache now describes the abandoned state; the next take starts afresh.
    this.snapshots.take(this.draft);
    this.notify("structure");
  }

  breakCoalesce(): void {
    this.lastKey = "";
  }

  /**
   * Starts work that is undone as one step (see StoreWork); `onStop` hears why it was stopped.
   * One at a time: the caller waits for the work under way to end first.
   */
  startWork(onStop: (reason: StopReason) => void = () => {}): StoreWork {
    if (this.work) throw new Error("work under way");
    const store = this;
    const work: WorkState = {
      stopped: false,
      completed: false,
      taken: false,
      onStop,
      finish: () => {},
      act<T>(change: () => T): T {
        // Ended (completed early): its later commits are steps of their own.
        if (store.work !== this) return change();
        const outer = store.acting;
        store.acting = this;
        try {
          return change();
        } finally {
          store.acting = outer;
        }
      },
      end() {
        if (store.work !== this) return;
        store.work = null;
        store.lastKey = "";
      },
    };
    this.work = work;
    return work;
  }

  /**
   * Stops the work under way, if any: it makes no further change, and what it made stays one
   * undo step. Answers whether it had changed the draft.
   */
  stopWork(reason: StopReason): boolean {
    const work = this.work;
    if (!work) return false;
    this.work = null;
    this.lastKey = "";
    work.stopped = true;
    try {
      work.onStop(reason);
    } catch (e) {
      console.error("stopping work failed", e);
    }
    return work.taken;
  }

  canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  /**
   * Steps back. Work under way stops first, and its step is the one undone; work that had not
   * changed the draft yet is all this undo takes back.
   */
  undo(): void {
    if (!this.opening) return;
    if (this.work && !this.stopWork("undo")) return;
    this.step(this.undoStack, this.redoStack);
  }

  redo(): void {
    if (!this.opening) return;
    this.step(this.redoStack, this.undoStack);
  }

  private step(from: Snapshot[], to: Snapshot[]): void {
    const state = from.pop();
    if (state === undefined) return;
    to.push(this.snapshots.take(this.draft));
    this.draft = restore(state);
    this.lastKey = "";
    this.changed("undo");
  }

  private changed(kind: ChangeKind): void {
    this.dirty = true;
    const now = performance.now();
    this.lastChangeAt = now;
    this.unsavedSince ??= now;
    // The timer goes first so that a throwing listener cannot keep the change from being saved.
    this.armAutosave();
    this.notify(kind);
  }

  /** Autosave 800 ms after the latest change, but no later than 2 s after the first unsaved one. */
  private armAutosave(): void {
    const first = this.unsavedSince ?? this.lastChangeAt;
    const due = Math.min(this.lastChangeAt + autosaveMs, first + autosaveMaxWaitMs);
    this.armSave(Math.max(0, due - performance.now()));
  }

  private armSave(delay: number): void {
    this.clearTimer();
    this.saveTimer = setTimeout(() => {
      this.saveTimer = 0;
      this.autosaveSlot(() => {
        // One write at a time: the write under way arms the next autosave when it ends.
        if (this.writing) return;
        // A failed autosave is shown through onSaveState; the draft stays dirty for the next try.
        void this.save().catch(() => {});
      });
    }, delay);
  }

  private notify(kind: ChangeKind): void {
    for (const listener of this.listeners) listener(kind);
  }

  private clearTimer(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = 0;
  }

  /**
   * Writes the draft if it has unwritten changes. Answers true when the latest change is on
   * disk, false when a newer change arrived during the write (its autosave is pending); rejects
   * with the host's text when the write failed (the draft stays dirty).
   */
  async save(): Promise<boolean> {
    this.clearTimer();
    // Another caller may start a newer write while this one waits; that write may hold the
    // change this caller is waiting for, so wait until no newer write has begun.
    for (let inFlight = this.saving; ; inFlight = this.saving) {
      await inFlight;
      if (inFlight === this.saving) break;
    }
    if (!this.dir) return true;
    if (!this.dirty) return true;
    this.dirty = false;
    this.unsavedSince = null;
    this.draft.updatedAt = Date.now();
    const text = JSON.stringify(this.draft);
    const generation = this.generation;
    let failure: string | null = null;
    this.report("saving");
    this.writing = true;
    this.saving = this.write(joinPath(this.dir, "draft.json"), text).then(
      () => {
        this.writing = false;
        this.lastSavedAt = Date.now();
        this.afterWrite(generation);
        // A write of a draft since given up or replaced says nothing about the one open now.
        if (generation === this.generation) this.report("saved");
      },
      (e: unknown) => {
        this.writing = false;
        failure = e instanceof Error ? e.message : String(e);
        if (generation === this.generation) this.dirty = true;
        this.afterWrite(generation);
        // Tried again by itself until it succeeds; a change meanwhile saves sooner.
        if (generation === this.generation && !this.saveTimer) this.armSave(SAVE_RETRY_MS);
        if (generation === this.generation) this.report("error", failure);
      },
    );
    await this.saving;
    if (failure !== null) throw new Error(failure);
    return generation !== this.generation || !this.dirty;
  }

  /**
   * Changes that came during a write are autosaved by their own deadlines, which the write held
   * back; a save already waiting for this write goes ahead anyway.
   */
  private afterWrite(generation: number): void {
    if (this.unsavedSince !== null && generation === this.generation && !this.saveTimer) this.armAutosave();
  }

  // `saving` must never reject, or every later save would fail on its wait.
  private report(state: SaveState, text?: string): void {
    try {
      if (text === undefined) this.onSaveState?.(state);
      else this.onSaveState?.(state, text);
    } catch (e) {
      console.error("save-state callback failed", e);
    }
  }

  waveformPath(materialId: string): string {
    return joinPath(this.dir, "waveform", `${materialId}.bin`);
  }
}

/** The store of the page: created once, loaded again for every draft opened. */
export const store = new DraftStore();
