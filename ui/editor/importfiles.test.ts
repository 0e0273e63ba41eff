import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import { material, openDraft } from "../edits/testkit";
import { timeline } from "../timeline/timeline";

// A stand-in host: which files exist and what ffprobe says about them.
const host = vi.hoisted(() => ({ files: new Map<string, unknown>() }));
vi.mock("../shell/bridge", async (orig) => {
  const real = await orig<typeof import("../shell/bridge")>();
  return {
    ...real,
    invoke: vi.fn(async (name: string, args: { path: string }) => {
      const probe = host.files.get(args.path);
      if (name === "file_info") return { exists: probe !== undefined, size: 10 };
      if (name === "probe") return JSON.stringify(probe);
      if (name === "waveform") return 1;
      throw new real.HostError(`unexpected ${name}`);
    }),
  };
});
vi.mock("./cover", () => ({ applyCover: vi.fn(async (cover: unknown) => void (store.draft.cover = cover as never)) }));

const { importFiles } = await import("./materials");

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
    expect(timeline.zoomToFit).toHaveBeenCalled();
    expect(status()).toBe("导入了 4 个素材");
    expect(store.draft.materials.map((m) => m.name)).toEqual(["m", "p.png", "v.mp4", "a.mp3", "q.png"]);
  });

  it("a file already on the timeline is counted and not placed again; others and failures are named", async () => {
    await importFiles(["/f/v.mp4"]);
    const clips = store.draft.visual.length;
    await importFiles(["/f/v.mp4", "/f/font.ttf", "/f/gone.mp4"]);
    expect(store.draft.visual.length).toBe(clips);
    expect(store.draft.materials.filter((m) => m.path === "/f/v.mp4")).toHaveLength(1);
    expect(status()).toBe("不支持的文件：font.ttf");
    await importFiles(["/f/gone.mp4"]);
    expect(status()).toBe("文件不存在：/f/gone.mp4");
  });
});
