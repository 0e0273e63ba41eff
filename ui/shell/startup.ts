// The page's start-up: every part of the page is started from here, once, in this order.
// Later subsystems hand their initialisers in through StartupWiring (the entry module fills it);
// a step whose module has not landed yet is skipped, the order of the others stays.
import { invoke } from "./bridge";
import { wireDataClose } from "./confirm";
import { Latest } from "./current";
import { initPlatform } from "./platformLayer";

export type SelftestSuite = "cloud" | "frames" | "ui" | "main";

export interface StartupWiring<D extends { dir: string } = { dir: string }> {
  // 2. home page: policy link and ICP lookup
  initPrivacy?: () => void;
  // 3. home page: one-time wiring; `openDraft` opens a listed draft in the editor
  initHome?: (openDraft: (entry: D) => Promise<void>) => void;
  // 4. editor page: one-time wiring (the data-close rule is wired just before it)
  initEditor?: () => void;
  // 5. cloud pages
  initCloud?: (openLocal: (dir: string) => Promise<void>, localsChanged: () => void) => void;

  // used by the callbacks above
  openEditor?: (entry: D, onClose: () => void) => Promise<void>;
  listDrafts?: () => Promise<D[]>;
  /** Whether a draft is open in the editor now: no other is opened over it. */
  isEditorOpen?: () => boolean;

  // 6. the asynchronous tail
  selftestConfig?: () => Promise<string | null>;
  ensureSubtitleFont?: () => Promise<boolean>;
  runSelftest?: (suite: SelftestSuite, config: Record<string, unknown>) => Promise<unknown>;
  /** A configuration text that is no JSON object: no suite can run, the run must still end. */
  rejectSelftest?: (message: string) => void;
  reloadHome?: () => Promise<void>;
  privacyConsent?: () => Promise<void>;
  restoreLogin?: () => Promise<void>;
}

/** Which suite a self-test configuration chooses. */
export function selftestSuite(config: Record<string, unknown>): SelftestSuite {
  if (config.cloud) return "cloud";
  if (config.frames) return "frames";
  if (config.ui) return "ui";
  return "main";
}

function logged(what: string): (e: unknown) => void {
  return (e) => console.error(`${what}:`, e);
}

/** Runs one step of the tail; a failure is logged and the next step still runs. */
async function guarded(what: string, step: (() => Promise<unknown>) | undefined): Promise<void> {
  if (!step) return;
  try {
    await step();
  } catch (e) {
    logged(what)(e);
  }
}

/** Wires the page; the answer settles when the asynchronous tail has run. */
export function startup<D extends { dir: string }>(w: StartupWiring<D>): Promise<void> {
  const reloadSoon = () => {
    if (w.reloadHome) w.reloadHome().catch(logged("reloadHome"));
  };
  // Opening a draft: the newest request wins, and a draft the user has in front is never switched
  // away from (drafts open from the home and cloud pages, hidden while the editor is shown).
  const openings = new Latest();
  const editorShown = () => w.isEditorOpen?.() ?? false;
  const openDraft = async (entry: D) => {
    openings.drop();
    if (editorShown()) return;
    await w.openEditor?.(entry, reloadSoon);
  };
  const openLocal = async (dir: string) => {
    const ticket = openings.start();
    const found = (await w.listDrafts?.())?.find((d) => d.dir === dir);
    // Another draft opened while the list was read (the user's, from a row) stays in front.
    if (found && ticket.current()) await openDraft(found);
  };

  initPlatform();
  w.initPrivacy?.();
  w.initHome?.(openDraft);
  wireDataClose();
  w.initEditor?.();
  w.initCloud?.(openLocal, reloadSoon);

  return tail(w);
}

async function tail<D extends { dir: string }>(w: StartupWiring<D>): Promise<void> {
  const text = await (w.selftestConfig ?? (() => invoke<string | null>("selftest_config")))();
  await w.ensureSubtitleFont?.();
  if (text) {
    // Not JSON: neither a self-test nor the normal start runs; the error reaches the console,
    // and the run is ended as failed so that no test runner waits for it.
    let config: unknown;
    try {
      config = JSON.parse(text);
    } catch (e) {
      logged("self-test configuration")(e);
      w.rejectSelftest?.(e instanceof Error ? e.message : String(e));
      return;
    }
    if (typeof config !== "object" || config === null || Array.isArray(config)) {
      console.error("self-test configuration: not a JSON object");
      w.rejectSelftest?.(JSON.stringify(config));
      return;
    }
    const cfg = config as Record<string, unknown>;
    const suite = selftestSuite(cfg);
    if (suite === "ui") {
      await guarded("reloadHome", w.reloadHome);
      await guarded("restoreLogin", w.restoreLogin);
    }
    await guarded("self-test", w.runSelftest && (() => w.runSelftest!(suite, cfg)));
    return;
  }
  await guarded("reloadHome", w.reloadHome);
  markHomePainted();
  await guarded("privacyConsent", w.privacyConsent);
  await guarded("restoreLogin", w.restoreLogin);
}

/** One console line once the home page has been painted: bench/launch.sh times the start by it. */
function markHomePainted(): void {
  if (typeof requestAnimationFrame !== "function") return;
  requestAnimationFrame(() => requestAnimationFrame(() => console.info(`home painted ${Date.now()}`)));
}
