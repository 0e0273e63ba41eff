// Stand-in for the platform layer's path joining until that module is shared; same contract.

const isWindows = typeof navigator !== "undefined" && /Windows/.test(navigator.userAgent);
const pathSep = isWindows ? "\\" : "/";

/** Strips trailing separators from the first part and joins every part with the platform's separator. */
export function joinPath(first: string, ...rest: string[]): string {
  return [first.replace(/[\\/]+$/, ""), ...rest].join(pathSep);
}
