// The one holder of the open draft: every edit passes through commit, which keeps whole-draft
// undo snapshots, tells the views, and autosaves draft.json shortly after the last change.
import { invoke } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { newDraft } from "./draft";
import { restore, Snapshotter, type Snapshot } from "./snapshot";
import type { Draft } from "./types";

export type ChangeKind = "load" | "structure" | "edit" | "undo";
export type ChangeListener = (kind: ChangeKind) => void;
export type SaveState = "saving" | "saved" | "error";

/** Writes one file atomically; rejects with the host's error text. */
export type AtomicWrite = (path: string, content: string) => Promise<unknown>;

const maxUndo = 300;
const coalesceMs = 1500;
const autosaveMs = 800;

const hostWrite: AtomicWrite = (path, content) => invoke("write_text_atomic", { path, content });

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
  onSaveState?: (state: SaveState, text?: string) => void;
  private readonly snapshots = new Snapshotter();
  /** Bumped by load, so that a write of the previous draft that fails cannot mark the new one dirty. */
  private generation = 0;

  constructor(private readonly write: AtomicWrite = hostWrite) {}

  load(entry: { dir: string; draft: Draft }): void {
    this.dir = entry.dir;
    this.draft = entry.draft;
    this.undoStack = [];
    this.redoStack = [];
    this.lastKey = "";
    this.dirty = false;
    this.generation++;
    this.notify("load");
  }

  on(listener: ChangeListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  commit(kind: "structure" | "edit", mutate: (draft: Draft) => void, key = ""): void {
    const t = performance.now();
    if (!(key && key === this.lastKey && t - this.lastAt < coalesceMs)) {
      this.undoStack.push(this.snapshots.take(this.draft));
      if (this.undoStack.length > maxUndo) this.undoStack.shift();
    }
    this.redoStack = [];
    // Each same-key commit restarts the window, so one burst is one undo step however long.
    this.lastKey = key;
    this.lastAt = t;
    mutate(this.draft);
    this.changed(kind);
  }

  breakCoalesce(): void {
    this.lastKey = "";
  }

  canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  undo(): void {
    this.step(this.undoStack, this.redoStack);
  }

  redo(): void {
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
    // The timer goes first so that a throwing listener cannot keep the change from being saved.
    this.clearTimer();
    this.saveTimer = setTimeout(() => void this.save(), autosaveMs);
    this.notify(kind);
  }

  private notify(kind: ChangeKind): void {
    for (const listener of this.listeners) listener(kind);
  }

  private clearTimer(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = 0;
  }

  /** Writes the draft if it has unwritten changes; resolves once the latest change is on disk or failed. */
  async save(): Promise<void> {
    this.clearTimer();
    // Another caller may start a newer write while this one waits; that write may hold the
    // change this caller is waiting for, so wait until no newer write has begun.
    for (let inFlight = this.saving; ; inFlight = this.saving) {
      await inFlight;
      if (inFlight === this.saving) break;
    }
    if (!this.dirty || !this.dir) return;
    this.dirty = false;
    this.draft.updatedAt = Date.now();
    const text = JSON.stringify(this.draft);
    const generation = this.generation;
    this.report("saving");
    this.saving = this.write(joinPath(this.dir, "draft.json"), text).then(
      () => {
        this.lastSavedAt = Date.now();
        this.report("saved");
      },
      (e: unknown) => {
        if (generation === this.generation) this.dirty = true;
        this.report("error", e instanceof Error ? e.message : String(e));
      },
    );
    await this.saving;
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
