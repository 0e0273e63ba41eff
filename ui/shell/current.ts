/**
 * "Is this answer still about what the user is looking at?" — the page's one check for every
 * answer that arrives after an await (host command, service call, render, MD5 run, waveform,
 * transfer). An answer is applied only while its ticket is current; otherwise it is dropped,
 * its error too.
 *
 * A `Latest` stands for one kind of request (a space's listing, a chip of the invitation, the
 * cover choice). Starting a request makes every earlier one of the same kind stale; a subject
 * (the draft folder, the space id, the login, the dialog's subject) is read at the start and
 * again at the answer, and the ticket is stale when it changed.
 */

/** Reads what an answer is about; compared with `Object.is` at start and at answer. */
export type Subject = () => unknown;

export interface Ticket {
  /** True while this is the newest request of its kind and every subject is unchanged. */
  current(): boolean;
}

function sameSubjects(subjects: readonly Subject[]): () => boolean {
  const at = subjects.map((s) => s());
  return () => subjects.every((s, i) => Object.is(s(), at[i]));
}

/** One kind of request: only the newest one started is current. */
export class Latest {
  #seq = 0;

  /** Starts a request; every ticket started before it goes stale. */
  start(...subjects: Subject[]): Ticket {
    const seq = ++this.#seq;
    const same = sameSubjects(subjects);
    return { current: () => seq === this.#seq && same() };
  }

  /** Makes every answer still on its way stale (its view closed, its subject left). */
  drop(): void {
    this.#seq++;
  }
}

/**
 * A ticket for an answer that need not be the newest of its kind, only still about the same
 * subjects (several uploads may run; each lands only on its own draft and space).
 */
export function sameAs(...subjects: Subject[]): Ticket {
  return { current: sameSubjects(subjects) };
}

/**
 * `sameAs` for an answer that needs its first subject there: the draft open in the editor, the
 * login. Never current when that subject was absent (null or undefined) at the start: work begun
 * with no draft open, or signed out, lands nowhere.
 */
export function whileOpen(subject: Subject, ...more: Subject[]): Ticket {
  const there = subject() != null;
  const same = sameSubjects([subject, ...more]);
  return { current: () => there && same() };
}

/**
 * An action with side effects that must not start twice while it runs: a second call while the
 * first is on its way does nothing (answers `undefined`). Bind the button's `disabled` and the
 * Enter handler to `running()` so both see the same state.
 */
export interface Once<A extends unknown[], R> {
  (...args: A): Promise<R | undefined>;
  running(): boolean;
}

export function once<A extends unknown[], R>(
  run: (...args: A) => Promise<R>,
  onChange?: (running: boolean) => void,
): Once<A, R> {
  let busy = false;
  const call = async (...args: A): Promise<R | undefined> => {
    if (busy) return undefined;
    busy = true;
    onChange?.(true);
    try {
      return await run(...args);
    } finally {
      busy = false;
      onChange?.(false);
    }
  };
  return Object.assign(call, { running: () => busy });
}

/**
 * `once` for each key on its own: a second call for a key whose first call is on its way does
 * nothing (a row's 删除 chosen again while its first is asked or sent); other keys still run.
 */
export interface OncePer<A extends unknown[], R> {
  (...args: A): Promise<R | undefined>;
  running(key: string): boolean;
}

export function oncePer<A extends unknown[], R>(key: (...args: A) => string, run: (...args: A) => Promise<R>): OncePer<A, R> {
  const busy = new Set<string>();
  const call = async (...args: A): Promise<R | undefined> => {
    const k = key(...args);
    if (busy.has(k)) return undefined;
    busy.add(k);
    try {
      return await run(...args);
    } finally {
      busy.delete(k);
    }
  };
  return Object.assign(call, { running: (k: string) => busy.has(k) });
}
