import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import { newDraft } from "../model/draft";
import { timeline } from "../timeline/timeline";

const host = vi.hoisted(() => ({
  calls: [] as string[],
  failWrite: false,
  /** Holds a write until released, to open another draft meanwhile. */
  hold: null as Promise<void> | null,
  pictures: new Map<string, string | Error>(),
}));
vi.mock("../shell/bridge", async (orig) => ({
  ...(await orig<typeof import("../shell/bridge")>()),
  invoke: vi.fn(async (name: string, args: { path: string }) => {
    host.calls.push(`${name} ${args.path}`);
    return null;
  }),
  // A picture's bytes as read_file gives them, or the host's failure.
  invokeBytes: vi.fn(async (_name: string, args: { path: string }) => {
    const file = host.pictures.get(args.path);
    if (file === undefined) throw new Error(`${args.path}: No such file or directory (os error 2)`);
    if (file instanceof Error) throw file;
    return new TextEncoder().encode(file).buffer;
  }),
  writeFileBytes: vi.fn(async (path: string, bytes: unknown) => {
    if (host.hold) await host.hold;
    if (host.failWrite) throw new Error(`${path}: No space left on device`);
    host.calls.push(`write ${path} ${bytes instanceof Uint8Array ? "bytes" : typeof bytes}`);
    return null;
  }),
}));

const { applyCover, coverOpened, followCover, letterbox } = await import("./cover");

const status = () => document.getElementById("ed-status")!.textContent;
const fakeContext = { fillRect: () => {}, drawImage: () => {}, fillText: () => {}, fillStyle: "", font: "", textAlign: "", textBaseline: "" };

function canDraw(on: boolean): void {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(on ? (fakeContext as unknown as CanvasRenderingContext2D) : null);
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((cb: BlobCallback) => cb(new Blob([new Uint8Array([137, 80])], { type: "image/png" })));
}

beforeEach(() => {
  host.calls = [];
  host.failWrite = false;
  host.hold = null;
  host.pictures.clear();
  document.body.innerHTML = `<span id="ed-status"></span>`;
  store.load({ dir: "/d/a", draft: { ...newDraft("甲"), id: "a" } }, { discard: true });
  coverOpened();
  canDraw(true);
  vi.spyOn(timeline, "setCover").mockImplementation(() => {});
  vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:x");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe("applying a cover", () => {
  it("writes cover.png, then sets the record in one undo step; undo and redo follow", async () => {
    await applyCover({ source: "frame", time: 2 });
    expect(host.calls).toEqual(["write /d/a/cover.png bytes"]);
    expect(store.draft.cover).toEqual({ source: "frame", time: 2 });
    expect(store.undoStack).toHaveLength(1);
    expect(status()).toBe("封面已更新");
    expect(timeline.setCover).toHaveBeenLastCalledWith("blob:x");
    store.undo();
    await followCover();
    expect(timeline.setCover).toHaveBeenLastCalledWith(null);
    store.redo();
    await followCover();
    expect(host.calls).toEqual(["write /d/a/cover.png bytes", "write /d/a/cover.png bytes"]);
  });

  it.each([
    { what: "a picture that cannot be drawn", draw: false, write: true, want: "画不了封面" },
    { what: "a write that fails", draw: true, write: false, want: "/d/a/cover.png: No space left on device" },
  ])("$what: the record stays as it was and the reason is shown", async ({ draw, write, want }) => {
    canDraw(draw);
    host.failWrite = !write;
    await applyCover({ source: "frame", time: 2 });
    expect(store.draft.cover).toBeUndefined();
    expect(store.undoStack).toHaveLength(0);
    expect(status()).toBe(want);
  });

  it("an undo back to a cover that can no longer be drawn removes cover.png", async () => {
    await applyCover({ source: "frame", time: 2 });
    await applyCover({ source: "frame", time: 4 });
    canDraw(false);
    store.undo();
    await followCover();
    expect(store.draft.cover).toEqual({ source: "frame", time: 2 });
    expect(host.calls.at(-1)).toBe("remove_file /d/a/cover.png");
    expect(status()).toBe("画不了封面");
  });

  it("a cover made for one draft is not set in another opened meanwhile, nor left in its folder", async () => {
    let release = () => {};
    host.hold = new Promise((r) => (release = r));
    const pending = applyCover({ source: "frame", time: 2 });
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    store.load({ dir: "/d/b", draft: { ...newDraft("乙"), id: "b" } }, { discard: true });
    release();
    await pending;
    expect(store.draft.cover).toBeUndefined();
    expect(host.calls).toEqual(["write /d/a/cover.png bytes", "remove_file /d/a/cover.png"]);
  });

  it("a video frame that never arrives ends at its deadline naming the file", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      store.commit("structure", (d) => {
        d.materials.push({ id: "m", kind: "video", name: "v.mp4", path: "/m/v.mp4", size: 1, duration: 10, width: 320, height: 180 });
        d.visual.push({ id: "c", materialId: "m", start: 0, in: 0, duration: 10, volume: 1, muted: false, scale: 1, x: 0, y: 0 });
      });
      const pending = applyCover({ source: "frame", time: 2 });
      await vi.advanceTimersByTimeAsync(10_000);
      await pending;
    } finally {
      vi.useRealTimers();
    }
    expect(status()).toBe("读不了视频：/m/v.mp4");
    expect(store.draft.cover).toBeUndefined();
  });

  it("a picture cover's MD5 noted by an upload does not draw cover.png again", async () => {
    const cover = { source: "image" as const, path: "/p/图.png" };
    store.load({ dir: "/d/a", draft: { ...newDraft("甲"), id: "a", cover } }, { discard: true });
    coverOpened();
    (store.draft.cover as { md5?: string }).md5 = "0123456789abcdef0123456789abcdef";
    store.commit("edit", (d) => {
      d.name = "乙";
    });
    await followCover();
    expect(host.calls).toEqual([]);
  });

  it("clearing removes the record and keeps cover.png", async () => {
    await applyCover({ source: "frame", time: 2 });
    await applyCover(null);
    expect(store.draft.cover).toBeUndefined();
    expect(status()).toBe("已去掉封面");
    expect(host.calls).toEqual(["write /d/a/cover.png bytes"]);
  });
});

describe("a picture that cannot be the cover", () => {
  // The engine's decoding of what was read: a PNG's signature decodes, anything else does not.
  class Decoding {
    static blobs = new Map<string, Blob>();
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    naturalWidth = 0;
    set src(url: string) {
      void Decoding.blobs
        .get(url)!
        .text()
        .then((t) => {
          if (!t.startsWith("PNG")) return this.onerror?.();
          this.naturalWidth = 64;
          this.onload?.();
        });
    }
    decode = async () => {};
  }

  it.each([
    { what: "not there", file: undefined, want: "读不了图片「gone.jpg」：文件已经不在了" },
    { what: "empty", file: "", want: "读不了图片「zero.jpg」：文件是空的" },
    { what: "not a picture", file: "just text", want: "读不了图片「note.jpg」：不是图片，或者图片已经损坏" },
    { what: "not readable", file: new Error("/p/locked.jpg: Permission denied (os error 13)"), want: "读不了图片「locked.jpg」：没有读取的权限" },
  ])("$what: named by its file with the cause, no address; the record stays", async ({ file, want }) => {
    const name = want.slice(want.indexOf("「") + 1, want.indexOf("」"));
    if (file !== undefined) host.pictures.set(`/p/${name}`, file);
    let n = 0;
    vi.mocked(URL.createObjectURL).mockImplementation((b) => {
      const url = `blob:${++n}`;
      Decoding.blobs.set(url, b as Blob);
      return url;
    });
    vi.stubGlobal("Image", Decoding);
    try {
      await applyCover({ source: "image", path: `/p/${name}` });
    } finally {
      vi.unstubAllGlobals();
    }
    expect(status()).toBe(want);
    expect(store.draft.cover).toBeUndefined();
    expect(host.calls).toEqual([]);
  });

  it("a picture that decodes becomes the cover", async () => {
    host.pictures.set("/p/ok.png", "PNG");
    vi.mocked(URL.createObjectURL).mockImplementation((b) => {
      Decoding.blobs.set("blob:ok", b as Blob);
      return "blob:ok";
    });
    vi.stubGlobal("Image", Decoding);
    try {
      await applyCover({ source: "image", path: "/p/ok.png" });
    } finally {
      vi.unstubAllGlobals();
    }
    expect([status(), store.draft.cover]).toEqual(["封面已更新", { source: "image", path: "/p/ok.png" }]);
  });
});

describe("letterboxing", () => {
  it.each([
    { src: [640, 480], box: [1280, 720], want: { x: 160, y: 0, w: 960, h: 720 } },
    { src: [1920, 1080], box: [480, 270], want: { x: 0, y: 0, w: 480, h: 270 } },
    { src: [1080, 1920], box: [480, 270], want: { x: 164.0625, y: 0, w: 151.875, h: 270 } },
  ])("$src into $box", ({ src, box, want }) => {
    expect(letterbox({ width: src[0], height: src[1] }, box[0], box[1])).toEqual(want);
  });
});
