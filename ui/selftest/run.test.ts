import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SelftestConfig } from "./config";
import { dispatchSelftest, rejectConfig } from "./dispatch";
import { framesProblems } from "./frames";
import { driveSuite, type RunContext, type SelftestHost, type SuiteDef } from "./run";
import { StepList, errorText, withDeadline } from "./steps";
import { pinchDistances, runUiSelftest, stepProblems, touchPath } from "./ui";

/** Host commands over an in-memory folder tree; `unwritable` folders refuse every write. */
function fakeHost(opts: { dirs?: string[]; files?: string[]; unwritable?: string[] } = {}) {
  const dirs = new Set(opts.dirs ?? ["/out"]);
  const files = new Map<string, string | Uint8Array>((opts.files ?? []).map((f) => [f, ""]));
  const exits: number[] = [];
  const parent = (p: string) => p.slice(0, p.lastIndexOf("/")) || "/";
  const write = async (path: string, content: string | Uint8Array) => {
    if (!dirs.has(parent(path))) throw new Error(`${path}: No such file or directory`);
    if (opts.unwritable?.includes(parent(path))) throw new Error(`${path}: Permission denied`);
    files.set(path, content);
    return null;
  };
  const host: SelftestHost = {
    writeText: write,
    writeFile: write,
    appDataDir: async () => "/data",
    makeDir: async (p) => {
      dirs.add(p);
      return null;
    },
    fileInfo: async (p) => ({ exists: dirs.has(p) || files.has(p), size: 0, mtime_ms: 0 }),
    exit: (code) => void exits.push(code),
  };
  const json = (p: string) => JSON.parse(files.get(p) as string);
  return { host, files, dirs, exits, json };
}

/** A suite whose body is given; its report is {errors}. */
function suite(body: (ctx: RunContext) => Promise<void>, over: Partial<SuiteDef> = {}): SuiteDef {
  return {
    name: "probe",
    reads: ["audio", "srt"],
    relativeOutDir: false,
    validate: () => [],
    deadlineMs: () => 200,
    body,
    writeReport: async (ctx) => void (await ctx.host.writeText(ctx.path("report.json"), JSON.stringify({ errors: ctx.steps.errors }))),
    exitCode: (ctx) => (ctx.steps.failed ? 1 : 0),
    ...over,
  };
}

let consoleErr: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleErr = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("step list", () => {
  it("records times of steps that return, errors of steps that throw or stall, and failed checks", async () => {
    const times: string[] = [];
    const started: string[] = [];
    const s = new StepList({ onTime: (name) => void times.push(name), onStart: (name) => void started.push(name), deadlineMs: 50 });
    expect(await s.step("a", () => 7)).toBe(7);
    expect(await s.step("b", () => Promise.reject(new Error("boom")))).toBeUndefined();
    expect(await s.step("c", () => new Promise(() => {}))).toBeUndefined();
    expect(await s.step("d", () => {
      throw "plain";
    })).toBeUndefined();
    expect(s.check(1 + 1 === 2, "never")).toBe(true);
    expect(s.check(false, "检查没过")).toBe(false);
    expect(times).toEqual(["a"]);
    expect(started).toEqual(["a", "b", "c", "d"]);
    expect(s.errors.map((e) => e.split("\n")[0])).toEqual(["b: boom", "c: c: 超过 50 ms 没有结束", "d: plain", "检查没过"]);
    expect(s.errors[0]).toContain("\n");
  });

  it("writes a service error as status, message and details", () => {
    const api = Object.assign(new Error("版本冲突"), { name: "ApiError", status: 409, details: { version: 3 } });
    expect(errorText(api)).toBe('409 版本冲突 {"version":3}');
    expect(errorText(Object.assign(new Error("x"), { name: "ApiError", status: 500 }))).toBe('500 x ""');
  });

  it("a deadline leaves no timer behind and a late rejection unhandled", async () => {
    let reject!: (e: Error) => void;
    const late = new Promise<never>((_, r) => (reject = r));
    await expect(withDeadline(late, 10, "x")).rejects.toThrow("x: 超过 10 ms");
    reject(new Error("late"));
    await expect(withDeadline(Promise.resolve(3), 10_000, "y")).resolves.toBe(3);
  });
});

describe("driving a suite", () => {
  const ok: SelftestConfig = { outDir: "/out", exit: true, audio: "/in/a.m4a", srt: "/in/s.srt" };
  const inputs = ["/in/a.m4a", "/in/s.srt"];

  it.each<[string, SelftestConfig, (ctx: RunContext) => Promise<void>, string[]]>([
    ["passes", ok, async (ctx) => void ctx.steps.check(true, "x"), []],
    ["a check that cannot hold", ok, async (ctx) => void ctx.steps.check(false, "音量不对"), ["音量不对"]],
    ["a step that fails", ok, async (ctx) => void (await ctx.steps.step("import", () => Promise.reject(new Error("坏文件")))), ["import: 坏文件"]],
    ["a throw outside the steps", ok, async () => Promise.reject(new Error("外面")), ["步骤以外出错: 外面"]],
    ["a run past its deadline", ok, () => new Promise(() => {}), ["步骤以外出错: 自检 probe: 超过 200 ms 没有结束"]],
    [
      "an error thrown by a timer",
      ok,
      async () => {
        window.dispatchEvent(new ErrorEvent("error", { error: new Error("定时器里") }));
      },
      ["步骤以外出错: 定时器里"],
    ],
    ["a missing input file", { ...ok, srt: "/in/missing.srt" }, async () => {}, ["配置: srt 文件不存在: /in/missing.srt"]],
    ["a wrong type", { ...ok, previewAt: "3" as unknown as number }, async () => {}, ['配置: 配置项 previewAt 应该是数字，现在是 "3"']],
    ["a relative outDir where a folder must exist", { ...ok, outDir: "out" }, async () => {}, ["配置: outDir 应该是绝对路径: out"]],
  ])("%s", async (_, cfg, body, errors) => {
    const { host, exits, json, files } = fakeHost({ files: inputs });
    const ran = vi.fn(body);
    const code = await driveSuite(suite(ran), cfg, host);
    const expected = errors.length ? 1 : 0;
    expect(code).toBe(expected);
    expect(exits).toEqual([expected]);
    if (cfg.outDir === "/out") {
      expect(json("/out/report.json").errors.map((e: string) => e.split("\n")[0])).toEqual(errors);
    } else {
      expect([...files.keys()].filter((f) => f.endsWith(".json"))).toEqual([]);
    }
    if (errors.some((e) => e.startsWith("配置"))) expect(ran).not.toHaveBeenCalled();
  });

  it.each<[string, SelftestConfig, { dirs?: string[]; unwritable?: string[] }]>([
    ["no outDir", { exit: true }, {}],
    ["an outDir that does not exist", { outDir: "/gone", exit: true }, {}],
    ["an outDir that refuses writes", { outDir: "/ro", exit: true }, { dirs: ["/ro"], unwritable: ["/ro"] }],
    ["an exit that is not true or false", { outDir: "/gone", exit: "yes" as unknown as boolean }, {}],
  ])("%s: a message on the console and exit code 1, without a report", async (_, cfg, opts) => {
    const { host, exits } = fakeHost(opts);
    expect(await driveSuite(suite(async () => {}), cfg, host)).toBe(1);
    expect(exits).toEqual([1]);
    expect(consoleErr.mock.calls.flat().join("\n")).toMatch(/outDir|报告没写成/);
  });

  it("a report in the run's order: step times only for steps that returned, then errors", async () => {
    const { host, json, files } = fakeHost({ files: inputs });
    const code = await driveSuite(
      suite(
        async (ctx) => {
          ctx.report.startedAt = "t0";
          ctx.report.timingsMs = {};
          await ctx.steps.step("import", () => 1);
          await ctx.steps.step("playback", () => Promise.reject(new Error("没声音")));
          ctx.report.draftJsonBytes = NaN;
        },
        {
          stepStarted: async (ctx, name) => void (await ctx.host.writeText(ctx.path("progress.txt"), name)),
          stepTimed: (ctx, name, ms) => void ((ctx.report.timingsMs as Record<string, number>)[name] = ms),
          writeReport: async (ctx) => void (await ctx.host.writeText(ctx.path("report.json"), JSON.stringify({ ...ctx.report, errors: ctx.steps.errors }, null, 2))),
        },
      ),
      ok,
      host,
    );
    expect(code).toBe(1);
    const r = json("/out/report.json");
    expect(Object.keys(r)).toEqual(["startedAt", "timingsMs", "draftJsonBytes", "errors"]);
    expect(Object.keys(r.timingsMs)).toEqual(["import"]);
    expect(r.draftJsonBytes).toBeNull();
    expect(r.errors[0]).toMatch(/^playback: 没声音\n/);
    expect(files.get("/out/progress.txt")).toBe("playback");
  });

  it("stays open without exit", async () => {
    const { host, exits } = fakeHost({ files: inputs });
    expect(await driveSuite(suite(async () => {}), { ...ok, exit: false }, host)).toBe(0);
    expect(exits).toEqual([]);
  });

  it("a misspelt key is refused, not ignored", async () => {
    const { host, exits, json } = fakeHost({ files: inputs });
    const ran = vi.fn(async () => {});
    expect(await driveSuite(suite(ran), { ...ok, holdMS: 5 }, host)).toBe(1);
    expect(exits).toEqual([1]);
    expect(ran).not.toHaveBeenCalled();
    expect(json("/out/report.json").errors).toEqual(["配置: 配置项 holdMS 不认识（拼错了？）"]);
  });
});

describe("interface-driving suite", () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="here">在这里</div>';
  });

  it("logs every step, an eval's result first, and ends done with code 0", async () => {
    const { host, json, exits } = fakeHost();
    const code = await runUiSelftest(
      { outDir: "/out", exit: true, ui: [{ wait: 1 }, { eval: "return 6 * 7" }, { note: "nothing" }] },
      host,
    );
    expect(code).toBe(0);
    expect(exits).toEqual([0]);
    const log = json("/out/ui-log.json");
    expect(log.map((e: Record<string, unknown>) => Object.keys(e).join())).toEqual(["i,step,ms", "i,eval,result", "i,step,ms", "i,step,ms", "done"]);
    expect(log[1]).toEqual({ i: 1, eval: "return 6 * 7", result: 42 });
    expect(typeof window.vm?.store).toBe("object");
  });

  it.each<[string, Record<string, unknown>, RegExp]>([
    ["an element that never comes", { waitFor: "#nope", text: "x", timeout: 0 }, /^Error: 等不到 #nope x$/],
    ["a script that throws", { eval: "throw new Error('断言没过')" }, /^Error: 断言没过$/],
    ["a result the log cannot hold", { eval: "const a = {}; a.a = a; return a" }, /^Error: eval 的结果写不成 JSON/],
    ["a script that never settles", { eval: "await new Promise(() => {})" }, /超过 60000 ms 没有结束/],
  ])("%s fails its step, stops the script, ends done and exits 1", async (_, step, error) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      const { host, json, exits } = fakeHost();
      const done = runUiSelftest({ outDir: "/out", exit: true, ui: [{ wait: 0 }, step, { wait: 0 }] }, host);
      await vi.runAllTimersAsync();
      expect(await done).toBe(1);
      expect(exits).toEqual([1]);
      const log = json("/out/ui-log.json");
      expect(log).toHaveLength(3);
      expect(log[1].i).toBe(1);
      expect(log[1].error).toMatch(error);
      expect(log[2]).toEqual({ done: true });
    } finally {
      vi.useRealTimers();
    }
  });

  it("a screenshot nobody answers costs its 30 s and no more; an answered one goes on at once", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      const { host, json, files } = fakeHost({ files: ["/out/b.done"] });
      const done = runUiSelftest({ outDir: "/out", ui: [{ shot: "a" }, { shot: "b" }] }, host);
      await vi.runAllTimersAsync();
      expect(await done).toBe(0);
      const [a, b] = json("/out/ui-log.json");
      expect(a.ms).toBeGreaterThanOrEqual(30_300);
      expect(a.ms).toBeLessThan(30_300 + 400);
      expect(b.ms).toBeLessThan(400);
      expect(files.has("/out/a.req") && files.has("/out/b.req")).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("joins a relative outDir onto the data folder and makes it", async () => {
    const { host, dirs, files } = fakeHost({ dirs: ["/data"] });
    expect(await runUiSelftest({ outDir: "runs/1", ui: [] }, host)).toBe(0);
    expect(dirs.has("/data/runs/1")).toBe(true);
    expect(files.has("/data/runs/1/ui-log.json")).toBe(true);
  });

  it("names wrongly typed steps before running any", async () => {
    expect(stepProblems([{ click: 3 }, { wait: "1" }, { shot: "../x" }, { touch: "#t", points: [[1]] }, { pinch: "#p", x: 1 }, "x", { note: 1 }])).toHaveLength(6);
    const { host, json } = fakeHost();
    expect(await runUiSelftest({ outDir: "/out", exit: true, ui: [{ wait: "soon" }] }, host)).toBe(1);
    expect(json("/out/ui-log.json")).toEqual([{ error: expect.stringContaining("ui[0] wait") }, { done: true }]);
  });

  it("gestures: at least two moves for a drag, none for a pinch under 8 ms", () => {
    expect(touchPath([[0, 0], [10, 0], [10, 10]], 10)).toEqual([[10, 0], [10, 10]]);
    expect(touchPath([[0, 0], [32, 0]], 64)).toEqual([[8, 0], [16, 0], [24, 0], [32, 0]]);
    expect(pinchDistances(100, 200, 5)).toEqual([]);
    expect(pinchDistances(100, 200, 32)).toEqual([150, 200]);
  });
});

describe("frames configuration", () => {
  it.each<[unknown, number]>([
    [{ width: 640, height: 360, items: [{ name: "a", text: "字", style: {} }] }, 0],
    [{ width: 640, height: 0, items: [] }, 1],
    [{ width: 640, height: 360, items: "a" }, 1],
    [{ width: 640, height: 360, items: [{ name: "../a", text: 1, style: null, tuning: { strokeGain: "1" } }] }, 4],
    [{ width: 640, height: 360, items: [{ name: "a", text: "", style: {}, tuning: { other: 1 } }] }, 1],
  ])("%j has %i problems", (frames, n) => {
    expect(framesProblems(frames)).toHaveLength(n);
  });
});

describe("dispatch", () => {
  it("a suite this build does not carry, or one that fails to load, ends with 1", async () => {
    const { host, exits } = fakeHost();
    expect(await dispatchSelftest("main", { exit: true }, {}, host)).toBe(1);
    expect(await dispatchSelftest("ui", { exit: true }, { ui: () => Promise.reject(new Error("chunk")) }, host)).toBe(1);
    expect(await dispatchSelftest("cloud", { exit: false }, {}, host)).toBe(1);
    rejectConfig("Unexpected token", host);
    expect(exits).toEqual([1, 1, 1]);
    expect(consoleErr.mock.calls.flat().join("\n")).toMatch(/没有自检套件 main[\s\S]*chunk[\s\S]*Unexpected token/);
  });
});
