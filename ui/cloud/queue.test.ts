// @vitest-environment node
// The queue with real transfers against the stand-in's object storage: order, cancelling,
// failures that do not stop the queue, stalls that end, and progress routing.
import { randomBytes } from "node:crypto";
import { existsSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import {
  cancelTask,
  clearFinished,
  enqueueTransfer,
  getFile,
  newTask,
  progressOf,
  putFile,
  routeProgress,
  setStep,
  setTransferLimits,
  STALLED,
  taskList,
  transferEnded,
  type TransferTask,
} from "./queue";
import { host } from "./host";
import { startStandin, useNodeHost, type NodeHost } from "./testkit";
import type { Standin } from "../../tools/standin/server";

let standin: Standin;
let stop: () => Promise<void>;
let h: NodeHost;
const blob = randomBytes(300_000);

beforeAll(async () => {
  ({ standin, stop } = await startStandin());
  const r = await fetch(`${standin.origin}/_standin/objects/q/blob.bin`, { method: "PUT", body: new Uint8Array(blob) });
  expect(r.status).toBe(200);
});
afterAll(() => stop());
beforeEach(() => {
  h = useNodeHost(`${standin.origin}/api`);
  setTransferLimits({ stallMs: 60_000, settleMs: 15_000 });
  standin.switches = {};
  taskList.length = 0;
});

const signed = (method: string, key: string, q = "") => standin.signer.presign(standin.origin, method, key, 3600, {}) + q;

/** Resolves when the task has ended, whatever the outcome. */
function ended(task: TransferTask, ms = 20_000): Promise<TransferTask> {
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    const poll = () => {
      if (task.state !== "waiting" && task.state !== "running") return resolve(task);
      if (Date.now() - t0 > ms) return reject(new Error(`task still ${task.state} after ${ms} ms`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

function job(run: (t: TransferTask) => Promise<void>, kind: "up" | "down" = "up", onEnd?: (t: TransferTask) => void) {
  const t = newTask(kind, { name: "n", spaceId: "s", run, onEnd });
  enqueueTransfer(t);
  return t;
}

describe("queue", { timeout: 30_000 }, () => {
  it("runs tasks one at a time in the order queued; a failure does not stop it", async () => {
    const log: string[] = [];
    const step = (name: string, fail = false) => async (t: TransferTask) => {
      log.push(`start ${name}`);
      setStep(t, "working");
      await new Promise((r) => setTimeout(r, 20));
      log.push(`end ${name}`);
      if (fail) throw new Error("网络错误：断了");
    };
    const a = job(step("a"));
    const b = job(step("b", true), "down");
    const c = job(step("c"), "down");
    await ended(c);
    expect(log).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
    expect([a.state, a.step, b.state, b.error, c.state, c.step]).toEqual(["done", "已上传", "error", "网络错误：断了", "done", "已下载"]);
  });

  it("a waiting task cancelled never runs and gets no end call; clearFinished keeps live tasks", async () => {
    let release = () => {};
    const first = job((t) => new Promise<void>((r) => (release = r)).then(() => setStep(t, "x")));
    const ends: string[] = [];
    const second = job(async () => {
      ends.push("ran");
    }, "up", () => ends.push("end"));
    cancelTask(second);
    expect([second.state, second.step]).toEqual(["cancelled", "已取消"]);
    const third = job(async () => {});
    clearFinished();
    expect(taskList).toEqual([first, third]);
    release();
    await ended(third);
    expect(ends).toEqual([]);
  });

  it("only a real cancel counts as one", async () => {
    const t = job(async () => {
      throw new Error("已取消");
    });
    await ended(t);
    expect([t.state, t.error]).toEqual(["error", "已取消"]);
  });

  it("a cancel during the service wait still ends done when no step follows", async () => {
    let release = () => {};
    const t = job(() => new Promise<void>((r) => (release = r)));
    await new Promise((r) => setTimeout(r, 10));
    cancelTask(t);
    release();
    await ended(t);
    expect([t.state, t.step]).toEqual(["done", "已上传"]);
  });
});

describe("file transfers", { timeout: 30_000 }, () => {
  it("an upload cancelled mid-file ends cancelled, and progress reaches the task", async () => {
    const path = join(h.data, "big.bin");
    writeFileSync(path, randomBytes(400_000));
    standin.switches = { throttle: 200_000 };
    let saw = 0;
    const t = job(async (task) => {
      const p = putFile(task, signed("PUT", "q/up.bin"), {}, path, "big.bin");
      const t0 = Date.now();
      while (task.cur === 0 && Date.now() - t0 < 10_000) await new Promise((r) => setTimeout(r, 10));
      saw = task.cur;
      cancelTask(task);
      await p;
    });
    await ended(t);
    expect(saw).toBeGreaterThan(0);
    expect([t.state, t.step]).toEqual(["cancelled", "已取消"]);
  });

  it("a stalled download is stopped, keeps its partial file, and the queue moves on", async () => {
    setTransferLimits({ stallMs: 500 });
    const out = join(h.root, "d", "media", "blob.bin");
    const a = job(async (task) => getFile(task, signed("GET", "q/blob.bin", "&standin-stall-after=100000"), out), "down");
    // The queue starts the next task as soon as this one ends, and it resumes the same file:
    // the partial file is measured where the second task begins.
    let left = -1;
    const b = job(async (task) => {
      left = statSync(out + ".part").size;
      return getFile(task, signed("GET", "q/blob.bin"), out);
    }, "down");
    await ended(a);
    expect([a.state, a.error]).toEqual(["error", STALLED]);
    await ended(b);
    expect(left).toBe(100_000);
    expect(b.state).toBe("done");
    expect(statSync(out).size).toBe(blob.length);
    expect(existsSync(out + ".part")).toBe(false);
  });

  it("a download given up while the host still writes: its end is what lets the partial file go", async () => {
    setTransferLimits({ stallMs: 100, settleMs: 50, endWaitMs: 20_000 });
    const folder = join(h.root, "d3");
    const out = join(folder, "media", "x.bin");
    const real = h.getFile;
    let release: () => void = () => {};
    // This host answers neither the stall's stop nor anything else until released.
    host.getFile = () => new Promise((_, reject) => (release = () => reject(new Error("已取消"))));
    try {
      const t = job(async (task) => getFile(task, "http://127.0.0.1:1/x", out), "down");
      await ended(t);
      expect([t.state, t.error]).toEqual(["error", STALLED]);
      const now = (p: Promise<boolean>) => Promise.race([p.then((v) => `ended ${v}`), new Promise((r) => setTimeout(() => r("waiting"), 0))]);
      const [file, under] = [transferEnded(out), transferEnded(folder)];
      expect([await now(file), await now(under), await now(transferEnded(join(h.root, "other")))]).toEqual(["waiting", "waiting", "ended true"]);
      release();
      expect([await file, await under]).toEqual([true, true]);
      expect(await now(transferEnded(out))).toBe("ended true");
    } finally {
      host.getFile = real;
    }
  });

  it("a host transfer that never ends: the wait for it has its deadline", async () => {
    setTransferLimits({ stallMs: 100, settleMs: 50, endWaitMs: 200 });
    const out = join(h.root, "d4", "x.bin");
    const real = h.getFile;
    host.getFile = () => new Promise(() => {});
    try {
      await ended(job(async (task) => getFile(task, "http://127.0.0.1:1/x", out), "down"));
      expect(await transferEnded(out)).toBe(false);
    } finally {
      host.getFile = real;
    }
  });

  it("a download larger than its cap is stopped with the caller's text", async () => {
    const out = join(h.root, "d2", "doc.json");
    const t = job(async (task) => getFile(task, signed("GET", "q/blob.bin"), out, { maxBytes: 1000, tooBig: "太大" }), "down");
    await ended(t);
    expect([t.state, t.error]).toEqual(["error", "太大"]);
    expect(existsSync(out)).toBe(false);
  });

  it("progress of unknown transfers changes nothing; shown fraction", () => {
    const t = newTask("up", { name: "n", spaceId: "s", run: async () => {} });
    routeProgress({ id: "nobody", done: 5, total: 10 });
    expect(t.cur).toBe(0);
    expect(progressOf({ ...t, total: 100, base: 40, cur: 20 })).toEqual({ done: 60, fraction: 0.6 });
    expect(progressOf({ ...t, total: 10, base: 40, cur: 20 }).fraction).toBe(1);
    expect(progressOf({ ...t, state: "done" }).fraction).toBe(1);
    expect(progressOf(t).fraction).toBe(0);
  });
});
