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

it("an element inside a compared value is refused, where JSON would show {}; other classes without fields compare by identity", async () => {
  const { assertEq } = await import("./harness");
  const a = document.createElement("button");
  a.textContent = "取消";
  expect(() => assertEq([a], [a], "focus")).toThrow('focus: holds <button> "取消", which compares only by identity');
  expect(() => assertEq({ focus: a }, { focus: document.createElement("input") }, "focus")).toThrow("which compares only by identity");
  expect(() => assertEq(new Map([[1, 2]]), new Map([[1, 3]]), "map")).toThrow("map: expected a Map, got a Map");
  expect(() => assertEq([1, { x: "好" }], [1, { x: "好" }], "plain")).not.toThrow();
  expect(() => assertEq([1, { x: "好" }], [1, { x: "坏" }], "plain")).toThrow('plain: expected [1,{"x":"坏"}], got [1,{"x":"好"}]');
});
