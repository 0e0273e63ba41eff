import { describe, expect, it } from "vitest";
import { Bulk } from "./bulk";

/** Work that ends when told to, with a record of when it began. */
function held(log: string[], name: string) {
  let end!: (ok: boolean) => void;
  const work = () => {
    log.push(name);
    return new Promise<string>((resolve, reject) => (end = (ok) => (ok ? resolve(name) : reject(new Error(name)))));
  };
  return { work, end: (ok = true) => end(ok) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("bulk work", () => {
  it("runs at most its limit at once, the rest in the order asked; a failure or a throw frees its place too", async () => {
    const bulk = new Bulk(2);
    const log: string[] = [];
    const jobs = ["a", "b", "c", "d", "e"].map((n) => held(log, n));
    const answers = jobs.map((j) => bulk.run(j.work).catch((e: Error) => `failed ${e.message}`));
    const thrown = bulk.run(() => {
      log.push("f");
      throw new Error("f");
    }).catch((e: Error) => `threw ${e.message}`);
    await settle();
    expect(log).toEqual(["a", "b"]);
    expect(bulk.inFlight).toBe(2);
    jobs[1].end(false);
    await settle();
    expect(log).toEqual(["a", "b", "c"]);
    jobs[0].end();
    jobs[2].end();
    await settle();
    expect(log).toEqual(["a", "b", "c", "d", "e"]);
    expect(bulk.inFlight).toBe(2);
    jobs[3].end();
    jobs[4].end();
    expect(await Promise.all([...answers, thrown])).toEqual(["a", "failed b", "c", "d", "e", "threw f"]);
    expect(bulk.inFlight).toBe(0);
  });
});
