import { describe, expect, it } from "vitest";
import { Latest, once, sameAs, whileOpen } from "./current";

describe("Latest", () => {
  it("keeps only the newest request current, and only while its subjects hold", () => {
    let space = "A";
    const kind = new Latest();
    const first = kind.start(() => space);
    expect(first.current()).toBe(true);
    const second = kind.start(() => space);
    expect(first.current()).toBe(false);
    expect(second.current()).toBe(true);
    space = "B";
    expect(second.current()).toBe(false);
    space = "A";
    expect(second.current()).toBe(true);
    kind.drop();
    expect(second.current()).toBe(false);
  });

  it("sameAs follows its subjects only", () => {
    let draft = "/d/1";
    let login: object = { token: "a" };
    const t = sameAs(
      () => draft,
      () => login,
    );
    expect(t.current()).toBe(true);
    login = { token: "a" };
    expect(t.current()).toBe(false);
    draft = "/d/2";
    expect(sameAs(() => draft).current()).toBe(true);
  });
});

describe("whileOpen", () => {
  it("needs its first subject there at the start, and the same one at the answer", () => {
    let opening: object | null = null;
    const closed = whileOpen(() => opening);
    opening = {};
    // Begun with nothing open: not made current by a draft opened since.
    expect(closed.current()).toBe(false);
    const first = opening;
    const t = whileOpen(() => opening);
    expect(t.current()).toBe(true);
    opening = null;
    expect(t.current()).toBe(false);
    opening = {};
    expect(t.current()).toBe(false);
    opening = first;
    expect(t.current()).toBe(true);
  });
});

describe("once", () => {
  it("does not start again while the first call runs, and frees itself on failure", async () => {
    let release!: () => void;
    let calls = 0;
    const seen: boolean[] = [];
    const act = once(
      async (fail: boolean) => {
        calls++;
        await new Promise<void>((r) => (release = r));
        if (fail) throw new Error("no");
        return calls;
      },
      (b) => seen.push(b),
    );
    const a = act(true);
    expect(act.running()).toBe(true);
    expect(await act(false)).toBeUndefined();
    release();
    await expect(a).rejects.toThrow("no");
    expect(act.running()).toBe(false);
    const b = act(false);
    release();
    expect(await b).toBe(2);
    expect(seen).toEqual([true, false, true, false]);
  });
});
