// The interface-driving suite: plays a script of steps (click, wait, waitFor, shot, eval, touch,
// pinch) against the running page and keeps `ui-log.json` up to date after every step. It checks
// nothing itself: a script asserts by waiting for an element or by evaluating script that throws.
import { homeState } from "../home/home";
import { audioEngine } from "../playback/audio";
import { player } from "../playback/player";
import { store } from "../model/store";
import { timeline } from "../timeline/timeline";
import { isObject, isPlainName, shown, type SelftestConfig } from "./config";
import { driveSuite, hostCallMs, reportText, type RunContext, type SelftestHost, type SuiteDef } from "./run";
import { attempt, pollUntil, sleep, withDeadline } from "./steps";

export type UiStep = Record<string, unknown>;
export type StepKind = "click" | "wait" | "waitFor" | "shot" | "eval" | "touch" | "pinch" | "none";

const kinds = ["click", "wait", "waitFor", "shot", "eval", "touch", "pinch"] as const;

export function stepKind(step: UiStep): StepKind {
  return kinds.find((k) => Object.hasOwn(step, k)) ?? "none";
}

export const waitForDefaultMs = 20_000;
export const shotDelayMs = 300;
export const shotPollMs = 150;
export const shotAnswerMs = 30_000;
export const gestureDefaultMs = 300;
/** Scripts that evaluate page code get this long; a stuck one fails alone and names its step. */
export const evalMs = 60_000;
const slackMs = 5_000;

/** How long a step may take before it fails as stuck. */
export function stepDeadlineMs(step: UiStep): number {
  const n = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, v) : d);
  switch (stepKind(step)) {
    case "wait":
      return n(step.wait, 0) + slackMs;
    case "waitFor":
      return n(step.timeout, waitForDefaultMs) + slackMs;
    case "shot":
      return shotDelayMs + shotAnswerMs + slackMs;
    case "eval":
      return evalMs;
    case "touch":
    case "pinch":
      // 16 ms a move, plus what a busy machine adds to each timer.
      return 4 * n(step.ms, gestureDefaultMs) + slackMs;
    default:
      return slackMs;
  }
}

const isNum = (v: unknown) => typeof v === "number" && Number.isFinite(v);
const isPoint = (p: unknown) => Array.isArray(p) && p.length === 2 && isNum(p[0]) && isNum(p[1]);

/** Wrongly typed step keys, found before the first step runs. */
export function stepProblems(steps: unknown): string[] {
  if (!Array.isArray(steps)) return [];
  const out: string[] = [];
  steps.forEach((step, i) => {
    const bad = (what: string) => out.push(`ui[${i}] ${what}: ${shown(step)}`);
    if (!isObject(step)) return bad("应该是对象");
    const textOk = step.text === undefined || typeof step.text === "string";
    switch (stepKind(step)) {
      case "click":
        if (typeof step.click !== "string" || !textOk) bad("click 要选择器文本（text 可选）");
        break;
      case "wait":
        if (!isNum(step.wait)) bad("wait 要毫秒数");
        break;
      case "waitFor":
        if (typeof step.waitFor !== "string" || !textOk || !(step.timeout === undefined || isNum(step.timeout)))
          bad("waitFor 要选择器文本（text、timeout 可选）");
        break;
      case "shot":
        if (typeof step.shot !== "string" || !isPlainName(step.shot)) bad("shot 要一个不带路径的文件名");
        break;
      case "eval":
        if (typeof step.eval !== "string") bad("eval 要脚本文本");
        break;
      case "touch":
        if (
          typeof step.touch !== "string" ||
          !Array.isArray(step.points) ||
          step.points.length === 0 ||
          !step.points.every(isPoint) ||
          !(step.ms === undefined || isNum(step.ms))
        )
          bad("touch 要选择器和 points [[x,y],…]（ms 可选）");
        break;
      case "pinch":
        if (
          typeof step.pinch !== "string" ||
          ![step.x, step.y, step.from, step.to].every(isNum) ||
          !(step.ms === undefined || isNum(step.ms))
        )
          bad("pinch 要选择器和 x、y、from、to（ms 可选）");
        break;
      case "none":
        break;
    }
  });
  return out;
}

/** The first rendered element matching `selector` (and containing `text`, when given). */
export function findElement(selector: string, text?: string): Element | null {
  let all: Element[];
  try {
    all = [...document.querySelectorAll(selector)];
  } catch {
    return null;
  }
  const shownEls = all.filter((el) => el.getClientRects().length > 0);
  if (text === undefined || text === "") return shownEls[0] ?? null;
  return shownEls.find((el) => (el.textContent ?? "").includes(text)) ?? null;
}

// Synthetic pointers: each element's box is measured at pointer-down and kept for the moves and
// the up that follow, so a gesture that moves the element does not drift.
const boxes = new WeakMap<Element, DOMRect>();

function sendPointer(el: Element, type: string, id: number, dx: number, dy: number): void {
  let box = boxes.get(el);
  if (type === "pointerdown" || !box) {
    box = el.getBoundingClientRect();
    boxes.set(el, box);
  }
  const x = box.left + dx;
  const y = box.top + dy;
  let target: Element = el;
  if (!el.isConnected) target = document.elementFromPoint(x, y) ?? el;
  target.dispatchEvent(
    new PointerEvent(type, {
      bubbles: true,
      cancelable: true,
      pointerId: id,
      pointerType: "touch",
      isPrimary: id === 1,
      button: type === "pointermove" ? -1 : 0,
      clientX: x,
      clientY: y,
    }),
  );
}

/** Positions of a one-finger drag: n moves along the polyline of `points`. */
export function touchPath(points: Array<[number, number]>, ms: number): Array<[number, number]> {
  const n = Math.max(2, Math.round(ms / 16));
  const L = points.length;
  const out: Array<[number, number]> = [];
  for (let k = 1; k <= n; k++) {
    const f = (k / n) * (L - 1);
    const a = Math.floor(f);
    const b = Math.min(L - 1, a + 1);
    const u = f - a;
    out.push([points[a][0] + (points[b][0] - points[a][0]) * u, points[a][1] + (points[b][1] - points[a][1]) * u]);
  }
  return out;
}

/** Finger distances of a pinch's moves (none below 8 ms). */
export function pinchDistances(from: number, to: number, ms: number): number[] {
  const t = Math.round(ms / 16);
  const out: number[] = [];
  for (let a = 1; a <= t; a++) out.push(from + ((to - from) * a) / t);
  return out;
}

async function touchDrag(el: Element, points: Array<[number, number]>, ms: number): Promise<void> {
  sendPointer(el, "pointerdown", 1, points[0][0], points[0][1]);
  for (const [x, y] of touchPath(points, ms)) {
    await sleep(16);
    sendPointer(el, "pointermove", 1, x, y);
  }
  const last = points[points.length - 1];
  sendPointer(el, "pointerup", 1, last[0], last[1]);
}

async function pinch(el: Element, x: number, y: number, from: number, to: number, ms: number): Promise<void> {
  sendPointer(el, "pointerdown", 1, x - from / 2, y);
  sendPointer(el, "pointerdown", 2, x + from / 2, y);
  let d = from;
  for (const dist of pinchDistances(from, to, ms)) {
    await sleep(16);
    d = dist;
    sendPointer(el, "pointermove", 1, x - d / 2, y);
    sendPointer(el, "pointermove", 2, x + d / 2, y);
  }
  sendPointer(el, "pointerup", 2, x + d / 2, y);
  sendPointer(el, "pointerup", 1, x - d / 2, y);
}

const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor as new (body: string) => () => Promise<unknown>;

/** Runs page script as the body of an asynchronous function in the global scope. */
export function evaluate(script: string): Promise<unknown> {
  return new AsyncFunction(script)();
}

async function shot(host: SelftestHost, dirPath: (name: string) => string, name: string): Promise<void> {
  await sleep(shotDelayMs);
  await withDeadline(host.writeText(dirPath(`${name}.req`), ""), hostCallMs, "shot request");
  // An unanswered request only costs its 30 s; the run goes on either way.
  await pollUntil(async () => (await withDeadline(host.fileInfo(dirPath(`${name}.done`)), hostCallMs, "file_info")).exists, shotAnswerMs, shotPollMs);
}

export type LogEntry = Record<string, unknown>;

/** Performs one step; answers the eval result (undefined for the others). Throws its failure. */
async function perform(step: UiStep, ctx: RunContext): Promise<unknown> {
  const text = typeof step.text === "string" ? step.text : "";
  switch (stepKind(step)) {
    case "click": {
      const el = findElement(step.click as string, step.text as string | undefined);
      if (!el) throw new Error(`找不到 ${step.click} ${text}`);
      if (el instanceof HTMLElement) el.click();
      else el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      return undefined;
    }
    case "wait":
      await sleep(step.wait as number);
      return undefined;
    case "waitFor": {
      const ms = typeof step.timeout === "number" ? step.timeout : waitForDefaultMs;
      const found = await pollUntil(() => findElement(step.waitFor as string, step.text as string | undefined) !== null, ms, 100);
      if (!found) throw new Error(`等不到 ${step.waitFor} ${text}`);
      return undefined;
    }
    case "shot":
      await shot(ctx.host, ctx.path, step.shot as string);
      return undefined;
    case "eval":
      return evaluate(step.eval as string);
    case "touch": {
      const el = findElement(step.touch as string);
      if (!el) throw new Error(`找不到 ${step.touch}`);
      await touchDrag(el, step.points as Array<[number, number]>, (step.ms as number | undefined) ?? gestureDefaultMs);
      return undefined;
    }
    case "pinch": {
      const el = findElement(step.pinch as string);
      if (!el) throw new Error(`找不到 ${step.pinch}`);
      const { x, y, from, to } = step as { x: number; y: number; from: number; to: number };
      await pinch(el, x, y, from, to, (step.ms as number | undefined) ?? gestureDefaultMs);
      return undefined;
    }
    case "none":
      return undefined;
  }
}

interface UiRun {
  log: LogEntry[];
  stepFailed: boolean;
}
const runs = new WeakMap<RunContext, UiRun>();
const state = (ctx: RunContext): UiRun => {
  let s = runs.get(ctx);
  if (!s) runs.set(ctx, (s = { log: [], stepFailed: false }));
  return s;
};

async function writeLog(ctx: RunContext, log: LogEntry[]): Promise<void> {
  await withDeadline(ctx.host.writeText(ctx.path("ui-log.json"), reportText(log, 1)), hostCallMs, "写 ui-log.json");
}

declare global {
  interface Window {
    vm?: Record<string, unknown>;
  }
}

export const uiSuite: SuiteDef = {
  name: "ui",
  reads: [],
  relativeOutDir: true,
  validate: (cfg) => stepProblems(cfg.ui),
  deadlineMs: (cfg) => (Array.isArray(cfg.ui) ? cfg.ui : []).reduce((sum: number, s) => sum + stepDeadlineMs(isObject(s) ? s : {}), 30_000),

  async body(ctx) {
    const run = state(ctx);
    window.vm = { player, audioEngine, store, timeline, home: homeState };
    const steps = (ctx.cfg.ui ?? []) as UiStep[];
    for (let i = 0; i < steps.length && !ctx.over; i++) {
      const step = steps[i];
      const r = await attempt(() => perform(step, ctx), stepDeadlineMs(step), `ui[${i}] ${stepKind(step)}`);
      if (ctx.over) return;
      let error = r.ok ? null : String(r.error);
      if (r.ok && stepKind(step) === "eval") {
        const entry = { i, eval: (step.eval as string).slice(0, 80), result: r.value };
        try {
          reportText(entry);
          run.log.push(entry);
        } catch (e) {
          // A result the log cannot hold fails the step instead of the whole log.
          error = String(new Error(`eval 的结果写不成 JSON: ${e instanceof Error ? e.message : String(e)}`));
        }
      }
      if (error === null) {
        run.log.push({ i, step, ms: r.ms });
        await writeLog(ctx, run.log);
      } else {
        run.stepFailed = true;
        run.log.push({ i, step, error });
        await writeLog(ctx, run.log);
        return;
      }
    }
  },

  async writeReport(ctx) {
    const run = state(ctx);
    // Failures outside the steps (configuration, a throw, the run's deadline) close the log.
    const tail: LogEntry[] = ctx.steps.errors.map((error) => ({ error }));
    await writeLog(ctx, [...run.log, ...tail, { done: true }]);
  },

  exitCode: (ctx) => (state(ctx).stepFailed || ctx.steps.failed ? 1 : 0),
};

export function runUiSelftest(cfg: SelftestConfig, host?: SelftestHost): Promise<number> {
  return driveSuite(uiSuite, cfg, host);
}
