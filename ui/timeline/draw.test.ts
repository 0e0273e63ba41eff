// What the timeline paints for clips, on a context that records its texts; the pixels are checked
// in the real engine by the end-to-end pages.
import { describe, expect, it } from "vitest";
import { newDraft } from "../model/draft";
import type { Draft } from "../model/types";
import { clip, material } from "../edits/testkit";
import { MISSING_LABEL, paintStatic, type Decor, type Scene } from "./draw";
import { HEADER_W, layoutRows } from "./geometry";

/** A 2D context that takes every call and keeps the texts drawn. */
function recordingContext(texts: string[]): CanvasRenderingContext2D {
  const target: Record<string, unknown> = {
    fillText: (t: string) => texts.push(t),
    measureText: (t: string) => ({ width: t.length * 6 }),
  };
  return new Proxy(target, {
    get: (o, k: string) => (k in o ? o[k] : () => {}),
    set: (o, k: string, v) => ((o[k] = v), true),
  }) as unknown as CanvasRenderingContext2D;
}

function paint(draft: Draft, missing: string[]): { texts: string[]; decor: string[] } {
  const texts: string[] = [];
  const decor: string[] = [];
  const d: Decor = {
    drawWave: (_ctx, id) => decor.push(`wave ${id}`),
    drawFilmstrip: (_ctx, id) => decor.push(`film ${id}`),
  };
  const scene: Scene = {
    ctx: recordingContext(texts),
    w: 1000,
    h: 258,
    r: 1,
    pxPerSec: 10,
    scroll: 0,
    headerW: HEADER_W,
    draft,
    rows: layoutRows({ laneCount: 0, hideKinds: new Set(), cueRowH: 22, canvasH: 258 }),
    lanes: new Map(),
    sel: null,
    ipad: false,
    playhead: 0,
    guideT: null,
    coverImg: null,
    decor: d,
    missing: new Set(missing),
    duration: 60,
  };
  paintStatic(scene);
  return { texts, decor };
}

describe("clips", () => {
  const draft = (): Draft => ({
    ...newDraft("测试"),
    materials: [material("pic", "image", 0), material("talk", "video", 20), material("voice", "audio", 20), material("song", "audio", 20)],
    visual: [clip("v1", 0, 10, { materialId: "pic" }), clip("v2", 10, 20, { materialId: "talk" })],
    audio: [clip("a1", 0, 20, { materialId: "voice" }), clip("a2", 20, 20, { materialId: "song" }), clip("a3", 40, 5, { materialId: "deleted" })],
  });

  it("show their material's name, its waveform or filmstrip", () => {
    const { texts, decor } = paint(draft(), []);
    expect(texts).toEqual(expect.arrayContaining(["pic", "talk", "voice", "song", MISSING_LABEL]));
    expect(decor.sort()).toEqual(["film pic", "wave song", "wave voice"]);
  });

  it("of a material whose file is gone say so, with no waveform and no filmstrip", () => {
    const { texts, decor } = paint(draft(), ["pic", "talk", "voice"]);
    expect(texts.filter((t) => t === MISSING_LABEL)).toHaveLength(4);
    expect(texts).not.toEqual(expect.arrayContaining(["pic"]));
    expect(texts).not.toEqual(expect.arrayContaining(["talk"]));
    expect(texts).not.toEqual(expect.arrayContaining(["voice"]));
    expect(texts).toContain("song");
    expect(decor).toEqual(["wave song"]);
  });
});
