// The page's bulk work (file looks and reads for every material, probes, waveform files) goes to
// the host a bounded number of calls at a time. WebKit hands every ipc:// request to the host's
// main loop one after another in the order the page sent them: a call sent behind thousands
// waits until all of those have been handed over, seconds on a long draft. Kept to a few in
// flight, bulk work leaves the editor's own calls (saves, questions, the export) a short line.

/** Runs work a bounded number at a time, in the order asked. */
export class Bulk {
  private running = 0;
  private readonly waiting: Array<() => void> = [];

  constructor(readonly limit: number) {}

  /** Calls in flight now (tests and benchmarks). */
  get inFlight(): number {
    return this.running;
  }

  /** `work` starts once fewer than `limit` others run; a deadline inside it counts from then. */
  run<T>(work: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const start = () => {
        this.running++;
        let done: Promise<T>;
        try {
          done = work();
        } catch (e) {
          done = Promise.reject(e);
        }
        done.then(resolve, reject).finally(() => {
          this.running--;
          this.waiting.shift()?.();
        });
      };
      if (this.running < this.limit) start();
      else this.waiting.push(start);
    });
  }
}

/** Quick file calls: a look at a file, a read of a small one. */
export const fileWork = new Bulk(8);

/**
 * Calls that start a helper program (a probe, a waveform), as many as the host runs side by
 * side on this machine's cores.
 */
export const toolWork = new Bulk(Math.max(2, Math.min(16, globalThis.navigator?.hardwareConcurrency || 4)));
