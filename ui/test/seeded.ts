// A seeded random source for property tests, so a failure can be replayed.

/** Mulberry32: answers a function giving integers in [0, n), or fractions in [0, 1) without n. */
export function seeded(seed: number): (n?: number) => number {
  let a = seed >>> 0;
  return (n?: number) => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    const f = ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    return n === undefined ? f : Math.floor(f * n);
  };
}
