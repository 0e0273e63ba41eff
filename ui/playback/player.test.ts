import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import type { Clip, Draft, Material } from "../model/types";
import type { AudioSource } from "./audio";
import { subtitleFontState } from "./fonts";
import { audioSignature, audioSources, nearClips, Player } from "./player";
import { defaultTextStyle } from "../model/style";

// The renderer has its own tests on real canvases; here only what the player asks it to draw.
const drawn: { text: string; W: number; H: number }[] = [];
vi.mock("./textrender", () => ({
  drawStyledText: (_ctx: unknown, text: string, _style: unknown, W: number, H: number) => void drawn.push({ text, W, H }),
  measureTextBox: (_ctx: unknown, _text: string, _style: unknown, W: number, H: number) => ({ x: W / 2 - 100, y: H - 120, w: 200, h: 60 }),
  fontPx: () => 40,
  layingOutOnce: <T>(fn: () => T) => fn(),
  placedLines: (_ctx: unknown, text: string) => [{ text, x: 0, y: 0, w: 10, h: 10, ink: { x: 0, y: 0, w: 10, h: 10 } }],
  meets: () => true,
}));

/** A clock that moves only when told. */
class StubClock {
  clock = 0;
  private origin = 0;
  baseT = 0;
  running = false;
  /** Holds every start until released, as a start waiting for its first chunks does. */
  gate: Promise<void> | null = null;
  get started(): boolean {
    return this.running;
  }
  starts: { t: number; sources: AudioSource[] }[] = [];
  gainCalls: { clipId: string; gain: number }[][] = [];
  async start(t: number, sources: readonly AudioSource[]): Promise<void> {
    this.running = false;
    this.starts.push({ t, sources: [...sources] });
    this.baseT = t;
    if (this.gate) await this.gate;
    this.origin = this.clock;
    this.running = true;
  }
  stop(): void {
    this.running = false;
  }
  now(): number {
    return this.running ? this.baseT + (this.clock - this.origin) : this.baseT;
  }
  setGains(list: readonly { clipId: string; gain: number }[]): void {
    this.gainCalls.push([...list]);
  }
}

function mat(id: string, over: Partial<Material> = {}): Material {
  return { id, kind: "video", name: id, path: `/media/${id}.mp4`, size: 1, duration: 60, width: 1280, height: 720, hasAudio: true, ...over };
}

function clip(id: string, materialId: string, start: number, duration: number, over: Partial<Clip> = {}): Clip {
  return { id, materialId, start, in: 0, duration, volume: 1, muted: false, ...over };
}

function draft(edit: (d: Draft) => void = () => {}): Draft {
  const d = newDraft("t");
  edit(d);
  return d;
}

function open(d: Draft) {
  // Each test opens its draft over whatever the one before left unsaved.
  store.load({ dir: "/drafts/x", draft: d }, { discard: true });
}

function recordingCtx() {
  const calls: string[] = [];
  const ctx = new Proxy(
    {},
    {
      get: (_t, name: string) => (name === "canvas" ? undefined : (...args: unknown[]) => void calls.push(`${name}(${args.join(",")})`)),
      set: () => true,
    },
  );
  return { ctx, calls };
}

let ctxCalls: string[] = [];

function mounted(d: Draft, box = { width: 1304, height: 744 }) {
  open(d);
  const clock = new StubClock();
  const p = new Player(clock, store);
  const parent = document.createElement("div");
  const stage = document.createElement("div");
  const overlay = document.createElement("canvas");
  stage.append(overlay);
  parent.append(stage);
  document.body.append(parent);
  parent.getBoundingClientRect = () => ({ ...box, x: 0, y: 0, top: 0, left: 0, right: box.width, bottom: box.height, toJSON: () => ({}) });
  p.stage = stage;
  p.overlay = overlay;
  return { p, clock, stage, overlay };
}

beforeEach(() => {
  vi.useFakeTimers();
  drawn.length = 0;
  const { ctx, calls } = recordingCtx();
  ctxCalls = calls;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
  document.body.className = "";
});

describe("audio sources", () => {
  const base = (d: Draft) => {
    d.materials.push(mat("song", { kind: "audio", path: "/m/song.mp3", hasAudio: true }), mat("v", { path: "/m/v.mp4" }));
    d.materials.push(mat("mute-v", { path: "/m/quiet.mp4", hasAudio: false }), mat("pic", { kind: "image", path: "/m/p.png" }));
    d.visual.push(clip("cv", "v", 0, 5, { volume: 0.5 }), clip("cq", "mute-v", 5, 5), clip("cp", "pic", 10, 5));
    d.audio.push(clip("ca", "song", 2, 8, { in: 3 }), clip("cgone", "missing", 0, 1));
  };

  it.each<[string, (d: Draft) => void, [string, number][]]>([
    ["audio first, then videos with sound", () => {}, [["ca", 1], ["cv", 0.5]]],
    ["a muted clip is silent", (d) => (d.audio[0].muted = true), [["ca", 0], ["cv", 0.5]]],
    ["a muted track is silent", (d) => (d.trackMute.visual = true), [["ca", 1], ["cv", 0]]],
    ["soloing one track silences the other", (d) => (d.trackSolo.visual = true), [["ca", 0], ["cv", 0.5]]],
    ["both soloed, both heard", (d) => (d.trackSolo = { visual: true, audio: true }), [["ca", 1], ["cv", 0.5]]],
  ])("%s", (_name, edit, want) => {
    const d = draft((x) => {
      base(x);
      edit(x);
    });
    const sources = audioSources(d);
    expect(sources.map((s) => [s.clipId, s.gain])).toEqual(want);
    expect(sources[0]).toEqual({ clipId: "ca", path: "/m/song.mp3", start: 2, in: 3, duration: 8, gain: sources[0].gain });
  });

  it("the signature changes with placement but not with gains", () => {
    const d = draft(base);
    const sig = audioSignature(audioSources(d));
    d.audio[0].volume = 1.7;
    d.visual[0].muted = true;
    expect(audioSignature(audioSources(d))).toBe(sig);
    d.audio[0].start = 2.5;
    expect(audioSignature(audioSources(d))).not.toBe(sig);
    expect(sig).toBe("ca:/m/song.mp3:2:3:8|cv:/m/v.mp4:0:0:5");
  });
});

describe("play, pause and seek", () => {
  const tenSeconds = () => draft((d) => d.cues.push({ id: "c", start: 0, end: 10, text: "x" }));

  it("does nothing on an empty draft", async () => {
    const { p, clock } = mounted(draft());
    const states: boolean[] = [];
    p.onState((s) => states.push(s));
    await p.play();
    expect(p.playing).toBe(false);
    expect(clock.starts).toHaveLength(0);
    expect(states).toEqual([]);
  });

  it.each([
    [9.97, 0],
    [9.94, 9.94],
    [10, 0],
  ])("play at %s s starts the sound at %s s", async (at, from) => {
    const { p, clock } = mounted(tenSeconds());
    p.t = at;
    await p.play();
    expect(clock.starts[0].t).toBe(from);
  });

  it("play(stopAt) pauses exactly at stopAt and leaves the position there", async () => {
    const { p, clock } = mounted(tenSeconds());
    const times: number[] = [];
    const states: boolean[] = [];
    p.onTime((t) => times.push(t));
    p.onState((s) => states.push(s));
    p.t = 2;
    await p.play(4.25);
    expect(p.time).toBe(2); // the clock holds until the sound begins
    clock.clock = 1.5;
    p.tick();
    expect(p.playing).toBe(true);
    clock.clock = 2.263; // a frame lands a little past the stop time
    p.tick();
    expect(p.playing).toBe(false);
    expect(p.t).toBe(4.25);
    expect(p.time).toBe(4.25);
    expect(times.at(-1)).toBe(4.25);
    expect(states).toEqual([true, false]);
    expect(p.stopAt).toBe(Infinity);
    expect(clock.running).toBe(false);
  });

  it("keeps ticking every 100 ms while playing, even without frames", async () => {
    const { p, clock } = mounted(tenSeconds());
    await p.play();
    clock.clock = 11;
    await vi.advanceTimersByTimeAsync(100);
    expect(p.playing).toBe(false);
    expect(p.t).toBe(10);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("seek clamps, and restarts the sound at the new time only while playing", async () => {
    const { p, clock } = mounted(tenSeconds());
    await p.seek(12);
    expect(p.t).toBe(10);
    await p.seek(-1);
    expect(p.t).toBe(0);
    expect(clock.starts).toHaveLength(0);
    await p.play();
    clock.clock = 1;
    await p.seek(6);
    expect(clock.starts.map((s) => s.t)).toEqual([0, 6]);
    expect(p.time).toBe(6);
  });

  it("pause takes the time from the clock", async () => {
    const { p, clock } = mounted(tenSeconds());
    await p.play();
    clock.clock = 3.5;
    p.pause();
    expect(p.t).toBe(3.5);
    expect(p.time).toBe(3.5);
  });
});

describe("refresh while playing", () => {
  const withSong = () =>
    draft((d) => {
      d.materials.push(mat("song", { kind: "audio", path: "/m/song.mp3" }));
      d.audio.push(clip("ca", "song", 0, 30));
    });

  it("a volume change only changes gains; a move restarts the sound where it is", async () => {
    const { p, clock } = mounted(withSong());
    await p.play();
    clock.clock = 2;
    store.commit("edit", (d) => (d.audio[0].volume = 0.4));
    p.refresh();
    expect(clock.starts).toHaveLength(1);
    expect(clock.gainCalls).toEqual([[{ clipId: "ca", gain: 0.4 }]]);

    store.commit("edit", (d) => (d.audio[0].start = 1));
    p.refresh();
    expect(clock.starts).toHaveLength(2);
    expect(clock.starts[1].t).toBe(2);
    expect(clock.starts[1].sources[0].start).toBe(1);
  });

  it("a paused refresh leaves the sound alone", () => {
    const { p, clock } = mounted(withSong());
    store.commit("edit", (d) => (d.audio[0].start = 1));
    p.refresh();
    expect(clock.starts).toHaveLength(0);
    expect(clock.gainCalls).toHaveLength(0);
  });
});

describe("media elements", () => {
  const stageDraft = () =>
    draft((d) => {
      d.materials.push(mat("v", { path: "/m/v.mp4" }), mat("pic", { kind: "image", path: "/m/p.png", width: 640, height: 720 }));
      d.visual.push(clip("a", "v", 0, 4), clip("b", "pic", 5, 3), clip("c", "v", 8, 4, { in: 20 }));
    });
  const videoOf = (p: InstanceType<typeof Player>) => p.els.get("v") as HTMLVideoElement;

  it("one element per material, created ahead of need, placed before the overlay", () => {
    const { p, stage, overlay } = mounted(stageDraft());
    p.refresh();
    expect([...stage.children].map((e) => e.tagName)).toEqual(["VIDEO", "IMG", "CANVAS"]);
    const v = videoOf(p);
    expect(v.muted).toBe(true);
    expect(v.preload).toBe("auto");
    expect(v.crossOrigin).toBe("anonymous");
    expect(v.className).toBe("stage-media");
    expect(stage.lastElementChild).toBe(overlay);
  });

  /** 30 files, each its own 5-s clip: p0 at 0 s, p1 at 5 s, … p29 at 145 s. */
  const manyFiles = (kind: Material["kind"] = "image") =>
    draft((d) => {
      for (let i = 0; i < 30; i++) {
        d.materials.push(mat(`p${i}`, { kind, path: `/m/p${i}.${kind === "image" ? "png" : "mp4"}`, width: 64, height: 36 }));
        d.visual.push(clip(`c${i}`, `p${i}`, i * 5, 5, { in: i }));
      }
    });
  const ids = (p: InstanceType<typeof Player>) => [...p.els.keys()].sort();

  it("keeps elements only for the clips near the playhead, whatever the number of files", async () => {
    const { p, stage } = mounted(manyFiles());
    p.refresh();
    expect(ids(p)).toEqual(["p0", "p1", "p2", "p3"]);
    const first = p.els.get("p0")!;
    await p.seek(142);
    // The one under the seek, shown; the one after it; the one before it.
    expect(ids(p)).toEqual(["p27", "p28", "p29"]);
    expect(p.els.get("p28")?.hidden).toBe(false);
    // The others let go of their files and left the stage.
    expect(first.isConnected).toBe(false);
    expect(stage.querySelectorAll(".stage-media")).toHaveLength(3);
    // Hidden, the track keeps them (showing it again reloads nothing), but shows none.
    store.commit("edit", (d) => (d.trackHide.visual = true));
    p.refresh();
    expect(ids(p)).toEqual(["p27", "p28", "p29"]);
    expect([...p.els.values()].every((e) => e.hidden)).toBe(true);
  });

  it("playing across every boundary: each clip's element is there before its clip starts, and the set stays small", async () => {
    const { p, clock } = mounted(manyFiles("video"));
    p.refresh();
    await p.play();
    let most = 0;
    for (let i = 1; i < 30; i++) {
      // Just before clip i starts, its element waits, hidden, at the clip's first frame.
      clock.clock = i * 5 - 0.05;
      p.tick();
      const next = p.els.get(`p${i}`) as HTMLVideoElement | undefined;
      expect(next, `p${i} before its start`).toBeDefined();
      expect(next!.hidden).toBe(true);
      next!.dispatchEvent(new Event("loadedmetadata"));
      expect(next!.currentTime).toBe(i);
      most = Math.max(most, p.els.size);
      clock.clock = i * 5 + 0.01;
      p.tick();
      expect(p.els.get(`p${i}`)).toBe(next);
      expect(next!.hidden).toBe(false);
      // Played on from the frame it waited at: a jump would empty its decoder at the boundary.
      expect(next!.currentTime).toBe(i);
    }
    expect(most).toBeLessThanOrEqual(5);
  });

  it.each<[string, number, string[], [number, number]]>([
    // At 0 s: p0 on screen, three after it; the set holds until p0 ends.
    ["the start", 0, ["p0", "p1", "p2", "p3"], [0, 5]],
    ["inside a clip", 12, ["p2", "p3", "p4", "p5", "p1"], [10, 15]],
    ["a boundary belongs to the clip that starts there", 15, ["p3", "p4", "p5", "p6", "p2"], [15, 20]],
    ["the last clip", 149, ["p29", "p28"], [145, 150]],
    ["past the end", 160, ["p29"], [150, Infinity]],
  ])("near clips at %s", (_name, t, want, span) => {
    const near = nearClips(manyFiles(), t);
    expect(near.near.map((n) => n.material.id)).toEqual(want);
    expect([near.from, near.until]).toEqual(span);
  });

  it("near clips: a material counts once, a gap shows nothing but still looks ahead", () => {
    const d = draft((x) => {
      x.materials.push(mat("a"), mat("b"), mat("c"), mat("d"), mat("e"));
      // a, a split in two, then b, a again, c, d, e; a gap from 30 to 40.
      x.visual.push(clip("1", "a", 0, 10), clip("2", "a", 10, 10, { in: 30 }), clip("3", "b", 20, 10), clip("4", "a", 40, 5), clip("5", "c", 45, 5), clip("6", "d", 50, 5), clip("7", "e", 55, 5));
    });
    const at = (t: number) => nearClips(d, t).near.map((n) => `${n.material.id}@${n.clip.id}`);
    expect(at(5)).toEqual(["a@1", "b@3", "c@5", "d@6"]);
    expect(at(35)).toEqual(["a@4", "c@5", "d@6", "b@3"]);
  });

  it("shows only the current clip's element, at its rectangle, and nothing in a gap", async () => {
    const { p } = mounted(stageDraft());
    p.refresh();
    const img = p.els.get("pic")!;
    await p.seek(6);
    expect(videoOf(p).hidden).toBe(true);
    expect(img.hidden).toBe(false);
    // A 640 × 720 picture fits the 1920 × 1080 frame as 960 × 1080, centred.
    expect([img.style.left, img.style.top, img.style.width, img.style.height]).toEqual(["25%", "0%", "50%", "100%"]);
    await p.seek(4.5);
    expect([...p.els.values()].every((e) => e.hidden)).toBe(true);
  });

  it("hiding the visual track hides and pauses every element", async () => {
    const { p } = mounted(stageDraft());
    p.refresh();
    await p.play();
    expect(videoOf(p).paused).toBe(false);
    store.commit("edit", (d) => (d.trackHide.visual = true));
    p.refresh();
    expect(videoOf(p).hidden).toBe(true);
    expect(videoOf(p).paused).toBe(true);
  });

  it.each<[string, boolean, number, boolean]>([
    ["playing, 0.2 s off: left alone", true, 0.2, false],
    ["playing, 0.3 s off: jumps", true, 0.3, true],
    ["paused, 0.03 s off: left alone", false, 0.03, false],
    ["paused, 0.05 s off: jumps", false, 0.05, true],
  ])("video %s", async (_name, playing, off, jumps) => {
    // Timeline 10 s is source second 22 of clip c (in 20, from 8).
    const { p, clock } = mounted(stageDraft());
    p.refresh();
    await p.seek(10);
    if (playing) {
      await p.play();
      clock.clock = 0;
    }
    const v = videoOf(p);
    expect(v.currentTime).toBe(22);
    v.currentTime = 22 - off;
    p.sync();
    expect(v.currentTime).toBeCloseTo(jumps ? 22 : 22 - off, 9);
    expect(v.paused).toBe(!playing);
  });

  it.each<[string, number, number]>([
    // p7 starts at 35 s from second 7 of its file.
    ["a few frames past its clip's start: plays on from the frame it waited at", 35.08, 7],
    ["further past it: jumps first", 35.15, 7.15],
  ])("a waiting video shown while playing, %s", async (_name, at, from) => {
    const { p, clock } = mounted(manyFiles("video"));
    p.refresh();
    await p.play();
    clock.clock = 34.9;
    p.tick();
    const v = p.els.get("p7") as HTMLVideoElement;
    v.dispatchEvent(new Event("loadedmetadata"));
    expect([v.hidden, v.currentTime]).toEqual([true, 7]);
    clock.clock = at;
    p.tick();
    expect(v.hidden).toBe(false);
    expect(v.currentTime).toBeCloseTo(from, 9);
    expect(v.paused).toBe(false);
  });

  it("a paused video on screen found playing time jumps to it exactly", async () => {
    // Timeline 10 s is source second 22 of clip c (in 20, from 8).
    const { p, clock } = mounted(stageDraft());
    p.refresh();
    await p.seek(10);
    await p.play();
    clock.clock = 0;
    const v = videoOf(p);
    v.pause();
    v.currentTime = 21.97;
    p.sync();
    expect(v.currentTime).toBe(22);
    expect(v.paused).toBe(false);
  });

  it("a video waits paused at its frame until the sound begins", async () => {
    const { p, clock } = mounted(stageDraft());
    p.refresh();
    await p.seek(1);
    let open!: () => void;
    clock.gate = new Promise((r) => (open = r));
    const playing = p.play();
    p.tick();
    expect(videoOf(p).paused).toBe(true);
    expect(videoOf(p).currentTime).toBe(1);
    open();
    await playing;
    expect(videoOf(p).paused).toBe(false);
  });

  it("a relinked material gets a new element; reset releases them all", () => {
    const { p, stage } = mounted(stageDraft());
    p.refresh();
    const old = videoOf(p);
    store.commit("structure", (d) => (d.materials[0].path = "/elsewhere/v.mp4"));
    p.refresh();
    expect(videoOf(p)).not.toBe(old);
    expect(old.isConnected).toBe(false);
    expect(videoOf(p).dataset.path).toBe("/elsewhere/v.mp4");
    p.t = 3;
    p.reset();
    expect(p.els.size).toBe(0);
    expect(p.t).toBe(0);
    expect(stage.querySelectorAll(".stage-media")).toHaveLength(0);
  });
});

describe("caption overlay", () => {
  const captioned = () =>
    draft((d) => {
      d.cues.push({ id: "q1", start: 1, end: 3, text: "字幕一" }, { id: "q2", start: 3, end: 5, text: "字幕二" });
      d.texts.push(
        { id: "t1", text: "标题", start: 0, duration: 4, style: defaultTextStyle },
        { id: "t2", text: "", start: 0, duration: 4, style: defaultTextStyle },
      );
    });

  it("draws text items first and the cue on top, only when its key changes", async () => {
    const { p, overlay } = mounted(captioned());
    overlay.width = 640;
    overlay.height = 360;
    await p.seek(2);
    expect(drawn).toEqual([
      { text: "标题", W: 640, H: 360 },
      { text: "字幕一", W: 640, H: 360 },
    ]);
    p.tick();
    p.tick();
    expect(drawn).toHaveLength(2);
    p.t = 2.5; // same cue, same items: nothing to repaint
    p.tick();
    expect(drawn).toHaveLength(2);
    p.t = 3.5;
    p.tick();
    expect(drawn.slice(2).map((x) => x.text)).toEqual(["标题", "字幕二"]);
  });

  it("a change of what the captions show repaints once; a change that shows nothing there repaints nothing", () => {
    const { p } = mounted(captioned());
    p.t = 2;
    p.tick();
    store.commit("edit", (d) => (d.subtitleStyle.color = "#FFFFFF"));
    drawn.length = 0;
    p.tick();
    expect(drawn).toHaveLength(2);
    // The editor's refresh after a change, and the frame's tick, whichever comes first: once.
    p.refresh();
    drawn.length = 0;
    store.commit("edit", (d) => (d.subtitleStyle.color = "#EEEEEE"));
    p.refresh();
    p.tick();
    store.commit("edit", (d) => (d.texts[0].text = "新标题"));
    p.tick();
    p.refresh();
    expect(drawn.map((x) => x.text)).toEqual(["标题", "字幕一", "新标题", "字幕一"]);
    drawn.length = 0;
    for (const edit of [
      (d: Draft) => void d.visual.push({ id: "v9", materialId: "m9", start: 0, in: 0, duration: 5, volume: 1, muted: false }),
      (d: Draft) => void (d.cover = { source: "image", path: "/p.png" }),
      (d: Draft) => void (d.cues[1].text = "后面的字幕"),
      (d: Draft) => void (d.texts[1].style = { ...defaultTextStyle, color: "#123456" }),
    ]) {
      store.commit("structure", edit);
      p.refresh();
      p.tick();
    }
    // A clip selected: only cues and text items are framed.
    p.selected = () => ({ kind: "visual", id: "v9" });
    p.tick();
    expect(drawn).toEqual([]);
  });

  it.each<[string, (d: Draft) => void, string[]]>([
    ["hidden cues keep the text items", (d) => (d.trackHide.cue = true), ["标题"]],
    ["hidden text items keep the cue", (d) => (d.trackHide.text = true), ["字幕一"]],
  ])("%s", (_name, edit, want) => {
    const d = captioned();
    edit(d);
    const { p } = mounted(d);
    p.t = 2;
    p.redraw();
    expect(drawn.map((x) => x.text)).toEqual(want);
  });

  it("repaints once when the built-in font has loaded", () => {
    const { p } = mounted(captioned());
    p.t = 2;
    p.tick();
    subtitleFontState.loaded = true;
    p.tick();
    p.tick();
    expect(drawn.map((x) => x.text)).toEqual(["标题", "字幕一", "标题", "字幕一"]);
  });

  it("frames the selected cue while it shows, not in the full-window preview", () => {
    const { p } = mounted(captioned());
    p.selected = () => ({ kind: "cue", id: "q1" });
    p.t = 2;
    p.redraw();
    expect(ctxCalls.some((c) => c.startsWith("strokeRect"))).toBe(true);
    for (const [t, fs] of [
      [4, false],
      [2, true],
    ] as const) {
      ctxCalls.length = 0;
      p.t = t;
      document.body.classList.toggle("fs", fs);
      p.redraw();
      expect(ctxCalls.some((c) => c.startsWith("strokeRect")), `t=${t} fs=${fs}`).toBe(false);
    }
  });

  it("overlaySnapshot draws the captions at the current time on a new canvas", () => {
    const { p } = mounted(captioned());
    p.selected = () => ({ kind: "cue", id: "q2" });
    p.t = 4;
    const snap = p.overlaySnapshot(1280, 720);
    expect([snap.width, snap.height]).toEqual([1280, 720]);
    expect(drawn).toEqual([{ text: "字幕二", W: 1280, H: 720 }]);
    expect(ctxCalls.some((c) => c.startsWith("strokeRect"))).toBe(false);
  });
});

describe("layout", () => {
  it("a 1280 × 720 frame shown 640 px wide at pixel ratio 2 has a 1280 × 720 overlay", () => {
    vi.spyOn(window, "devicePixelRatio", "get").mockReturnValue(2);
    const { p, stage, overlay } = mounted(
      draft((d) => (d.export.res = 720)),
      { width: 664, height: 1000 },
    );
    p.layout();
    expect([p.W, p.H]).toEqual([1280, 720]);
    expect(stage.style.width).toBe("640px");
    expect(stage.style.height).toBe("360px");
    expect([overlay.width, overlay.height]).toEqual([1280, 720]);
    expect(stage.style.boxShadow).toBe("");
  });

  it("the focus band brings the subtitle's centre row to the middle of the area", () => {
    const d = draft((x) => (x.export.res = 1080));
    const { p, stage } = mounted(d, { width: 1024, height: 308 });
    p.focusBand = true;
    p.layout();
    const a = 308 - 8;
    const scale = Math.min((1024 - 24) / 1920, a / (0.4 * 1080));
    expect(parseFloat(stage.style.width)).toBeCloseTo(1920 * scale, 9);
    // Centred in the area, then moved: the subtitle row lands at a / 2.
    const shift = Number(/translateY\((.+)px\)/.exec(stage.style.transform)![1]);
    const top = (a - 1080 * scale) / 2 + shift;
    const subtitleRow = ((1 - d.subtitleStyle.y) / 2) * 1080 * scale;
    expect(top + subtitleRow).toBeCloseTo(a / 2, 9);
    expect(stage.style.boxShadow).toContain("400px");
  });
});

describe("the frame loop", () => {
  it("stops while the editor is hidden and runs again once it is shown and woken", () => {
    let frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    const runFrame = () => {
      const run = frames;
      frames = [];
      for (const f of run) f(0);
    };
    try {
      open(draft(() => {}));
      const p = new Player(new StubClock(), store);
      const tick = vi.spyOn(p, "tick");
      const editor = document.body.appendChild(document.createElement("div"));
      const stage = editor.appendChild(document.createElement("div"));
      p.attach(stage, stage.appendChild(document.createElement("canvas")));
      runFrame();
      runFrame();
      expect(tick).toHaveBeenCalled();
      editor.hidden = true;
      runFrame();
      const ticks = tick.mock.calls.length;
      runFrame();
      runFrame();
      expect([tick.mock.calls.length, frames.length]).toEqual([ticks, 0]);
      editor.hidden = false;
      p.wake();
      p.wake();
      expect(frames).toHaveLength(1);
      runFrame();
      expect(tick.mock.calls.length).toBe(ticks + 1);
      editor.remove();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
