import { describe, expect, it } from "vitest";
import { buildExportJob, fromFirstFrames, inputColorMatrix, pictureStartOf } from "./job";
import { clip, cue, draftWith, material, textItem } from "./testkit";

describe("inputColorMatrix", () => {
  it.each([
    ["bt709", 480, "bt709"],
    ["bt470bg", 1080, "bt601"],
    ["smpte170m", 1080, "bt601"],
    ["smpte240m", 480, "smpte240m"],
    ["bt2020nc", 480, "bt2020"],
    ["bt2020c", 2160, "bt2020"],
    [undefined, 1080, "bt709"],
    [undefined, 720, "bt709"],
    [undefined, 719, "bt601"],
    ["unknown", 480, "bt601"],
    [undefined, undefined, "bt601"],
  ])("colour space %s at %s rows → %s", (colorSpace, height, matrix) => {
    expect(inputColorMatrix({ colorSpace, height })).toBe(matrix);
  });
});

describe("buildExportJob", () => {
  const video = material("video", "/m/v.mp4", { width: 1920, height: 1080, hasAudio: true, colorSpace: "smpte170m" });
  const silentVideo = material("video", "/m/silent.mp4", { width: 1920, height: 1080, hasAudio: false });
  const image = material("image", "/m/p.png", { width: 640, height: 480 });
  const song = material("audio", "/m/a.mp3");

  it("flattens visuals in draft order, with rectangles, matrices and the settings", () => {
    const d = draftWith({
      materials: [video, image],
      visual: [clip(video, 0, 4, { in: 1.5 }), clip(image, 4, 2, { scale: 0.5, x: 0.5, y: 0.5 })],
    });
    d.export = { ...d.export, res: 1080, fps: 25, bitrate: "recommended", codec: "hevc", hwEncode: true, audioRate: 48000 };
    const job = buildExportJob(d, "/out/a.mp4");
    expect(job.visuals).toEqual([
      { kind: "video", path: "/m/v.mp4", start: 0, in: 1.5, duration: 4, rect: { x: 0, y: 0, w: 1920, h: 1080 }, inMatrix: "bt601" },
      { kind: "image", path: "/m/p.png", start: 4, in: 0, duration: 2, rect: { x: 1080, y: 0, w: 720, h: 540 } },
    ]);
    expect("inMatrix" in job.visuals[1]).toBe(false);
    expect(job).toMatchObject({
      width: 1920, height: 1080, fps: 25, codec: "hevc", hw: true, audioKbps: 192, audioRate: 48000,
      duration: 6, out: "/out/a.mp4",
    });
    expect(job.videoKbps).toBeGreaterThan(1000);
    expect(job).not.toHaveProperty("intro");
  });

  it("skips clips whose material is gone", () => {
    const gone = material("video", "/m/gone.mp4", { hasAudio: true });
    const d = draftWith({ materials: [video], visual: [clip(gone, 0, 2), clip(video, 2, 2)], audio: [clip(gone, 0, 2)] });
    const job = buildExportJob(d, "/o.mp4");
    expect(job.visuals.map((v) => v.path)).toEqual(["/m/v.mp4"]);
    expect(job.audios).toEqual([{ path: "/m/v.mp4", start: 2, in: 0, duration: 2, volume: 1, fromVideo: 0 }]);
  });

  type Case = [string, (d: ReturnType<typeof draftWith>) => void, { path: string; fromVideo?: number }[]];
  it.each<Case>([
    ["everything audible", () => {}, [{ path: "/m/v.mp4", fromVideo: 1 }, { path: "/m/a.mp3" }]],
    ["hidden visual track keeps the video's sound on its own input", (d) => (d.trackHide.visual = true), [{ path: "/m/v.mp4" }, { path: "/m/a.mp3" }]],
    ["muted visual track", (d) => (d.trackMute.visual = true), [{ path: "/m/a.mp3" }]],
    ["soloed audio track silences the visual one", (d) => (d.trackSolo.audio = true), [{ path: "/m/a.mp3" }]],
    ["soloed visual track silences the audio one", (d) => (d.trackSolo.visual = true), [{ path: "/m/v.mp4", fromVideo: 1 }]],
    ["muted audio track", (d) => (d.trackMute.audio = true), [{ path: "/m/v.mp4", fromVideo: 1 }]],
    ["muted clips", (d) => { d.visual[1].muted = true; d.audio[0].muted = true; }, []],
    ["volume 0", (d) => { d.visual[1].volume = 0; d.audio[0].volume = 0; }, []],
  ])("sound sources: %s", (_, change, expected) => {
    const d = draftWith({
      materials: [video, silentVideo, song],
      visual: [clip(silentVideo, 0, 3), clip(video, 3, 3, { volume: 0.5 })],
      audio: [clip(song, 1, 4, { in: 10, volume: 1.5 })],
    });
    change(d);
    const job = buildExportJob(d, "/o.mp4");
    expect(job.audios.map((a) => (a.fromVideo === undefined ? { path: a.path } : { path: a.path, fromVideo: a.fromVideo }))).toEqual(expected);
    for (const a of job.audios) {
      if (a.path === "/m/a.mp3") expect(a).toEqual({ path: "/m/a.mp3", start: 1, in: 10, duration: 4, volume: 1.5 });
    }
    expect(job.visuals).toHaveLength(d.trackHide.visual ? 0 : 2);
  });

  it("burns only visible, non-blank texts and cues", () => {
    const d = draftWith({
      texts: [textItem("标题", 1, 2), textItem("  \n ", 0, 5)],
      cues: [cue(0, 1, "一"), cue(1, 2, "   "), cue(2, 3, "三")],
    });
    const job = buildExportJob(d, "/o.mp4");
    expect(job.texts).toEqual([{ text: "标题", style: d.texts[0].style, start: 1, end: 3 }]);
    expect(job.cues.map((c) => c.text)).toEqual(["一", "三"]);
    expect(job.subStyle).toBe(d.subtitleStyle);

    d.trackHide.text = true;
    d.trackHide.cue = true;
    const hidden = buildExportJob(d, "/o.mp4");
    expect(hidden.texts).toEqual([]);
    expect(hidden.cues).toEqual([]);
    expect(hidden.duration).toBe(5);
  });
});

describe("pictureStartOf", () => {
  const probe = (format: string | undefined, streams: object[]) => JSON.stringify({ format: { start_time: format }, streams });
  it.each([
    ["a picture 1 s after the sound", probe("0.000000", [{ codec_type: "audio", start_time: "0.000000" }, { codec_type: "video", start_time: "1.000000" }]), 1],
    ["the sound 2 s after the picture", probe("0.000000", [{ codec_type: "video", start_time: "0.000000" }, { codec_type: "audio", start_time: "1.978000" }]), 0],
    ["a file that starts before 0", probe("-0.021333", [{ codec_type: "audio", start_time: "-0.021333" }, { codec_type: "video", start_time: "0.000000" }]), 0.021333],
    ["a cover picture in a sound file", probe("0.000000", [{ codec_type: "audio", start_time: "0.000000" }, { codec_type: "video", start_time: "5.000000", disposition: { attached_pic: 1 } }]), 0],
    ["no start told", probe(undefined, [{ codec_type: "video" }]), 0],
    ["no JSON", "oops", 0],
  ])("%s", (_, json, want) => expect(pictureStartOf(json)).toBeCloseTo(want, 6));
});

describe("fromFirstFrames", () => {
  // A file whose picture starts 1.5 s after its sound, and one whose picture starts with it.
  const late = material("video", "/m/late.mp4", { hasAudio: true });
  const plain = material("video", "/m/v.mp4", { hasAudio: true });
  const starts = new Map([["/m/late.mp4", 1.5004], ["/m/v.mp4", 0]]);
  const placed = (visual: ReturnType<typeof clip>[], hide = false) => {
    const d = draftWith({ materials: [late, plain], visual });
    d.trackHide.visual = hide;
    const job = fromFirstFrames(buildExportJob(d, "/o.mp4"), starts);
    return {
      visuals: job.visuals.map((v) => [v.path, v.start, v.in, v.duration].map((x) => (typeof x === "number" ? Number(x.toFixed(6)) : x))),
      audios: job.audios.map((a) => [a.start, a.in, a.duration, a.fromVideo]),
    };
  };
  it.each([
    ["from before the picture: it starts with its first frame, its sound at the in-point on an input of its own",
      [clip(late, 2, 3, { in: 0.5 })], [["/m/late.mp4", 3, 1.5, 2]], [[2, 0.5, 3, undefined]]],
    ["from the picture on: as it was", [clip(late, 2, 3, { in: 1.6 })], [["/m/late.mp4", 2, 1.6, 3]], [[2, 1.6, 3, 0]]],
    ["ending before the picture: no picture, only its sound, and the next clip's sound keeps its own",
      [clip(late, 0, 1), clip(plain, 1, 2)], [["/m/v.mp4", 1, 0, 2]], [[0, 0, 1, undefined], [1, 0, 2, 0]]],
  ])("%s", (_, visual, visuals, audios) => {
    expect(placed(visual)).toEqual({ visuals, audios });
  });

  it("leaves a job without such videos as it is", () => {
    const job = buildExportJob(draftWith({ materials: [late, plain], visual: [clip(plain, 0, 2), clip(late, 2, 2, { in: 3 })] }), "/o.mp4");
    expect(fromFirstFrames(job, starts)).toBe(job);
  });
});
