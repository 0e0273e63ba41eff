// The one step runner: the self-test suites and the end-to-end test pages both run their work
// through it. Every step has a deadline, so a step that never settles fails alone, by name,
// and the run goes on to its report.

/** A step or check that did not settle within its deadline. */
export class DeadlineError extends Error {
  constructor(what: string, ms: number) {
    super(`${what}: 超过 ${ms} ms 没有结束`);
    this.name = "DeadlineError";
  }
}

/**
 * Settles like `work`, or rejects with a DeadlineError after `ms`. The work itself cannot be
 * stopped from here; a late settlement is dropped (and a late rejection does not go unhandled).
 */
export function withDeadline<T>(work: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expiry = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new DeadlineError(what, ms)), ms);
  });
  return Promise.race([work, expiry]).finally(() => clearTimeout(timer));
}

export const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));

/**
 * Polls `cond` every `everyMs` until it holds (true) or `ms` have passed (false). The condition
 * is always tried at least once, also with a deadline of 0.
 */
export async function pollUntil(cond: () => boolean | Promise<boolean>, ms: number, everyMs = 100): Promise<boolean> {
  const end = performance.now() + ms;
  for (;;) {
    if (await cond()) return true;
    if (performance.now() >= end) return false;
    await sleep(Math.max(0, Math.min(everyMs, end - performance.now())));
  }
}

interface ApiErrorLike {
  status: number;
  message: string;
  details?: unknown;
}

function isApiError(e: unknown): e is ApiErrorLike {
  return e instanceof Error && e.name === "ApiError" && typeof (e as Partial<ApiErrorLike>).status === "number";
}

/** Writes a value as JSON; anything that cannot be (a cycle, a BigInt) as its text. */
function jsonOrText(v: unknown): string {
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

/**
 * The text after "<step>: " of a failed step: a service error as status, message and details;
 * any other error as its message and stack; anything else as text.
 */
export function errorText(e: unknown): string {
  if (isApiError(e)) return `${e.status} ${e.message} ${jsonOrText(e.details ?? "")}`;
  if (e instanceof Error) return `${e.message}\n${e.stack ?? ""}`;
  return String(e);
}

/** The short form, for one-line logs: the message alone. */
export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export type Outcome<T> = { ok: true; value: T; ms: number } | { ok: false; error: unknown; ms: number };

/** Runs `fn` under a deadline; whatever it throws (synchronously too) becomes the outcome. */
export async function attempt<T>(fn: () => T | Promise<T>, deadlineMs: number, what: string): Promise<Outcome<T>> {
  const t0 = performance.now();
  try {
    const value = await withDeadline(Promise.resolve().then(fn), deadlineMs, what);
    return { ok: true, value, ms: Math.round(performance.now() - t0) };
  } catch (error) {
    return { ok: false, error, ms: Math.round(performance.now() - t0) };
  }
}

export const defaultStepMs = 120_000;

/**
 * Named steps and checks feeding one error list. A step that returns records its time and hands
 * back its result; one that throws or runs out of time appends "<name>: <error>" and hands back
 * undefined. A check appends its message when false and never stops the run.
 */
export interface StepHooks {
  /** Before a step runs (the cloud suite rewrites its progress file here). */
  onStart?: (name: string) => void | Promise<void>;
  /** After a step returned, with its whole milliseconds. */
  onTime?: (name: string, ms: number) => void;
  /** Deadline of a step that names none. */
  deadlineMs?: number;
}

export class StepList {
  readonly errors: string[] = [];

  constructor(private readonly hooks: StepHooks = {}) {}

  async step<T>(name: string, fn: () => T | Promise<T>, deadlineMs = this.hooks.deadlineMs ?? defaultStepMs): Promise<T | undefined> {
    const r = await attempt(
      async () => {
        await this.hooks.onStart?.(name);
        return fn();
      },
      deadlineMs,
      name,
    );
    if (r.ok) {
      this.hooks.onTime?.(name, r.ms);
      return r.value;
    }
    this.errors.push(`${name}: ${errorText(r.error)}`);
    return undefined;
  }

  check(cond: unknown, message: string): boolean {
    if (!cond) this.errors.push(message);
    return Boolean(cond);
  }

  /** An error raised outside any step: it still fails the run. */
  outside(e: unknown): void {
    this.errors.push(`步骤以外出错: ${errorText(e)}`);
  }

  get failed(): boolean {
    return this.errors.length > 0;
  }
}

/**
 * Calls `onError` for every error the page raises outside the awaited work (a throwing timer or
 * listener, a rejection nobody handles) until the returned function is called.
 */
export function catchStrayErrors(onError: (e: unknown) => void): () => void {
  const onErr = (ev: ErrorEvent) => onError(ev.error ?? ev.message);
  const onRej = (ev: PromiseRejectionEvent) => onError(ev.reason);
  window.addEventListener("error", onErr);
  window.addEventListener("unhandledrejection", onRej);
  return () => {
    window.removeEventListener("error", onErr);
    window.removeEventListener("unhandledrejection", onRej);
  };
}
