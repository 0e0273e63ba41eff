import { afterEach, describe, expect, expectTypeOf, it, vi } from "vitest";
import { answerBytes, HostError, invoke, invokeBytes, listen, localFileUrl, writeFileBytes } from "./bridge";
import type { FileInfo } from "./commands";

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__vmHost;
});

describe("localFileUrl", () => {
  it.each([
    ["/home/u/a b#c.mp4", "/home/u/a%20b%23c.mp4"],
    ["/媒体/视频?.mov", "/%E5%AA%92%E4%BD%93/%E8%A7%86%E9%A2%91%3F.mov"],
    ["/x/100%.png", "/x/100%25.png"],
  ])("encodes %s", (path, tail) => {
    window.__vmHost = { mediaBase: "http://127.0.0.1:5/tok", emit() {}, listen: () => () => {}, requestClose: () => false };
    expect(localFileUrl(path)).toBe("http://127.0.0.1:5/tok" + tail);
  });
});

describe("invoke", () => {
  it("takes each command's arguments and answer from the one command list", () => {
    const info = () => invoke("file_info", { path: "a" });
    expectTypeOf(info).returns.resolves.toEqualTypeOf<FileInfo>();
    // A caller may name a narrower view of the answer.
    const exists = () => invoke<{ exists: boolean }>("file_info", { path: "a" });
    expectTypeOf(exists).returns.resolves.toEqualTypeOf<{ exists: boolean }>();
    // @ts-expect-error no such command
    const typo = () => invoke("reed_text", { path: "a" });
    // @ts-expect-error a path is a text
    const wrong = () => invoke("read_text", { path: 5 });
    // @ts-expect-error the answer is a text, not a number
    const misread = () => invoke<number>("read_text", { path: "a" });
    expect([typo, wrong, misread].length).toBe(3);
  });

  it("rejects with the host's text unchanged and resolves JSON answers", async () => {
    const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
      if (url.endsWith("/api_base")) return new Response("已取消", { status: 500 });
      return new Response(init.body as string, { status: 200, headers: { "Content-Type": "application/json" } });
    });
    vi.stubGlobal("fetch", fetchMock);
    await expect(invoke("api_base")).rejects.toEqual(new HostError("已取消"));
    await expect(invoke("read_text", { path: "a" })).resolves.toEqual({ path: "a" });
    expect(fetchMock.mock.calls[1][0]).toBe("ipc://localhost/read_text");
  });

  it("sends write_file's path percent-encoded in x-path", async () => {
    const fetchMock = vi.fn(async () => new Response("null", { status: 200, headers: { "Content-Type": "application/json" } }));
    vi.stubGlobal("fetch", fetchMock);
    await writeFileBytes("/a b/文件.png", new Uint8Array([1]));
    const init = (fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect((init.headers as Record<string, string>)["x-path"]).toBe("%2Fa%20b%2F%E6%96%87%E4%BB%B6.png");
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("application/octet-stream");
  });
});

describe("listen", () => {
  it("is a no-op outside the host", () => {
    expect(listen("x", () => {})).toBeTypeOf("function");
  });
});

describe("answers read piece by piece", () => {
  const pieces = [new Uint8Array([1, 2, 3]), new Uint8Array(70_000).fill(7), new Uint8Array([9])];
  const whole = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  pieces.reduce((at, p) => (whole.set(p, at), at + p.length), 0);
  const answer = (length: number | null) => {
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (const p of pieces) c.enqueue(p);
        c.close();
      },
    });
    const headers: Record<string, string> = { "Content-Type": "application/octet-stream" };
    if (length !== null) headers["Content-Length"] = String(length);
    return new Response(body, { status: 200, headers });
  };

  // A length that does not match (a file that changed while it was read) still gives exactly
  // the bytes that came.
  it.each([
    ["the declared length", whole.length],
    ["no length", null],
    ["a length too small", 5],
    ["a length too large", whole.length + 1000],
  ])("with %s", async (_, length) => {
    const got = new Uint8Array(await answerBytes(answer(length)));
    expect(got.length).toBe(whole.length);
    expect(got).toEqual(whole);
  });

  it("gives bytes to invokeBytes and JSON to invoke", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) =>
        url.endsWith("/read_file")
          ? answer(whole.length)
          : new Response(JSON.stringify("字幕 ü"), { status: 200, headers: { "Content-Type": "application/json" } }),
      ),
    );
    expect(new Uint8Array(await invokeBytes("read_file", { path: "a" }))).toEqual(whole);
    expect(await invoke("read_text", { path: "a" })).toBe("字幕 ü");
  });
});
