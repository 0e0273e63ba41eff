import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { store } from "../model/store";
import { clip, material, openDraft } from "../edits/testkit";
import type { Draft } from "../model/types";

const host = vi.hoisted(() => ({
  gone: new Set<string>(),
  /** Files in a folder the user may not look into: the host's look is refused. */
  shut: new Set<string>(),
  hold: null as Promise<void> | null,
  waveforms: [] as { path: string; done: () => void }[],
}));
vi.mock("../shell/bridge", async (orig) => {
  const real = await orig<typeof import("../shell/bridge")>();
  return {
    ...real,
    invoke: vi.fn(async (name: string, args: { path: string }) => {
      // The host looks at the file when asked; its answer may be held back.
      const exists = !host.gone.has(args.path);
      if (host.hold) await host.hold;
      if (name === "file_info" && host.shut.has(args.path)) throw new real.HostError(`${args.path}: Permission denied (os error 13)`);
      if (name === "file_info") return { exists, size: 1 };
      if (name === "waveform") return new Promise<number>((done) => host.waveforms.push({ path: args.path, done: () => done(1) }));
      throw new Error("unexpected " + name);
    }),
  };
});

const { MaterialsPanel } = await import("./materials");
const { timeline } = await import("../timeline/timeline");

let panel: InstanceType<typeof MaterialsPanel>;
let root: HTMLElement;
const hooks = { add: vi.fn(), drop: vi.fn(), remove: vi.fn(), relink: vi.fn() };

const tile = (id: string) => root.querySelector<HTMLElement>(`.mat[data-id="${id}"]`)!;
const acts = (id: string) => [...tile(id).querySelectorAll<HTMLElement>("[data-act]")].map((b) => b.dataset.act).join();
const badge = (id: string) => tile(id).querySelector("em")?.textContent ?? "";

function press(target: Element, x: number, y: number): void {
  target.dispatchEvent(new PointerEvent("pointerdown", { button: 0, clientX: x, clientY: y, bubbles: true }));
}
function moveAndRelease(x: number, y: number): void {
  window.dispatchEvent(new PointerEvent("pointermove", { clientX: x, clientY: y }));
  window.dispatchEvent(new PointerEvent("pointerup", { clientX: x, clientY: y }));
}

/** Holds the host's answers back until the returned function is called. */
function holdAnswers(): () => void {
  let release!: () => void;
  host.hold = new Promise<void>((r) => (release = r));
  return () => {
    host.hold = null;
    release();
  };
}

beforeEach(() => {
  host.gone.clear();
  host.shut.clear();
  host.hold = null;
  host.waveforms = [];
  Object.values(hooks).forEach((h) => h.mockReset());
  document.body.innerHTML = `<div id="materials"></div>`;
  root = document.getElementById("materials")!;
  panel = new MaterialsPanel();
  panel.attach(root, hooks);
  const video = { ...material("v", "video", 30), name: 'clip<b>"x"</b>.mp4' };
  openDraft({
    materials: [video, material("p", "image", 0), material("s", "audio", 10), material("t", "srt", 0), { ...material("e", "audio", 5), path: "" }],
    visual: [clip("c1", 0, 30, { materialId: "v" })],
  });
});

describe("tiles", () => {
  it("shows badges, duration and the buttons each state allows", async () => {
    host.gone.add("/m/s");
    await panel.check();
    expect([...panel.missing].sort()).toEqual(["e", "s"]);
    expect(badge("v")).toBe("已添加");
    expect(badge("s")).toBe("丢失");
    expect(badge("p")).toBe("");
    expect(tile("v").querySelector(".dur")!.textContent).toBe("00:00:30");
    expect(tile("p").querySelector(".dur")!.textContent).toBe("");
    expect(acts("v")).toBe("add");
    expect(acts("p")).toBe("add,del");
    expect(acts("s")).toBe("relink,del");
    expect(acts("t")).toBe("del");
    expect(tile("t").classList.contains("srt")).toBe(true);
    expect(tile("e").title).toBe("（本机没有这个文件）");
    expect(tile("p").querySelector("img")).not.toBeNull();
    expect(tile("s").querySelector("img")).toBeNull();
  });

  it("a file in a folder the user may not look into is not missing: relinking would not reach it either", async () => {
    host.shut.add("/m/s");
    await panel.check();
    expect(panel.missing.has("s")).toBe(false);
    expect(badge("s")).toBe("");
  });

  it("names are text, never markup", async () => {
    await panel.check();
    expect(tile("v").querySelector(".name")!.textContent).toBe('clip<b>"x"</b>.mp4');
    expect(root.querySelector("b")).toBeNull();
  });

  it("an empty draft shows the hint", () => {
    openDraft({});
    panel.render();
    expect(root.textContent).toBe("还没有素材。点「导入素材」，或者把文件拖进窗口。");
  });

  /** The tiles as a panel built from nothing shows them now. */
  function freshTiles(): string[] {
    const other = document.createElement("div");
    const fresh = new MaterialsPanel();
    fresh.attach(other, hooks);
    for (const id of panel.missing) fresh.missing.add(id);
    fresh.render();
    return [...other.children].map((t) => t.outerHTML);
  }

  it("a structural edit keeps the tiles (and pictures) of materials it did not touch", async () => {
    await panel.check();
    const img = tile("p").querySelector("img");
    store.commit("structure", (d) => {
      d.visual = [];
    });
    panel.render();
    expect(tile("p").querySelector("img")).toBe(img);
    expect(badge("v")).toBe("");
  });

  it("a tile whose material comes onto the timeline or leaves it stays in the list: badge and buttons change in it", async () => {
    host.gone.add("/m/s");
    await panel.check();
    const tiles = ["v", "p", "s", "t", "e"].map(tile);
    const img = tile("p").querySelector("img");
    const seen = new MutationObserver(() => {});
    seen.observe(root, { childList: true });
    for (const edit of [
      (d: Draft) => void d.visual.push(clip("c2", 30, 5, { materialId: "p" })),
      (d: Draft) => void d.audio.push(clip("c3", 0, 10, { materialId: "s" })),
      (d: Draft) => void (d.visual = []),
      (d: Draft) => void (d.audio = []),
    ]) {
      store.commit("structure", edit);
      panel.render();
      expect(seen.takeRecords()).toEqual([]);
      expect(["v", "p", "s", "t", "e"].map(tile)).toEqual(tiles);
      expect(tile("p").querySelector("img")).toBe(img);
      // The same as a tile built for that state.
      expect([...root.children].map((t) => t.outerHTML)).toEqual(freshTiles());
    }
    expect([badge("v"), badge("p"), badge("s")]).toEqual(["", "", "丢失"]);
    expect(acts("p")).toBe("add,del");
  });

  it("a tile whose material changed leaves and enters the list, keeping its picture", async () => {
    await panel.check();
    const img = tile("p").querySelector("img");
    const videoTile = tile("v");
    const others = ["v", "s", "t", "e"].map(tile);
    const seen = new MutationObserver(() => {});
    seen.observe(root, { childList: true });
    store.commit("structure", (d) => {
      d.materials.find((m) => m.id === "p")!.name = "新名字.png";
    });
    panel.render();
    const changes = seen.takeRecords();
    expect(tile("p").querySelector(".name")!.textContent).toBe("新名字.png");
    expect(tile("p").querySelector("img")).toBe(img);
    expect(["v", "s", "t", "e"].map(tile)).toEqual(others);
    expect(tile("v")).toBe(videoTile);
    expect(changes.flatMap((r) => [...r.removedNodes])).toHaveLength(1);
    expect(changes.flatMap((r) => [...r.addedNodes])).toEqual([tile("p")]);
  });

  it("many new materials get their tiles a few a frame, in the draft's order, every one in the end", async () => {
    await panel.check();
    const ids = () => [...root.children].map((t) => (t as HTMLElement).dataset.id);
    store.commit("structure", (d) => {
      for (let i = 0; i < 30; i++) d.materials.splice(2, 0, material(`n${i}`, "image", 0));
    });
    panel.render();
    const first = ids().length;
    expect(first).toBeGreaterThan(5);
    expect(first).toBeLessThan(35);
    // Removed before its tile was made: it never shows.
    store.commit("structure", (d) => {
      d.materials = d.materials.filter((m) => m.id !== "n0");
    });
    panel.render();
    await panel.tilesMade();
    expect(ids()).toEqual(store.draft.materials.map((m) => m.id));
    expect(ids()).toHaveLength(34);
  });

  it("the missing state follows a path changed by a relink and by its undo, on the tiles and the timeline", async () => {
    // What the timeline was told last: its clips of these materials are drawn as missing.
    let onTimeline: string[] = [];
    const told = vi.spyOn(timeline, "setMissing").mockImplementation((ids) => void (onTimeline = [...ids].sort()));
    onTestFinished(() => told.mockRestore());
    host.gone.add("/m/s");
    await panel.check();
    expect(onTimeline).toEqual(["e", "s"]);
    store.commit("structure", (d) => {
      d.materials.find((m) => m.id === "s")!.path = "/found/s";
    });
    await panel.recheck();
    expect(panel.missing.has("s")).toBe(false);
    expect(badge("s")).toBe("");
    expect(onTimeline).toEqual(["e"]);
    store.undo();
    await panel.recheck();
    expect(panel.missing.has("s")).toBe(true);
    expect(badge("s")).toBe("丢失");
    expect(onTimeline).toEqual(["e", "s"]);
  });

  it("a sound relinked to another file, and its undo, get that file's waveform; the old one is not drawn meanwhile", async () => {
    const old = new Uint8Array([9, 9, 9]);
    await panel.check();
    timeline.waves.waves.set("s", old);
    store.commit("structure", (d) => {
      d.materials.find((m) => m.id === "s")!.path = "/other/s.m4a";
    });
    await panel.recheck();
    expect(host.waveforms.map((w) => w.path)).toEqual(["/other/s.m4a"]);
    expect(timeline.waves.wave("s")).toBeNull();
    store.undo();
    await panel.recheck();
    expect(host.waveforms.map((w) => w.path)).toEqual(["/other/s.m4a", "/m/s"]);
    // The first rewrite ends after the second began: the file is read only after the last.
    const reads = vi.spyOn(timeline.waves, "rewritten");
    onTestFinished(() => reads.mockRestore());
    host.waveforms[0].done();
    await vi.waitFor(() => expect(reads).toHaveBeenCalledTimes(1));
    expect(timeline.waves.wave("s")).toBeNull();
    expect(timeline.waves.waves.has("s")).toBe(false);
    host.waveforms[1].done();
    await vi.waitFor(() => expect(reads).toHaveBeenCalledTimes(2));
    // Now a draw reads the file written last.
    expect(timeline.waves.wave("s")).toBeNull();
    expect(timeline.waves.waves.has("s")).toBe(true);
  });

  it("answers for a draft that was replaced meanwhile are dropped", async () => {
    // The first draft's picture is gone, and the answer saying so arrives after another draft
    // (with a material of the same id whose file is there) was opened.
    host.gone.add("/m/p");
    const release = holdAnswers();
    const pending = panel.check();
    store.load({ dir: "/other", draft: { ...store.draft, id: "other", materials: [material("p", "image", 0, "/other/p")] } }, { discard: true });
    release();
    await pending;
    expect(panel.missing.has("p")).toBe(false);
  });

  it("a file that came back is no longer missing after a second look, and one that went is", async () => {
    host.gone.add("/m/s");
    await panel.check();
    expect(badge("s")).toBe("丢失");
    host.gone.delete("/m/s");
    host.gone.add("/m/p");
    const release = holdAnswers();
    const again = panel.checkAgain();
    // Until the answers arrive the marks stay.
    await Promise.resolve();
    expect(badge("s")).toBe("丢失");
    release();
    await again;
    expect([...panel.missing].sort()).toEqual(["e", "p"]);
    expect(badge("s")).toBe("");
    expect(badge("p")).toBe("丢失");
  });
});

describe("pointer on a tile", () => {
  beforeEach(async () => {
    await panel.check();
  });

  it("buttons call their hook and start no drag", () => {
    press(tile("p").querySelector('[data-act="del"]')!, 10, 10);
    moveAndRelease(100, 100);
    expect(hooks.remove).toHaveBeenCalledOnce();
    expect(hooks.drop).not.toHaveBeenCalled();
  });

  it.each([
    { to: [13, 10], drops: false, what: "3 px: nothing" },
    { to: [14, 10], drops: true, what: "4 px: a drop with the page coordinates" },
  ])("$what", ({ to, drops }) => {
    press(tile("p"), 10, 10);
    window.dispatchEvent(new PointerEvent("pointermove", { clientX: to[0], clientY: to[1] }));
    if (drops) expect(document.querySelector(".drag-ghost")!.textContent).toBe("p");
    window.dispatchEvent(new PointerEvent("pointerup", { clientX: to[0], clientY: to[1] }));
    expect(document.querySelector(".drag-ghost")).toBeNull();
    if (drops) expect(hooks.drop).toHaveBeenCalledWith(expect.objectContaining({ id: "p" }), 14, 10);
    else expect(hooks.drop).not.toHaveBeenCalled();
  });

  it("an SRT tile does not drag", () => {
    press(tile("t"), 10, 10);
    moveAndRelease(200, 200);
    expect(hooks.drop).not.toHaveBeenCalled();
  });
});
