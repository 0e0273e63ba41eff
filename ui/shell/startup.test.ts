import { afterEach, describe, expect, it, vi } from "vitest";
import { selftestSuite, startup, type StartupWiring } from "./startup";

type Entry = { dir: string };

/** A wiring whose every step records itself; `fail` names steps that reject. */
function wiring(config: string | null, fail: string[] = []) {
  const log: string[] = [];
  const step = (name: string) => async () => {
    log.push(name);
    if (fail.includes(name)) throw new Error(`${name} failed`);
  };
  let openDraft: ((e: Entry) => Promise<void>) | undefined;
  let openLocal: ((dir: string) => Promise<void>) | undefined;
  let localsChanged: (() => void) | undefined;
  let onClose: (() => void) | undefined;
  const w: StartupWiring<Entry> = {
    initPrivacy: () => void log.push("initPrivacy"),
    initHome: (open) => {
      log.push("initHome");
      openDraft = open;
    },
    initEditor: () => void log.push("initEditor"),
    initCloud: (open, changed) => {
      log.push("initCloud");
      openLocal = open;
      localsChanged = changed;
    },
    openEditor: async (e, close) => {
      log.push(`openEditor ${e.dir}`);
      onClose = close;
    },
    listDrafts: async () => [{ dir: "/d/1" }, { dir: "/d/2" }],
    selftestConfig: async () => (log.push("selftest_config"), config),
    ensureSubtitleFont: async () => (log.push("font"), true),
    runSelftest: async (suite) => void log.push(`suite ${suite}`),
    reloadHome: step("reloadHome"),
    privacyConsent: step("privacyConsent"),
    restoreLogin: step("restoreLogin"),
  };
  return { w, log, callbacks: () => ({ openDraft: openDraft!, openLocal: openLocal!, localsChanged: localsChanged!, onClose: onClose! }) };
}

const wiringSteps = ["initPrivacy", "initHome", "initEditor", "initCloud"];

afterEach(() => {
  vi.restoreAllMocks();
  document.body.className = "";
});

describe("startup", () => {
  it.each([null, ""])("with configuration %j wires once in order, then starts normally", async (config) => {
    const { w, log } = wiring(config);
    await startup(w);
    expect(log).toEqual([...wiringSteps, "selftest_config", "font", "reloadHome", "privacyConsent", "restoreLogin"]);
    expect(document.body.classList.length).toBe(1);
  });

  it("a failed step of the tail does not skip the ones after it", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const { w, log } = wiring(null, ["reloadHome", "privacyConsent"]);
    await startup(w);
    expect(log.slice(-3)).toEqual(["reloadHome", "privacyConsent", "restoreLogin"]);
    expect(err).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['{"ui":[]}', ["reloadHome", "restoreLogin", "suite ui"]],
    ['{"cloud":true,"ui":[]}', ["suite cloud"]],
    ["{}", ["suite main"]],
  ])("configuration %s runs its suite in place of the normal start", async (config, tail) => {
    const { w, log } = wiring(config);
    await startup(w);
    expect(log).toEqual([...wiringSteps, "selftest_config", "font", ...tail]);
  });

  it.each(["   ", "{not json", "[1]", "null"])("configuration %j that is no JSON object runs nothing after the font but ends the run", async (config) => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const { w, log } = wiring(config);
    await startup({ ...w, rejectSelftest: (m) => void log.push(`rejected ${typeof m}`) });
    expect(log).toEqual([...wiringSteps, "selftest_config", "font", "rejected string"]);
    expect(err).toHaveBeenCalled();
  });

  it("skips the initialisers that have not landed", async () => {
    const font = vi.fn(async () => true);
    await startup({ selftestConfig: async () => null, ensureSubtitleFont: font });
    expect(font).toHaveBeenCalledOnce();
  });

  it("opens drafts for the home and cloud pages and reloads the home list after closing", async () => {
    const { w, log, callbacks } = wiring(null);
    await startup(w);
    log.length = 0;
    const { openDraft, openLocal, localsChanged } = callbacks();
    await openDraft({ dir: "/d/9" });
    callbacks().onClose();
    await openLocal("/d/2");
    await openLocal("/d/missing");
    localsChanged();
    await Promise.resolve();
    expect(log).toEqual(["openEditor /d/9", "reloadHome", "openEditor /d/2", "reloadHome"]);
  });
});

describe("opening a draft when it is downloaded", () => {
  /** Wiring whose local listing answers when the test lets it go. */
  function slowList(editorOpen: () => boolean) {
    const { w, log, callbacks } = wiring(null);
    let answer = () => {};
    const listed = new Promise<void>((r) => (answer = r));
    const list = w.listDrafts!;
    w.listDrafts = async () => {
      log.push("listDrafts");
      await listed;
      return list();
    };
    w.isEditorOpen = editorOpen;
    return { w, log, callbacks, answer };
  }

  it.each([
    ["a draft the user opened from a row", false],
    ["the editor in front with a draft opened elsewhere", true],
  ])("while the local drafts are listed, %s stays: nothing is switched", async (_, shownMeanwhile) => {
    let shown = false;
    const { w, log, callbacks, answer } = slowList(() => shown);
    await startup(w);
    log.length = 0;
    const opening = callbacks().openLocal("/d/2");
    await vi.waitFor(() => expect(log).toEqual(["listDrafts"]));
    if (shownMeanwhile) shown = true;
    else {
      await callbacks().openDraft({ dir: "/d/9" });
      shown = true;
    }
    answer();
    await opening;
    expect(log).toEqual(shownMeanwhile ? ["listDrafts"] : ["listDrafts", "openEditor /d/9"]);
  });
});

describe("selftestSuite", () => {
  it.each([
    [{}, "main"],
    [{ cloud: true, frames: {}, ui: [] }, "cloud"],
    [{ cloud: { space: "s" } }, "cloud"],
    [{ cloud: false, frames: { items: [] }, ui: [] }, "frames"],
    [{ cloud: 0, ui: [] }, "ui"],
    [{ cloud: "", frames: null, ui: null }, "main"],
  ])("%j → %s", (config, suite) => {
    expect(selftestSuite(config)).toBe(suite);
  });
});
