import { expect, it, vi } from "vitest";

const invoke = vi.fn(async (..._args: unknown[]) => null);
vi.mock("../shell/bridge", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

it("a check that never settles fails alone, by name, and the page still ends with 1", async () => {
  const { check, run } = await import("./harness");
  const lines: string[] = [];
  vi.spyOn(console, "log").mockImplementation((s: string) => void lines.push(s));
  check("first", () => {});
  check("stuck", () => new Promise(() => {}), { deadlineMs: 50 });
  check("throws", () => {
    throw new Error("不对");
  });
  check("last", async () => {
    // What the engine raises for a timer that throws after its check has returned.
    window.dispatchEvent(new ErrorEvent("error", { error: new Error("stray timer") }));
  });
  await run();
  expect(lines.map((l) => l.replace(/ \(\d+ ms\)$/, ""))).toEqual([
    "E2E PASS first",
    "E2E FAIL stuck: stuck: 超过 50 ms 没有结束",
    "E2E FAIL throws: 不对",
    "E2E FAIL (outside the checks): stray timer",
    "E2E PASS last",
    "E2E DONE 2 passed, 3 failed",
  ]);
  expect(invoke).toHaveBeenCalledWith("exit_app", { code: 1 });
});

it("elements are equal only to themselves, not to one that looks the same", async () => {
  const { assertEq } = await import("./harness");
  const [a, b] = [document.createElement("button"), document.createElement("button")];
  a.textContent = b.textContent = "取消";
  expect(() => assertEq(a, a, "focus")).not.toThrow();
  expect(() => assertEq<Element | null>(a, b, "focus")).toThrow('focus: expected <button> "取消", got <button> "取消"');
  expect(() => assertEq<Element | null>(null, b, "focus")).toThrow("focus: expected");
});
