import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostError } from "./bridge";
import { resetWriter, writeTextAtomic, WRITER_SOURCE } from "./writer";

type Fetch = (url: string, init: RequestInit) => Promise<Response>;

/** A worker that runs the writer's own source, on the test's thread, with its own fetch. */
function fakeWorkers(workerFetch: Fetch, mode: "answers" | "silent" = "answers") {
  const posted: unknown[] = [];
  class FakeWorker {
    onmessage: ((e: MessageEvent) => void) | null = null;
    onerror: (() => void) | null = null;
    private readonly handle: (e: { data: unknown }) => Promise<void>;
    constructor() {
      const reply = (data: unknown) => setTimeout(() => this.onmessage?.({ data } as MessageEvent), 0);
      this.handle = new Function("postMessage", "fetch", `let onmessage; ${WRITER_SOURCE}; return onmessage;`)(reply, workerFetch);
    }
    postMessage(data: unknown): void {
      posted.push(data);
      if (mode === "answers") void this.handle({ data });
    }
    terminate(): void {}
  }
  vi.stubGlobal("Worker", FakeWorker);
  return posted;
}

const ok = () => new Response("null", { status: 200, headers: { "Content-Type": "application/json" } });

beforeEach(() => resetWriter());
afterEach(() => {
  resetWriter();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("draft texts are written from a worker", () => {
  it("the worker sends write_text_atomic with the path and text and answers as the host did", async () => {
    const seen: Array<[string, unknown]> = [];
    const workerFetch = vi.fn<Fetch>(async (url, init) => {
      const args = JSON.parse(init.body as string) as { path: string; content: string };
      seen.push([url, args]);
      return args.path.endsWith("full") ? new Response("磁盘满了", { status: 500 }) : ok();
    });
    const pageFetch = vi.fn<Fetch>(async () => ok());
    vi.stubGlobal("fetch", pageFetch);
    const posted = fakeWorkers(workerFetch);
    await writeTextAtomic("/d/草稿/draft.json", '{"name":"甲\\"乙"}');
    await expect(writeTextAtomic("/d/full", "x")).rejects.toEqual(new HostError("磁盘满了"));
    expect(seen).toEqual([
      ["ipc://localhost/write_text_atomic", { path: "/d/草稿/draft.json", content: '{"name":"甲\\"乙"}' }],
      ["ipc://localhost/write_text_atomic", { path: "/d/full", content: "x" }],
    ]);
    expect(posted).toHaveLength(2);
    // The host's refusal is its answer, not a reason to write again from the page.
    expect(pageFetch).not.toHaveBeenCalled();
  });

  it.each([
    ["cannot reach the host", "answers" as const],
    ["never answers", "silent" as const],
  ])("a worker that %s leaves the write, and the later ones, to the page", async (_, mode) => {
    if (mode === "silent") vi.useFakeTimers();
    const workerFetch = vi.fn<Fetch>(async () => {
      throw new TypeError("Load failed");
    });
    const pageWrites: unknown[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn<Fetch>(async (_url, init) => {
        pageWrites.push(JSON.parse(init.body as string));
        return ok();
      }),
    );
    const posted = fakeWorkers(workerFetch, mode);
    const first = writeTextAtomic("/d/draft.json", "一");
    if (mode === "silent") await vi.advanceTimersByTimeAsync(10_000);
    await first;
    await writeTextAtomic("/d/draft.json", "二");
    expect(pageWrites).toEqual([
      { path: "/d/draft.json", content: "一" },
      { path: "/d/draft.json", content: "二" },
    ]);
    expect(posted).toHaveLength(1);
  });

  it("without workers the page writes itself", async () => {
    vi.stubGlobal("Worker", undefined);
    const pageFetch = vi.fn<Fetch>(async () => ok());
    vi.stubGlobal("fetch", pageFetch);
    await writeTextAtomic("/d/draft.json", "三");
    expect(JSON.parse(pageFetch.mock.calls[0][1].body as string)).toEqual({ path: "/d/draft.json", content: "三" });
  });
});
