import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import { material, openDraft } from "../edits/testkit";
import { timeline } from "../timeline/timeline";

// A stand-in host: which files exist and what ffprobe says about them.
// A probe can be held back until the test lets it go.
const host = vi.hoisted(() => ({ files: new Map<string, unknown>(), held: new Map<string, Promise<void>>() }));
vi.mock("../shell/bridge", async (orig) => {
  const real = await orig<typeof import("../shell/bridge")>();
  return {
    ...real,
    invoke: vi.fn(async (name: string, args: { path: string }) => {
      const probe = host.files.get(args.path);
      if (name === "file_info") {
        await host.held.get(args.path);
        return { exists: probe !== undefined, size: 10 };
      }
      if (name === "probe") {
        await host.held.get(args.path);
        return JSON.stringify(probe);
      }
      if (name === "waveform") return 1;
      if (name === "read_text") return probe;
      throw new real.HostError(`unexpected ${name}`);
    }),
  };
});
// The cover is set through the store after a while, as drawing the picture takes one.
vi.mock("./cover", () => ({
  applyCover: vi.fn(
    async (cover: unknown, _announce: boolean, wanted: () => boolean = () => true, act: (c: () => void) => void = (c) => c()) => {
      await new Promise((r) => setTimeout(r, 5));
      if (wanted()) act(() => store.commit("edit", (d) => void (d.cover = cover as never)));
    },
  ),
}));

const { importFiles, materialHooks, materialsPanel } = await import("./materials");
const { getSelection } = await import("./state");

const status = () => document.getElementById("ed-status")!.textContent;
const av = (duration: number, video = false) => ({
  format: { duration: String(duration) },
  streams: [video ? { codec_type: "video", width: 640, height: 360 } : { codec_type: "audio" }],
});

beforeEach(() => {
  host.files.clear();
  host.files.set("/f/a.mp3", av(20));
  host.files.set("/f/v.mp4", av(8, true));
  host.files.set("/f/p.png", { streams: [{ codec_type: "video", width: 100, height: 100 }] });
  host.files.set("/f/q.png", { streams: [{ codec_type: "video", width: 100, height: 100 }] });
  document.body.innerHTML = `<span id="ed-status"></span>`;
  openDraft({ materials: [material("m", "image", 0)] });
  vi.spyOn(timeline, "zoomToFit").mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe("importing dropped files", () => {
  it("places sound, video, picture at the drop time in that order; the first picture becomes the cover", async () => {
    const drop = vi.spyOn(timeline, "dropTarget").mockReturnValue({ kind: "visual", t: 12 });
    await importFiles(["/f/p.png", "/f/v.mp4", "/f/a.mp3", "/f/q.png"], { x: 300, y: 200 });
    expect(drop).toHaveBeenCalledWith(300, 200);
    const name = (id: string) => store.draft.materials.find((m) => m.id === id)!.name;
    expect(store.draft.audio.map((c) => [name(c.materialId), c.start])).toEqual([["a.mp3", 12]]);
    // 12 s is taken by the video: the pictures go after it.
    expect(store.draft.visual.map((c) => [name(c.materialId), c.start])).toEqual([
      ["v.mp4", 12],
      ["p.png", 20],
      ["q.png", 40],
    ]);
    expect(store.draft.cover).toEqual({ source: "image", path: "/f/p.png" });
    // The last clip placed is the one selected.
    expect(getSelection()).toEqual({ kind: "visual", id: store.draft.visual[2].id });
    expect(timeline.zoomToFit).toHaveBeenCalled();
    expect(status()).toBe("导入了 4 个素材");
    expect(store.draft.materials.map((m) => m.name)).toEqual(["m", "p.png", "v.mp4", "a.mp3", "q.png"]);
  });

  it("a file already on the timeline is counted and not placed again; others and failures are named", async () => {
    await importFiles(["/f/v.mp4"]);
    const clips = store.draft.visual.length;
    host.files.set("/f/font.ttf", {});
    await importFiles(["/f/v.mp4", "/f/font.ttf", "/f/gone.mp4"]);
    expect(store.draft.visual.length).toBe(clips);
    expect(store.draft.materials.filter((m) => m.path === "/f/v.mp4")).toHaveLength(1);
    expect(status()).toBe("不支持的文件：font.ttf");
    await importFiles(["/f/gone.mp4"]);
    expect(status()).toBe("文件不存在：gone.mp4");
    // Without an extension it is no media file, but first of all it is not there.
    await importFiles(["/f/图片", "/f/font.ttf"]);
    expect(status()).toBe("文件不存在：图片；不支持的文件：font.ttf");
  });
});

describe("late answers of an import", () => {
  it("a dropped file that is no media is not said in the draft opened before its look-up answered", async () => {
    host.files.set("/f/font.ttf", {});
    let answer = () => {};
    host.held.set("/f/font.ttf", new Promise<void>((r) => (answer = r)));
    const dropped = importFiles(["/f/font.ttf"]);
    await new Promise((r) => setTimeout(r, 0));
    openDraft({ materials: [] });
    answer();
    await dropped;
    expect(status()).toBe("");
  });
});

describe("a many-file import", () => {
  it("places a few files a frame: a frame asked for at the first placement comes before the last", async () => {
    const many = Array.from({ length: 30 }, (_, i) => `/f/n${i}.png`);
    for (const p of many) host.files.set(p, { streams: [{ codec_type: "video", width: 100, height: 100 }] });
    let placedAtFrame = -1;
    const off = store.on(() => {
      // Each change takes a while, as on a slow machine.
      const end = performance.now() + 8;
      while (performance.now() < end);
      if (store.draft.visual.length === 1 && placedAtFrame < 0) {
        placedAtFrame = 0;
        requestAnimationFrame(() => (placedAtFrame = store.draft.visual.length));
      }
    });
    try {
      await importFiles(many);
    } finally {
      off();
    }
    expect(store.draft.visual).toHaveLength(30);
    expect(placedAtFrame).toBeGreaterThan(0);
    expect(placedAtFrame).toBeLessThan(30);
  });

  it("places its clips once every new file has its tile: the frames that make the tiles place nothing", async () => {
    const many = Array.from({ length: 40 }, (_, i) => `/f/t${i}.png`);
    for (const p of many) host.files.set(p, { streams: [{ codec_type: "video", width: 100, height: 100 }] });
    const root = document.body.appendChild(document.createElement("div"));
    materialsPanel.attach(root, { add() {}, drop() {}, remove() {}, relink() {} });
    let tilesAtFirstPlacement = -1;
    // The panel follows every change, as the editor's views do at the next frame.
    const off = store.on(() => {
      if (store.draft.visual.length === 1 && tilesAtFirstPlacement < 0) tilesAtFirstPlacement = root.querySelectorAll(".mat").length;
      materialsPanel.render();
    });
    try {
      await importFiles(many);
    } finally {
      off();
      materialsPanel.root = null;
    }
    expect(store.draft.visual).toHaveLength(40);
    expect(tilesAtFirstPlacement).toBe(41);
  });
});

describe("one import, one undo step", () => {
  const pictures = Array.from({ length: 6 }, (_, i) => `/f/p${i}.png`);
  const state = () => JSON.stringify([store.draft.materials, store.draft.visual, store.draft.audio, store.draft.cover ?? null]);
  let commits: string[];
  const listeners: (() => void)[] = [];

  beforeEach(() => {
    for (const p of pictures) host.files.set(p, { streams: [{ codec_type: "video", width: 100, height: 100 }] });
    // Each change takes a while, as on a slow machine: one placement a frame, so the test can act
    // between two of them. Every state the import leaves is noted.
    commits = [];
    listeners.push(
      store.on(() => {
        const end = performance.now() + 8;
        while (performance.now() < end);
        commits.push(state());
      }),
    );
  });
  afterEach(() => {
    host.held.clear();
    for (const off of listeners.splice(0)) off();
  });

  /**
   * Starts the import and comes back once k pictures are placed, as the import waits for the
   * next frame (where a key would come in); the import must still be running.
   */
  async function placing(k: number): Promise<{ run: Promise<void> }> {
    let over = false;
    let reached!: () => void;
    const placed = new Promise<void>((r) => (reached = r));
    listeners.push(store.on(() => void (store.draft.visual.length === k && reached())));
    const run = importFiles(pictures).finally(() => (over = true));
    await placed;
    expect(over).toBe(false);
    return { run };
  }

  it("materials, placements and the cover go with one undo and come back with one redo", async () => {
    const before = state();
    const undos = store.undoStack.length;
    await importFiles(["/f/a.mp3", ...pictures]);
    const after = state();
    expect(store.draft.visual).toHaveLength(6);
    expect(store.draft.cover).toEqual({ source: "image", path: "/f/p0.png" });
    expect(store.undoStack.length).toBe(undos + 1);
    store.undo();
    expect(state()).toBe(before);
    store.redo();
    expect(state()).toBe(after);
  });

  it("two imports at once are two steps, one after the other", async () => {
    await Promise.all([importFiles(pictures.slice(0, 3)), importFiles(pictures.slice(3))]);
    expect(store.draft.visual.map((c) => c.materialId)).toEqual(store.draft.materials.slice(1).map((m) => m.id));
    store.undo();
    expect(store.draft.materials.map((m) => m.name)).toEqual(["m", "p0.png", "p1.png", "p2.png"]);
  });

  it("an undo while placing stops the import and takes back all it did; redo gives the state it had reached", async () => {
    const before = state();
    const { run } = await placing(2);
    const reached = state();
    store.undo();
    await run;
    expect(state()).toBe(before);
    expect(status()).toBe("已撤销这次导入");
    store.redo();
    expect(state()).toBe(reached);
    // Nothing after the undo: every state the import left had two pictures placed or none.
    expect(commits.slice(commits.indexOf(reached) + 1)).toEqual([before, reached]);
  });

  it("an edit of the user's while placing first completes the import: one undo takes the edit, the next the whole import", async () => {
    const before = state();
    const { run } = await placing(2);
    store.commit("edit", (d) => void (d.name = "打字"), "draft-name");
    // The rest was placed and the cover set before the edit, in the import's step.
    const whole = state();
    expect(store.draft.visual).toHaveLength(6);
    expect(store.draft.cover).toEqual({ source: "image", path: "/f/p0.png" });
    await run;
    expect(state()).toBe(whole);
    store.undo();
    expect([state(), store.draft.name]).toEqual([whole, "测试"]);
    store.undo();
    expect([state(), store.draft.name]).toEqual([before, "测试"]);
  });

  it.each([
    ["as the tiles show", 0, 0],
    ["while placing", 2, 3],
  ])("a new material removed %s gets no clip and is not the cover", async (_, k, gone) => {
    const { run } = await placing(k);
    const m = store.draft.materials.find((x) => x.path === pictures[gone])!;
    materialHooks().remove(m);
    await run;
    const ids = new Set(store.draft.materials.map((x) => x.id));
    expect(ids.has(m.id)).toBe(false);
    expect(store.draft.visual.every((c) => ids.has(c.materialId))).toBe(true);
    expect(store.draft.visual).toHaveLength(5);
    expect(store.draft.cover).toEqual({ source: "image", path: gone === 0 ? "/f/p1.png" : "/f/p0.png" });
  });

  it("a tile's × for a material placed since its tile was drawn removes nothing and says why", () => {
    store.commit("structure", (d) => void d.visual.push({ id: "c", materialId: "m", start: 0, in: 0, duration: 5, volume: 1, muted: false }));
    const steps = store.undoStack.length;
    materialHooks().remove(store.draft.materials[0]);
    expect([store.draft.materials.length, store.undoStack.length]).toEqual([1, steps]);
    expect(status()).toBe("「m」已经放上时间线了，先删掉它的片段再移除");
  });

  it("pictures and an SRT file picked together are one undo step", async () => {
    host.files.set("/f/s.srt", "1\n00:00:01,000 --> 00:00:02,000\n甲\n\n2\n00:00:03,000 --> 00:00:04,000\n乙\n");
    vi.spyOn(timeline, "zoomForProofread").mockImplementation(() => {});
    const before = state() + JSON.stringify(store.draft.cues);
    await importFiles([pictures[0], "/f/s.srt", pictures[1]]);
    expect([store.draft.visual.length, store.draft.cues.map((c) => c.text).join()]).toEqual([2, "甲,乙"]);
    store.undo();
    expect(state() + JSON.stringify(store.draft.cues)).toBe(before);
  });

  it.each([
    ["placing", 3],
    ["making the cover", 6],
  ])("a close while %s keeps what was placed, and nothing comes after", async (_, k) => {
    const { run } = await placing(k);
    const reached = state();
    store.stopWork("close");
    await run;
    expect(state()).toBe(reached);
    expect(commits.at(-1)).toBe(reached);
    expect(store.draft.cover).toBeUndefined();
    expect(store.canUndo()).toBe(true);
  });

  it.each(["undo", "close"] as const)("%s while the files are read: nothing of the import lands, nothing is said after", async (how) => {
    store.commit("structure", (d) => void (d.name = "改过"));
    const before = state();
    let release!: () => void;
    host.held.set(pictures[3], new Promise<void>((r) => (release = r)));
    let over = false;
    const run = importFiles(pictures).finally(() => (over = true));
    await vi.waitFor(() => expect(status()).toBe("正在读取素材… 3/6"), { timeout: 5000, interval: 1 });
    expect(over).toBe(false);
    if (how === "undo") store.undo();
    else store.stopWork("close");
    const said = status();
    release();
    await run;
    expect(state()).toBe(before);
    // The undo took back the import, not the change before it.
    expect(store.draft.name).toBe("改过");
    expect(status()).toBe(said);
    expect(said).toBe(how === "undo" ? "已撤销这次导入" : "正在读取素材… 3/6");
    // The next draft opens: nothing unsaved is left behind by the import.
    expect(() => store.load({ dir: "/other", draft: store.draft })).not.toThrow();
  });
});
