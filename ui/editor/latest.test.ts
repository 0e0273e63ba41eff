import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newDraft } from "../model/draft";
import { store } from "../model/store";
import { timeline } from "../timeline/timeline";

// A stand-in host whose next answer of a named kind can be held back until the test lets it go.
type Kind = "picture" | "isFullscreen" | "setFullscreen";
const host = vi.hoisted(() => ({
  calls: [] as string[],
  holdNext: new Set<string>(),
  held: [] as Array<() => void>,
  windowFull: false,
}));
function answer<T>(kind: Kind, value: () => T): Promise<T> {
  if (!host.holdNext.delete(kind)) return Promise.resolve(value());
  return new Promise<T>((resolve) => host.held.push(() => resolve(value())));
}
vi.mock("../shell/bridge", async (orig) => {
  const real = await orig<typeof import("../shell/bridge")>();
  return {
    ...real,
    invoke: vi.fn(async (name: string, args: { path?: string }) => {
      host.calls.push(`${name} ${args?.path ?? ""}`);
      return null;
    }),
    writeFileBytes: vi.fn(async (path: string) => {
      host.calls.push(`write ${path}`);
      return null;
    }),
    currentWindow: {
      ...real.currentWindow,
      isFullscreen: vi.fn(() => answer("isFullscreen", () => host.windowFull)),
      setFullscreen: vi.fn((on: boolean) =>
        answer("setFullscreen", () => {
          host.windowFull = on;
          host.calls.push(`full screen ${on}`);
        }),
      ),
    },
  };
});

const { applyCover, coverOpened } = await import("./cover");
const { setFullscreen } = await import("./commands");

const status = () => document.getElementById("ed-status")!.textContent;
const flush = () => new Promise((r) => setTimeout(r, 0));
const fakeContext = { fillRect: () => {}, drawImage: () => {}, fillText: () => {}, fillStyle: "", font: "", textAlign: "", textBaseline: "" };

/** What became of the cover: its record, the writes of cover.png, what was said, the undo steps. */
const coverSeen = () => ({ cover: store.draft.cover, writes: host.calls.filter((c) => c.startsWith("write")), status: status(), steps: store.undoStack.length });
/** Whether the window is in full screen, and whether the page shows its full-window preview. */
const screenSeen = () => ({ window: host.windowFull, page: document.body.classList.contains("fs") });

/** Lets every held answer go, and waits until the work they were holding has settled. */
async function release(...work: Promise<unknown>[]): Promise<void> {
  for (const go of host.held.splice(0)) go();
  await Promise.all(work);
  await flush();
}

beforeEach(() => {
  host.calls = [];
  host.holdNext.clear();
  host.held = [];
  host.windowFull = false;
  document.body.innerHTML = `<span id="ed-status"></span><button id="btn-fullscreen"></button>`;
  document.body.classList.remove("fs");
  store.load({ dir: "/d/a", draft: { ...newDraft("甲"), id: "a" } }, { discard: true });
  coverOpened();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(fakeContext as unknown as CanvasRenderingContext2D);
  // Each picture made is a PNG of its own; the first one can be held back.
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((cb: BlobCallback) => {
    void answer("picture", () => cb(new Blob([new Uint8Array([137, 80])], { type: "image/png" })));
  });
  vi.spyOn(timeline, "setCover").mockImplementation(() => {});
  vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:x");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

describe("an answer that comes after a newer request of its kind is dropped", () => {
  it.each([
    {
      what: "a cover whose picture comes late, then 去掉封面",
      held: "picture",
      run: async () => {
        const first = applyCover({ source: "frame", time: 2 });
        await flush();
        await applyCover(null);
        await release(first);
      },
      seen: coverSeen,
      want: { cover: undefined, writes: [], status: "已去掉封面", steps: 1 },
    },
    {
      what: "a cover whose picture comes late, then another cover",
      held: "picture",
      run: async () => {
        const first = applyCover({ source: "frame", time: 2 });
        await flush();
        await applyCover({ source: "frame", time: 4 });
        await release(first);
      },
      seen: coverSeen,
      want: { cover: { source: "frame", time: 4 }, writes: ["write /d/a/cover.png"], status: "封面已更新", steps: 1 },
    },
    {
      what: "full screen on, then off before the host says whether the window is full already",
      held: "isFullscreen",
      run: async () => {
        const on = setFullscreen(true);
        await flush();
        const off = setFullscreen(false);
        await release(on, off);
      },
      seen: screenSeen,
      want: { window: false, page: false },
    },
    {
      what: "full screen on, then off while the host makes the window full",
      held: "setFullscreen",
      run: async () => {
        const on = setFullscreen(true);
        await vi.waitFor(() => expect(host.held).toHaveLength(1));
        const off = setFullscreen(false);
        await release(on, off);
      },
      seen: screenSeen,
      want: { window: false, page: false },
    },
  ] as const)("$what", async ({ held, run, seen, want }) => {
    host.holdNext.add(held);
    await run();
    expect(seen()).toEqual(want);
  });
});
