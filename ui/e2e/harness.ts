// Minimal in-page test runner for end-to-end checks against the real host. Results go to the
// console (the runner starts the program with console output on stdout) and the process ends
// with exit code 0 when every check passed, 1 otherwise. Checks run through the self-test's step
// runner: each has a deadline, so one that never settles fails alone and the others still run.
import { invoke } from "../shell/bridge";
import { attempt, catchStrayErrors, errorMessage, pollUntil, withDeadline } from "../selftest/steps";

type Check = { name: string; fn: () => Promise<void> | void; deadlineMs: number };
const checks: Check[] = [];

/** Long enough for an export or a transfer on a busy machine; a check may ask for more. */
export const defaultCheckMs = 60_000;

export function check(name: string, fn: () => Promise<void> | void, opts: { deadlineMs?: number } = {}): void {
  checks.push({ name, fn, deadlineMs: opts.deadlineMs ?? defaultCheckMs });
}

/** The fixture folder the runner prepared for this page. */
export const fixtureDir = new URLSearchParams(location.search).get("dir") ?? "";

export function assert(cond: unknown, message: string): asserts cond {
  if (!cond) throw new Error(message);
}

const isNode = (v: unknown): v is Node => typeof Node !== "undefined" && v instanceof Node;

/**
 * A value whose JSON says nothing about it: a DOM node, or an object of some class with no
 * fields of its own (a Map, an event). Every one of them writes as {}.
 */
function opaque(v: unknown): v is object {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return false;
  if (isNode(v)) return true;
  const proto = Object.getPrototypeOf(v);
  return proto !== Object.prototype && proto !== null && Object.keys(v).length === 0 && !("toJSON" in v);
}

function shown(v: unknown): string {
  if (!(v instanceof Element)) return isNode(v) ? String(v) : opaque(v) ? `a ${v.constructor?.name ?? "object"}` : JSON.stringify(v);
  return `<${v.tagName.toLowerCase()}${v.id ? `#${v.id}` : ""}> ${JSON.stringify((v.textContent ?? "").slice(0, 40))}`;
}

/** JSON of a value with no opaque part: one inside an array or object would read as {}. */
function plainJson(v: unknown, what: string): string | undefined {
  return JSON.stringify(v, (_key, x: unknown) => {
    if (opaque(x)) throw new Error(`${what}: holds ${shown(x)}, which compares only by identity: compare it alone`);
    return x;
  });
}

/** Equal as JSON; a DOM node or another opaque object only to the very same one. */
export function assertEq<T>(actual: T, expected: T, what = "value"): void {
  if (opaque(actual) || opaque(expected)) {
    if (actual !== expected) throw new Error(`${what}: expected ${shown(expected)}, got ${shown(actual)}`);
    return;
  }
  const a = plainJson(actual, what);
  const e = plainJson(expected, what);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

/** Resolves to the rejection text of a call that must fail. */
export async function rejection(p: Promise<unknown>): Promise<string> {
  try {
    await p;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
  throw new Error("expected the call to fail, but it succeeded");
}

export function withTimeout<T>(p: Promise<T>, ms: number, what: string): Promise<T> {
  return withDeadline(p, ms, what);
}

/** Polls until `cond` holds; events the engine delivers with the next frame may lag under load. */
export function waitUntil(cond: () => boolean, ms: number): Promise<boolean> {
  return pollUntil(cond, ms, 10);
}

/** Runs every registered check in order, reports, and ends the process. */
export async function run(): Promise<void> {
  let failed = 0;
  // An error thrown by a timer or a listener belongs to no check; it still fails the page.
  const stop = catchStrayErrors((e) => {
    failed++;
    console.log(`E2E FAIL (outside the checks): ${errorMessage(e)}`);
  });
  let passed = 0;
  for (const c of checks) {
    const r = await attempt(c.fn, c.deadlineMs, c.name);
    if (r.ok) {
      passed++;
      console.log(`E2E PASS ${c.name} (${r.ms} ms)`);
    } else {
      failed++;
      console.log(`E2E FAIL ${c.name}: ${errorMessage(r.error)}`);
    }
  }
  stop();
  console.log(`E2E DONE ${passed} passed, ${failed} failed`);
  await invoke("exit_app", { code: failed === 0 ? 0 : 1 });
}
