import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Material } from "../model/types";
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import {
  MEDIA_EXTS, MEDIA_KINDS, extOf, getImageScale, importMaterials, importSrt, normalizeCues,
  placeMaterial, probeMaterial, setImageScale,
} from "./importer";
import { clip, cue, material, openDraft, snapshot, spans } from "./testkit";
import { toolWork } from "../shell/bulk";

// A stand-in host: file sizes, ffprobe answers (JSON objects, raw text, or a failure text) and a
// log of the waveform runs it was asked for.
const host = vi.hoisted(() => ({
  files: new Map<string, number>(),
  probes: new Map<string, unknown>(),
  waves: [] as string[],
  waveFails: new Set<string>(),
  waveText: "算波形失败: no audio",
  /** When set, waveform runs wait here until released. */
  heldWaves: null as Array<() => void> | null,
}));

vi.mock("../shell/bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../shell/bridge")>();
  const invoke = async (name: string, args: Record<string, string>) => {
    if (name === "file_info") {
      // A folder of mode 000 on the way: the host's look is refused.
      if (args.path.startsWith("/shut/")) throw new real.HostError(`${args.path}: Permission denied (os error 13)`);
      const size = host.files.get(args.path);
      return { exists: size !== undefined, size: size ?? 0, mtime_ms: 0 };
    }
    if (name === "probe") {
      const p = host.probes.get(args.path);
      if (p instanceof Error) throw new real.HostError(p.message);
      return typeof p === "string" ? p : JSON.stringify(p);
    }
    if (name === "waveform") {
      host.waves.push(args.path);
      if (host.heldWaves) await new Promise<void>((r) => host.heldWaves!.push(r));
      if (host.waveFails.has(args.path)) throw new real.HostError(host.waveText);
      return 100;
    }
    throw new real.HostError(`unexpected ${name}`);
  };
  return { ...real, invoke };
});

const video = (more: object = {}) => ({ codec_type: "video", width: 1920, height: 1080, duration: "4.000000", ...more });
const audio = { codec_type: "audio", duration: "4.000000" };
const media = (path: string, probe: unknown, size = 1000) => {
  host.files.set(path, size);
  host.probes.set(path, probe);
  return path;
};

beforeEach(() => {
  host.files.clear();
  host.probes.clear();
  host.waves.length = 0;
  host.waveFails.clear();
  host.heldWaves = null;
  localStorage.clear();
  openDraft();
});

describe("file table", () => {
  it("maps the thirteen extensions, case-insensitively", () => {
    expect(MEDIA_EXTS).toHaveLength(13);
    expect([
      "a.MP3", "b.flac", "c.Mov", "d.mkv", "e.JPEG", "f.webp", "g.srt", "/x.y/noext", "trail.",
    ].map((p) => MEDIA_KINDS[extOf(p)] ?? null)).toEqual(["audio", "audio", "video", "video", "image", "image", null, null, null]);
  });
});

describe("probeMaterial", () => {
  it.each([
    {
      name: "rotated video from the display matrix",
      path: "/m/rot.mp4",
      probe: { streams: [video({ side_data_list: [{ side_data_type: "Display Matrix", rotation: -90 }], color_space: "bt709" })], format: { duration: "4.000000" } },
      want: { kind: "video", name: "rot.mp4", path: "/m/rot.mp4", size: 1000, duration: 4, width: 1080, height: 1920, hasAudio: false, colorSpace: "bt709", pictureStart: 0 },
    },
    {
      name: "rotate tag 270 with sound",
      path: "/m/r.mov",
      probe: { streams: [video({ tags: { rotate: "270" }, color_space: "unknown" }), audio], format: { duration: "4.5" } },
      want: { kind: "video", name: "r.mov", path: "/m/r.mov", size: 1000, duration: 4.5, width: 1080, height: 1920, hasAudio: true, pictureStart: 0 },
    },
    {
      name: "upside down keeps its size",
      path: "/m/u.mp4",
      probe: { streams: [video({ tags: { rotate: "180" } })], format: { duration: "4" } },
      want: { kind: "video", name: "u.mp4", path: "/m/u.mp4", size: 1000, duration: 4, width: 1920, height: 1080, hasAudio: false, pictureStart: 0 },
    },
    {
      name: "MP3 with cover art",
      path: "C:\\歌\\song.mp3",
      probe: { streams: [audio, video({ width: 200, height: 100, disposition: { attached_pic: 1 } })], format: { duration: "3.030204" } },
      want: { kind: "audio", name: "song.mp3", path: "C:\\歌\\song.mp3", size: 1000, duration: 3.030204 },
    },
    {
      name: "audio-only MP4 is sound",
      path: "/m/voice.mp4",
      probe: { streams: [audio], format: { duration: "2.5" } },
      want: { kind: "audio", name: "voice.mp4", path: "/m/voice.mp4", size: 1000, duration: 2.5 },
    },
    {
      name: "MOV of sound and a cover picture is sound",
      path: "/m/memo.mov",
      probe: { streams: [audio, video({ disposition: { attached_pic: 1 } })], format: { duration: "2.5" } },
      want: { kind: "audio", name: "memo.mov", path: "/m/memo.mov", size: 1000, duration: 2.5 },
    },
    {
      name: "anamorphic video is as wide as it shows",
      path: "/m/hdv.mp4",
      probe: { streams: [video({ width: 1440, height: 1080, sample_aspect_ratio: "4:3" })], format: { duration: "4" } },
      want: { kind: "video", name: "hdv.mp4", path: "/m/hdv.mp4", size: 1000, duration: 4, width: 1920, height: 1080, hasAudio: false, pictureStart: 0 },
    },
    {
      name: "anamorphic and turned: the shown width becomes the height",
      path: "/m/hdvr.mp4",
      probe: { streams: [video({ width: 1440, height: 1080, sample_aspect_ratio: "4:3", tags: { rotate: "90" } })], format: { duration: "4" } },
      want: { kind: "video", name: "hdvr.mp4", path: "/m/hdvr.mp4", size: 1000, duration: 4, width: 1080, height: 1920, hasAudio: false, pictureStart: 0 },
    },
    {
      name: "unknown sample aspect keeps the stored width",
      path: "/m/z.mkv",
      probe: { streams: [video({ width: 720, height: 576, sample_aspect_ratio: "0:1" })], format: { duration: "4" } },
      want: { kind: "video", name: "z.mkv", path: "/m/z.mkv", size: 1000, duration: 4, width: 720, height: 576, hasAudio: false, pictureStart: 0 },
    },
    {
      name: "photo noted as turned a quarter stands upright",
      path: "/m/phone.jpg",
      probe: { streams: [{ codec_type: "video", width: 400, height: 200 }], frames: [{ tags: { Orientation: "    6" } }], format: {} },
      want: { kind: "image", name: "phone.jpg", path: "/m/phone.jpg", size: 1000, duration: 0, width: 200, height: 400, orientation: 6 },
    },
    {
      name: "photo noted as upside down keeps its size",
      path: "/m/down.jpg",
      probe: { streams: [{ codec_type: "video", width: 400, height: 200 }], frames: [{ tags: { Orientation: "3" } }], format: {} },
      want: { kind: "image", name: "down.jpg", path: "/m/down.jpg", size: 1000, duration: 0, width: 400, height: 200, orientation: 3 },
    },
    {
      name: "a picture's pixel density leaves its size",
      path: "/m/dense.jpg",
      probe: { streams: [{ codec_type: "video", width: 400, height: 200, sample_aspect_ratio: "4:3" }], format: {} },
      want: { kind: "image", name: "dense.jpg", path: "/m/dense.jpg", size: 1000, duration: 0, width: 400, height: 200 },
    },
    ...["1", "0", "9", "6.5", "up"].map((note) => ({
      name: `orientation note ${note} leaves the picture as stored`,
      path: "/m/o.jpeg",
      probe: { streams: [{ codec_type: "video", width: 400, height: 200 }], frames: [{ tags: { Orientation: note } }], format: {} },
      want: { kind: "image", name: "o.jpeg", path: "/m/o.jpeg", size: 1000, duration: 0, width: 400, height: 200 },
    })),
    {
      name: "PNG",
      path: "/m/p.png",
      probe: { streams: [{ codec_type: "video", width: 200, height: 100 }], format: { duration: "N/A" } },
      want: { kind: "image", name: "p.png", path: "/m/p.png", size: 1000, duration: 0, width: 200, height: 100 },
    },
    {
      name: "format duration N/A falls back to the stream's",
      path: "/m/n.mkv",
      probe: { streams: [video({ duration: "7.25" })], format: { duration: "N/A" } },
      want: { kind: "video", name: "n.mkv", path: "/m/n.mkv", size: 1000, duration: 7.25, width: 1920, height: 1080, hasAudio: false, pictureStart: 0 },
    },
    {
      name: "a picture that starts after the sound: where it starts is kept",
      path: "/m/late.mp4",
      probe: { streams: [audio, video({ start_time: "1.500000" })], format: { duration: "4.000000", start_time: "0.000000" } },
      want: { kind: "video", name: "late.mp4", path: "/m/late.mp4", size: 1000, duration: 4, width: 1920, height: 1080, hasAudio: true, pictureStart: 1.5 },
    },
    {
      name: "format without duration falls back to the stream's",
      path: "/m/w.m4v",
      probe: { streams: [video({ duration: "1.5", width: 640, height: 480 })], format: {} },
      want: { kind: "video", name: "w.m4v", path: "/m/w.m4v", size: 1000, duration: 1.5, width: 640, height: 480, hasAudio: false, pictureStart: 0 },
    },
  ])("$name", async ({ path, probe, want }) => {
    const m = await probeMaterial(media(path, probe));
    expect(m.id).toMatch(/./);
    const { id: _, ...rest } = m;
    // Key order is what draft.json keeps.
    expect(JSON.stringify(rest)).toBe(JSON.stringify(want));
  });

  it.each([
    { name: "unsupported extension", path: "/m/notes.txt", setup: () => {}, text: "不支持的文件：notes.txt" },
    { name: "missing file", path: "/m/gone.mp4", setup: () => {}, text: "文件不存在：gone.mp4" },
    { name: "a file in a folder the user may not look into", path: "/shut/b.wav", setup: () => {}, text: "「b.wav」读不了：没有读取的权限" },
    {
      name: "ffprobe's own text stays out of the message",
      path: "/m/bad.mp4",
      setup: () =>
        media("/m/bad.mp4", new Error("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55af3] moov atom not found\n/m/bad.mp4: Invalid data found when processing input\n")),
      text: "「bad.mp4」读不了：它不是视频、声音或图片文件，或者文件已损坏",
    },
    {
      name: "no permission",
      path: "/m/p.mov",
      setup: () => media("/m/p.mov", new Error("/m/p.mov: Permission denied\n")),
      text: "「p.mov」读不了：没有权限打开这个文件",
    },
    // The host's text when no ffprobe can be started: the file is there, the program is not.
    ...["/m/good.mp4", "/m/good.wav"].map((path) => ({
      name: `ffprobe missing for ${path}`,
      path,
      setup: () => media(path, new Error("启动 ffprobe 失败: No such file or directory (os error 2)")),
      text: `没法读「${path.slice(3)}」：找不到能用的 ffprobe（读写视频和声音都要用它）。请安装 ffmpeg：Debian、Ubuntu 上运行 sudo apt install ffmpeg`,
    })),
    { name: "an empty file", path: "/m/0.mp4", setup: () => media("/m/0.mp4", new Error("x"), 0), text: "「0.mp4」是空文件，里面没有画面或声音" },
    { name: "an empty failure text", path: "/m/e.mp4", setup: () => media("/m/e.mp4", new Error("")), text: "「e.mp4」读不了：它不是视频、声音或图片文件，或者文件已损坏" },
    { name: "an answer that is not JSON", path: "/m/j.mp4", setup: () => media("/m/j.mp4", "{oops"), text: "「j.mp4」读不了：它不是视频、声音或图片文件，或者文件已损坏" },
    {
      name: "no known duration",
      path: "/m/d.mp3",
      setup: () => media("/m/d.mp3", { streams: [{ codec_type: "audio", duration: "N/A" }], format: { duration: "N/A" } }),
      text: "读不出时长，不能放上时间线：d.mp3",
    },
    {
      name: "zero duration",
      path: "/m/z.mp4",
      setup: () => media("/m/z.mp4", { streams: [video({ duration: "0" })], format: { duration: "0.000000" } }),
      text: "读不出时长，不能放上时间线：z.mp4",
    },
  ])("refuses: $name", async ({ path, setup, text }) => {
    setup();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const e = await probeMaterial(path).catch((x: unknown) => x);
    expect((e as Error).message).toBe(text);
  });
});

describe("importMaterials", () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("imports in path order, reports failures and makes waveforms only for sound", async () => {
    const known = material("old", "audio", 3, "/m/old.wav");
    openDraft({ materials: [known] });
    const paths = [
      media("/m/a.mp3", { streams: [audio], format: { duration: "4" } }),
      "/m/old.wav",
      media("/m/mute.mp4", { streams: [video()], format: { duration: "4" } }),
      "/m/readme.txt",
      media("/m/talk.mp4", { streams: [video(), audio], format: { duration: "4" } }),
      media("/m/p.png", { streams: [{ codec_type: "video", width: 2, height: 2 }], format: {} }),
      "/m/a.mp3",
    ];
    host.waveFails.add("/m/talk.mp4");
    const waved: string[] = [];
    const res = await importMaterials(paths, (id) => waved.push(id));
    await flush();
    expect(res.errors).toEqual(["不支持的文件：readme.txt"]);
    expect(res.added.map((m) => m.path)).toEqual(["/m/a.mp3", "/m/old.wav", "/m/mute.mp4", "/m/talk.mp4", "/m/p.png", "/m/a.mp3"]);
    expect(res.added[1]).toBe(store.draft.materials[0]);
    expect(res.added[5]).toBe(res.added[0]);
    expect(store.draft.materials.map((m) => m.path)).toEqual(["/m/old.wav", "/m/a.mp3", "/m/mute.mp4", "/m/talk.mp4", "/m/p.png"]);
    expect(store.undoStack).toHaveLength(1);
    expect(host.waves).toEqual(["/m/a.mp3", "/m/talk.mp4"]);
    // The failed waveform is silent; only the written one is announced.
    expect(waved).toEqual([res.added[0].id]);
  });

  it.each([
    ["a sound without samples stays silent", "算波形失败: no audio", []],
    // ffprobe found, ffmpeg not: the waveform, and every export after it, needs ffmpeg.
    [
      "a missing ffmpeg is told",
      "启动 ffmpeg 失败: No such file or directory (os error 2)",
      ["「a.mp3」的波形没有画出来：找不到能用的 ffmpeg（读写视频和声音都要用它）。请安装 ffmpeg：Debian、Ubuntu 上运行 sudo apt install ffmpeg"],
    ],
  ])("a failed waveform: %s", async (_, text, told) => {
    openDraft({});
    host.waveFails.add(media("/m/a.mp3", { streams: [audio], format: { duration: "4" } }));
    host.waveText = text;
    const heard: string[] = [];
    try {
      await importMaterials(["/m/a.mp3"], undefined, { onToolMissing: (t) => heard.push(t) });
      await flush();
    } finally {
      host.waveText = "算波形失败: no audio";
      host.waveFails.clear();
    }
    expect(heard).toEqual(told);
  });

  it("commits nothing when every path is already a material or fails", async () => {
    openDraft({ materials: [material("old", "audio", 3, "/m/old.wav")] });
    const before = snapshot();
    const res = await importMaterials(["/m/old.wav", "/m/missing.mp3"]);
    expect(res.errors).toEqual(["文件不存在：missing.mp3"]);
    expect(res.added).toEqual([store.draft.materials[0]]);
    expect(snapshot()).toEqual(before);
  });

  it("writes nothing into a draft opened while the files were probed", async () => {
    const first = openDraft();
    media("/m/a.mp3", { streams: [audio], format: { duration: "4" } });
    const pending = importMaterials(["/m/a.mp3"]);
    const other = { ...newDraft("另一个") };
    store.load({ dir: "", draft: other });
    const res = await pending;
    await flush();
    expect(res.added).toEqual([]);
    expect(res.errors).toHaveLength(1);
    expect(other.materials).toEqual([]);
    expect(first.materials).toEqual([]);
    expect(host.waves).toEqual([]);
  });
});

describe("waveforms of many files", () => {
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it("run a few at a time; those still waiting when another draft opens are not made", async () => {
    openDraft({});
    const paths = Array.from({ length: 3 * toolWork.limit }, (_, i) => media(`/m/s${i}.mp3`, { streams: [audio], format: { duration: "4" } }));
    host.heldWaves = [];
    await importMaterials(paths);
    await flush();
    expect(host.waves).toEqual(paths.slice(0, toolWork.limit));
    host.heldWaves.shift()!();
    await flush();
    expect(host.waves).toEqual(paths.slice(0, toolWork.limit + 1));
    // Another draft opens: a copy of this one, with the same materials, in a folder of its own.
    store.load({ dir: "/drafts/copy", draft: { ...structuredClone(store.draft), id: "copy" } });
    for (const go of host.heldWaves.splice(0)) go();
    for (let i = 0; i < 5; i++) await flush();
    expect(host.waves).toHaveLength(toolWork.limit + 1);
  });
});

describe("placeMaterial", () => {
  const img = material("img", "image", 0);
  const vid = material("vid", "video", 4);
  const snd = material("snd", "audio", 6);

  it.each([
    { name: "image up to the audio's end", m: img, t: 2, audio: [[0, 10]], visual: [], at: [2, 10] },
    { name: "image when the audio ends within 1 s", m: img, t: 2, audio: [[0, 2.5]], visual: [], at: [2, 7] },
    { name: "image when the audio ends exactly 1 s later", m: img, t: 2, audio: [[0, 3]], visual: [], at: [2, 7] },
    // 2.2 − 1.2 is a hair over 1 in floating point and must still count as exactly 1 s.
    { name: "image when the audio ends 1 s later, with rounding", m: img, t: 1.2, audio: [[0, 2.2]], visual: [], at: [1.2, 6.2] },
    { name: "video at the track's end", m: vid, t: undefined, audio: [], visual: [[0, 3], [5, 2]], at: [7, 11] },
    { name: "video on an empty track", m: vid, t: undefined, audio: [], visual: [], at: [0, 4] },
    { name: "overlap goes after the last clip", m: vid, t: 1, audio: [], visual: [[0, 3], [5, 2]], at: [7, 11] },
    { name: "touching is no overlap", m: vid, t: 3, audio: [], visual: [[0, 3], [7.0000001, 2]], at: [3, 7] },
    // The image's length is worked out for the requested time before it is moved.
    { name: "occupied image keeps its length", m: img, t: 2, audio: [[0, 10]], visual: [[0, 5]], at: [5, 13] },
    { name: "negative time starts at 0", m: snd, t: -4, audio: [], visual: [], at: [0, 6] },
  ])("$name", ({ m, t, audio, visual, at }) => {
    openDraft({
      materials: [img, vid, snd],
      audio: audio.map(([s, d], k) => clip(`a${k}`, s, d)),
      visual: visual.map(([s, d], k) => clip(`v${k}`, s, d)),
    });
    const sel = placeMaterial(m, t)!;
    expect(sel.kind).toBe(m.kind === "audio" ? "audio" : "visual");
    const list = store.draft[sel.kind as "audio" | "visual"];
    const placed = list.find((c) => c.id === sel.id)!;
    expect(spans([placed])[0]).toEqual(at);
    expect(list.map((c) => c.start)).toEqual([...list.map((c) => c.start)].sort((a, b) => a - b));
    expect(store.undoStack).toHaveLength(1);
  });

  it("writes every key of a visual clip; a video is muted only when the audio track has clips", () => {
    openDraft({ materials: [vid] });
    const quiet = placeMaterial(vid, 0)!;
    expect(JSON.stringify(store.draft.visual[0])).toBe(JSON.stringify({
      id: quiet.id, materialId: "vid", start: 0, in: 0, duration: 4, volume: 1, muted: false, scale: 1, x: 0, y: 0,
    }));
    store.commit("structure", (d) => d.audio.push(clip("a", 0, 1)));
    placeMaterial(vid)!;
    expect(store.draft.visual[1].muted).toBe(true);
    expect(Object.keys(store.draft.audio[0])).toEqual(["id", "materialId", "start", "in", "duration", "volume", "muted"]);
  });

  it.each([
    ["0.5", 0.5],
    ["0", 0.79],
    ["-1", 0.79],
    ["abc", 0.79],
    ["Infinity", 0.79],
    [null, 0.79],
  ])("image scale stored as %s gives %f", (stored, scale) => {
    if (stored !== null) localStorage.setItem("imageScale", stored);
    openDraft({ materials: [img] });
    placeMaterial(img, 0);
    expect(store.draft.visual[0].scale).toBe(scale);
    expect(getImageScale()).toBe(scale);
  });

  it("remembers the scale for the next image", () => {
    setImageScale(0.4);
    expect(getImageScale()).toBe(0.4);
  });

  it("refuses SRT, an unknown length, a material no longer in the draft and a locked track", () => {
    openDraft({ materials: [snd] });
    const before = snapshot();
    expect(() => placeMaterial(material("s", "srt", 0))).toThrow("SRT 不能放上时间线");
    expect(() => placeMaterial({ ...vid, name: "走了.mp4" })).toThrow("「走了.mp4」已经从素材区移除了，没有放上时间线");
    expect(() => placeMaterial({ ...snd, name: "坏.mp3", duration: 0 })).toThrow("读不出时长，不能放上时间线：坏.mp3");
    store.draft.trackLock.audio = true;
    expect(placeMaterial(snd, 0)).toBeNull();
    store.draft.trackLock.audio = false;
    expect(snapshot()).toEqual(before);
  });
});

describe("importSrt", () => {
  const block = (n: number, from: string, to: string, text: string) => `${n}\n00:00:${from} --> 00:00:${to}\n${text}\n`;

  it("replaces the cues in one step, cutting overlaps and dropping reversed cues", () => {
    openDraft({ cues: [cue("old", 0, 1, "旧")] });
    const srt = [
      block(1, "01,000", "02,000", "一"),
      block(2, "03,000", "06,000", "二"),
      block(3, "05,000", "07,000", "三"),
      block(4, "09,000", "08,000", "倒"),
      block(5, "10,000", "10,050", "短"),
    ].join("\n");
    const srtFile: Material = { ...material("s", "srt", 0, "/sub/a.srt") };
    expect(importSrt(srt, srtFile)).toBe(5);
    expect(spans(store.draft.cues)).toEqual([[1, 2], [3, 5], [5, 7], [10, 10.05]]);
    expect(store.draft.cues.map((c) => c.text)).toEqual(["一", "二", "三", "短"]);
    expect(Object.keys(store.draft.cues[0])).toEqual(["start", "end", "text", "id"]);
    expect(store.undoStack).toHaveLength(1);
    importSrt(srt, { ...srtFile, id: "again" });
    expect(store.draft.materials.map((m) => m.id)).toEqual(["s"]);
    store.undo();
    store.undo();
    expect(store.draft.cues).toEqual([cue("old", 0, 1, "旧")]);
  });

  it("leaves the draft alone on a malformed time", () => {
    openDraft({ cues: [cue("old", 0, 1, "旧")] });
    const before = snapshot();
    expect(() => importSrt(block(1, "01,000", "02,000", "好") + "\n2\n00:00:03,000 -->\n坏\n")).toThrow("时间格式不对: ");
    expect(snapshot()).toEqual(before);
  });

  it.each([
    {
      name: "an empty cue at the same start does not swallow a real one",
      cues: [cue("b", 5, 9), cue("a", 0, 10), cue("c", 5, 5), cue("d", 6, 7)],
      want: [["a", 0, 5], ["b", 5, 6], ["d", 6, 7]],
    },
    {
      name: "a reversed cue does not cut its predecessor",
      cues: [cue("a", 0, 10), cue("r", 4, 2), cue("b", 12, 13)],
      want: [["a", 0, 10], ["b", 12, 13]],
    },
    {
      name: "of two cues starting together the first gives way",
      cues: [cue("a", 1, 3), cue("b", 1, 2)],
      want: [["b", 1, 2]],
    },
  ])("normalizeCues: $name", ({ cues, want }) => {
    expect(normalizeCues(cues).map((c) => [c.id, c.start, c.end])).toEqual(want);
  });
});
