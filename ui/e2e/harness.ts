// Minimal in-page test runner for end-to-end checks against the real host. Results go to the
// console (the runner starts the program with console output on stdout) and the process ends
// with exit code 0 when every check passed, 1 otherwise.
import { invoke } from "../shell/bridge";

type Check = { name: string; fn: () => Promise<void> | void };
const checks: Check[] = [];

export function check(name: string, fn: () => Promise<void> | void): void {
  checks.push({ name, fn });
}

/** The fixture folder the runner prepared for this page. */
export const fixtureDir = new URLSearchParams(location.search).get("dir") ?? "";

export function assert(cond: unknown, message: string): asserts cond {
  if (!cond) throw new Error(message);
}

export function assertEq<T>(actual: T, expected: T, what = "value"): void {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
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
  return Promise.race([
    p,
    new Promise<T>((_, reject) => setTimeout(() => reject(new Error(`${what}: timed out after ${ms} ms`)), ms)),
  ]);
}

/** Polls until `cond` holds; events the engine delivers with the next frame may lag under load. */
export async function waitUntil(cond: () => boolean, ms: number): Promise<boolean> {
  const end = performance.now() + ms;
  while (!cond()) {
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
}

/** Runs every registered check in order, reports, and ends the process. */
export async function run(): Promise<void> {
  let failed = 0;
  for (const c of checks) {
    try {
      await c.fn();
      console.log(`E2E PASS ${c.name}`);
    } catch (e) {
      failed++;
      console.log(`E2E FAIL ${c.name}: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  console.log(`E2E DONE ${checks.length - failed} passed, ${failed} failed`);
  await invoke("exit_app", { code: failed === 0 ? 0 : 1 });
}
