import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSubtitleStyle } from "./style";
import {
  clipAt,
  clipRect,
  cueIndexAt,
  draftDuration,
  draftProblem,
  exportVideoKbps,
  formatBytes,
  formatTime,
  frameSize,
  insertIndexByStart,
  isTrackSilent,
  newDraft,
  newId,
  normalizeDraft,
  usedMaterialBytes,
} from "./draft";
import type { Clip, Cue, Draft, ExportSettings } from "./types";

const uuidV4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const draftKeys = [
  "schema", "id", "name", "createdAt", "updatedAt", "ratio", "materials", "visual", "audio", "texts",
  "cues", "subtitleStyle", "trackMute", "trackLock", "trackHide", "trackSolo", "coverIntro", "export",
];

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("newId", () => {
  it("gives distinct v4 UUIDs, also where randomUUID is missing", () => {
    const ids = new Set(Array.from({ length: 500 }, newId));
    expect(ids.size).toBe(500);
    for (const id of ids) expect(id).toMatch(uuidV4);

    const real = globalThis.crypto;
    const getRandomValues = vi.fn((a: Uint8Array) => real.getRandomValues(a));
    vi.stubGlobal("crypto", { getRandomValues });
    const fallback = new Set(Array.from({ length: 500 }, newId));
    expect(getRandomValues).toHaveBeenCalledTimes(500);
    expect(fallback.size).toBe(500);
    for (const id of fallback) expect(id).toMatch(uuidV4);
  });
});

describe("newDraft", () => {
  it("writes every default in the stored key order", () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const d = newDraft("片子");
    const back = JSON.parse(JSON.stringify(d));
    expect(Object.keys(back)).toEqual(draftKeys);
    expect(d.id).toMatch(uuidV4);
    expect(back).toMatchObject({
      schema: 1, name: "片子", createdAt: 1_700_000_000_000, updatedAt: 1_700_000_000_000, ratio: "16:9",
      materials: [], visual: [], audio: [], texts: [], cues: [], coverIntro: true,
      trackMute: { visual: false, audio: false },
      trackLock: { text: false, cue: false, visual: false, audio: false },
      trackHide: { text: false, cue: false, visual: false },
      trackSolo: { visual: false, audio: false },
    });
    expect(JSON.stringify(d.export)).toBe(
      '{"video":true,"res":720,"format":"mp4","fps":30,"bitrate":"custom","videoKbps":1000,"codec":"h264",' +
        '"hwEncode":false,"audioKbps":192,"audioRate":44100,"audio":false,"audioFormat":"mp3",' +
        '"audioFileKbps":192,"audioFileRate":44100,"subtitles":true,"subtitleFormat":"srt"}',
    );
    expect(d.subtitleStyle).toEqual(defaultSubtitleStyle);
    d.subtitleStyle.color = "#000000";
    expect(defaultSubtitleStyle.color).not.toBe("#000000");
    expect(newDraft("b").export).not.toBe(d.export);
  });
});

describe("normalizeDraft", () => {
  const now = 1_700_000_000_000;

  it.each([
    {
      what: "only a name and a cue without id",
      doc: { name: "旧稿", cues: [{ start: 1, end: 2, text: "a" }] },
      check: (d: Draft) => {
        expect(Object.keys(d)).toEqual(draftKeys);
        expect(d.name).toBe("旧稿");
        expect(d.id).toMatch(uuidV4);
        expect([d.createdAt, d.updatedAt]).toEqual([now, now]);
        expect(Object.keys(d.cues[0])).toEqual(["start", "end", "text", "id"]);
        expect(d.cues[0].id).toMatch(uuidV4);
      },
    },
    {
      what: "no name",
      doc: {},
      check: (d: Draft) => expect(d.name).toBe("未命名"),
    },
    {
      what: "a partial trackLock",
      doc: { trackLock: { cue: true } },
      check: (d: Draft) => expect(d.trackLock).toEqual({ text: false, cue: true, visual: false, audio: false }),
    },
    {
      what: "a subtitle style holding only a colour; a nested background replaces nothing but itself",
      doc: { subtitleStyle: { color: "#123456", bg: { on: true } } },
      check: (d: Draft) =>
        expect(d.subtitleStyle).toEqual({ ...defaultSubtitleStyle, color: "#123456", bg: { on: true } }),
    },
    {
      what: "a partial export and unknown keys, kept after export in stored order",
      doc: { zeta: 1, export: { res: 1080 }, cover: { source: "frame", time: 2 }, alpha: [2] },
      check: (d: Draft) => {
        expect(Object.keys(d)).toEqual([...draftKeys, "zeta", "cover", "alpha"]);
        expect(d.export.res).toBe(1080);
        expect(d.export.fps).toBe(30);
      },
    },
    {
      what: "stored values win whatever their type; ids and times are kept",
      doc: { id: "X", createdAt: 5, updatedAt: 6, coverIntro: "no", materials: null, cues: null },
      check: (d: Draft) => {
        expect(d).toMatchObject({ id: "X", createdAt: 5, updatedAt: 6, coverIntro: "no", materials: null });
        expect(d.cues).toEqual([]);
      },
    },
    {
      what: "cues with ids keep them and their key order",
      doc: { cues: [{ id: "c1", start: 0, end: 1, text: "x" }] },
      check: (d: Draft) => expect(JSON.stringify(d.cues)).toBe('[{"id":"c1","start":0,"end":1,"text":"x"}]'),
    },
  ])("$what", ({ doc, check }) => {
    vi.useFakeTimers({ now });
    check(normalizeDraft(JSON.parse(JSON.stringify(doc))));
  });

  it.each([null, 5, "text", [], { cues: {} }, { cues: "abc" }])("refuses %j", (doc) => {
    expect(() => normalizeDraft(doc)).toThrow();
  });
});

const clip = (start: number, duration: number, materialId = "m"): Clip => ({
  id: `${start}`, materialId, start, in: 0, duration, volume: 1, muted: false,
});
const cue = (start: number, end: number): Cue => ({ id: `${start}`, start, end, text: "" });

describe("time lookups", () => {
  const cues = [cue(0, 1), cue(1, 2), cue(3, 4)];
  it.each([
    [cues, 0, 0],
    [cues, 0.999, 0],
    [cues, 1, 1], // the end of one cue is the start of the next
    [cues, 2, -1], // exactly at an end with a gap after it
    [cues, 2.5, -1],
    [cues, 3.5, 2],
    [cues, 4, -1],
    [cues, -1, -1],
    [[], 0, -1],
  ])("cueIndexAt(%#) at %s is %s", (list, t, want) => {
    expect(cueIndexAt(list, t)).toBe(want);
  });

  it.each([
    [-1, 0],
    [0, 1],
    [0.5, 1],
    [1, 2],
    [3, 3],
    [9, 3],
  ])("insertIndexByStart at %s is %s", (t, want) => {
    expect(insertIndexByStart(cues, t)).toBe(want);
  });

  it("clipAt answers the first item in array order", () => {
    const items = [clip(5, 2), clip(0, 10), clip(6, 1)];
    expect(clipAt(items, 6)).toBe(items[0]);
    expect(clipAt(items, 7)).toBe(items[1]);
    expect(clipAt(items, 10)).toBeUndefined();
  });
});

describe("durations and sizes", () => {
  it("draftDuration takes the latest end of clips, texts and the last cue", () => {
    const d = newDraft("x");
    expect(draftDuration(d)).toBe(0);
    d.cues = [cue(0, 1), cue(2, 7.5)];
    expect(draftDuration(d)).toBe(7.5);
    d.audio = [clip(0, 3), clip(5, 4)];
    d.texts = [{ id: "t", text: "", start: 8, duration: 1.25, style: defaultSubtitleStyle }];
    expect(draftDuration(d)).toBe(9.25);
  });

  it("usedMaterialBytes counts each used material once", () => {
    const d = newDraft("x");
    const m = (id: string, size: number) => ({ id, kind: "video" as const, name: id, path: "", size, duration: 1 });
    d.materials = [m("a", 100), m("b", 20), m("c", 3)];
    d.visual = [clip(0, 1, "a"), clip(1, 1, "a")];
    d.audio = [clip(0, 1, "a"), clip(2, 1, "c")];
    expect(usedMaterialBytes(d)).toBe(103);
  });

  it.each([
    [{}, {}, "visual", false],
    [{ visual: true }, {}, "visual", true],
    [{ visual: true }, {}, "audio", false],
    [{}, { audio: true }, "visual", true],
    [{}, { audio: true }, "audio", false],
    [{ audio: true }, { audio: true }, "audio", true],
    [{}, { audio: true, visual: true }, "visual", false],
  ] as const)("isTrackSilent mute %j solo %j %s is %s", (mute, solo, kind, want) => {
    const d = newDraft("x");
    Object.assign(d.trackMute, mute);
    Object.assign(d.trackSolo, solo);
    expect(isTrackSilent(d, kind)).toBe(want);
  });
});

describe("geometry", () => {
  it.each([
    ["16:9", 720, 1280, 720],
    ["9:16", 720, 720, 1280],
    ["16:9", 480, 854, 480],
    ["1:1", 1080, 1080, 1080],
    ["4:3", 720, 960, 720],
    ["3:4", 1080, 1080, 1440],
  ])("frameSize %s at %s", (ratio, s, W, H) => {
    expect(frameSize(ratio, s)).toEqual({ W, H });
  });

  it.each([
    [{ width: 1920, height: 1080 }, { scale: 1, x: 0, y: 0 }, { x: 0, y: 0, w: 1280, h: 720 }],
    [{ width: 1920, height: 1080 }, { scale: 0.5, x: 0, y: 0 }, { x: 320, y: 180, w: 640, h: 360 }],
    [{ width: 1080, height: 1920 }, { scale: 1, x: 0, y: 0 }, { x: 437, y: 0, w: 406, h: 720 }],
    [{ width: 1920, height: 1080 }, { scale: 0.5, x: 1, y: 1 }, { x: 960, y: -180, w: 640, h: 360 }],
    [{ width: 0 }, { scale: 1, x: 0, y: 0 }, { x: 0, y: 0, w: 1280, h: 720 }],
    [{ width: 1000, height: 1000 }, { scale: 0.0001, x: 0, y: 0 }, { x: 639, y: 359, w: 2, h: 2 }],
  ])("clipRect %j %j", (m, c, want) => {
    expect(clipRect(m, c, 1280, 720)).toEqual(want);
  });
});

describe("formatting", () => {
  it.each([
    [3725.5, true, "01:02:05.500"],
    [-1, false, "-00:00:01"],
    [360000, false, "100:00:00"],
    [2.3, true, "00:00:02.300"],
    [59.999, true, "00:00:59.999"],
    [0, true, "00:00:00.000"],
    [61.9, false, "00:01:01"],
    [-0.25, true, "-00:00:00.250"],
  ])("formatTime(%s, %s) is %s", (s, ms, want) => {
    expect(formatTime(s, ms)).toBe(want);
  });

  it.each([
    [0, "0B"],
    [999, "999B"],
    [1000, "1K"],
    [1_500_000, "1.5M"],
    [2_345_678_901, "2.35G"],
    [1e9, "1.00G"],
  ])("formatBytes(%s) is %s", (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  const settings = (e: Partial<ExportSettings>): ExportSettings => ({ ...newDraft("x").export, ...e });
  it.each([
    [{ bitrate: "custom", videoKbps: 777 }, 777],
    [{ bitrate: "recommended", res: 900, fps: 30 }, 3000],
    [{ bitrate: "higher", res: 1080, fps: 60 }, 18000],
    [{ bitrate: "lower", res: 480, fps: 25 }, 750],
    [{ bitrate: "recommended", res: 2160, fps: 50 }, 36000],
    [{ bitrate: "lower", res: 1440, fps: 24 }, 6000],
  ] as const)("exportVideoKbps %j is %s", (e, want) => {
    expect(exportVideoKbps(settings(e))).toBe(want);
  });
});

describe("draftProblem", () => {
  const base = () => normalizeDraft({ name: "d", cues: [{ id: "q", start: 1, end: 2, text: "x" }] }) as unknown as Record<string, unknown>;
  it.each([
    ["a sound draft", (d: Record<string, unknown>) => d, null],
    ["a name that is a number", (d: Record<string, unknown>) => void (d.name = 3), "name 应为文字"],
    ["a ratio without a colon", (d: Record<string, unknown>) => void (d.ratio = "16x9"), "ratio 应为“宽:高”"],
    ["a zero ratio side", (d: Record<string, unknown>) => void (d.ratio = "0:9"), "ratio 应为“宽:高”"],
    ["materials that are no list", (d: Record<string, unknown>) => void (d.materials = "a"), "materials 应为列表"],
    ["a cue start that is text", (d: Record<string, unknown>) => void ((d.cues as Record<string, unknown>[])[0].start = "1"), "cues[0].start 应为数字"],
    ["a cue that is a number", (d: Record<string, unknown>) => void (d.cues = [5]), "cues[0] 应为对象"],
    ["a clip without in", (d: Record<string, unknown>) => void (d.visual = [{ id: "c", materialId: "m", start: 0, duration: 1 }]), "visual[0].in 应为数字"],
    ["a text item without style", (d: Record<string, unknown>) => void (d.texts = [{ id: "t", text: "", start: 0, duration: 1 }]), "texts[0].style 应为对象"],
    ["an endless duration", (d: Record<string, unknown>) => void (d.audio = [{ id: "a", materialId: "m", start: 0, in: 0, duration: Infinity }]), "audio[0].duration 应为数字"],
    ["an image cover without path", (d: Record<string, unknown>) => void (d.cover = { source: "image" }), "cover.path 应为文字"],
  ])("%s", (_, change, want) => {
    const d = base();
    change(d);
    expect(draftProblem(d as unknown as Draft)).toBe(want);
  });
});
