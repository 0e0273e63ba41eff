/** A worker running `source` (a script of its own, with no imports), or null where the engine gives none. */
export function workerFrom(source: string): Worker | null {
  if (typeof Worker !== "function") return null;
  try {
    const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    try {
      return new Worker(url);
    } finally {
      URL.revokeObjectURL(url);
    }
  } catch {
    return null;
  }
}
