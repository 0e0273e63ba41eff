// The self-test configuration: the JSON object in the file that VUZOZ_SELFTEST names. A wrong
// type is caught here, before any suite runs, so a bad file ends with a clear message instead of
// a run that fails somewhere deep inside (or never ends).

export interface FramesItem {
  name: string;
  text: string;
  style: Record<string, unknown>;
  tuning?: Record<string, number>;
}

export interface SelftestConfig {
  outDir?: string;
  exit?: boolean;
  cloud?: true | { space?: string };
  frames?: { width: number; height: number; items: FramesItem[] };
  ui?: Array<Record<string, unknown>>;
  image?: string;
  audio?: string;
  srt?: string;
  video?: string;
  title?: string;
  previewAt?: number;
  exportSeconds?: number;
  holdMs?: number;
  keepDraft?: boolean;
  [key: string]: unknown;
}

type Kind = "text" | "boolean" | "number" | "list" | "object" | "cloud";

const keyKinds: Record<string, Kind> = {
  outDir: "text",
  exit: "boolean",
  cloud: "cloud",
  frames: "object",
  ui: "list",
  image: "text",
  audio: "text",
  srt: "text",
  video: "text",
  title: "text",
  previewAt: "number",
  exportSeconds: "number",
  holdMs: "number",
  keepDraft: "boolean",
};

/** The keys that name input files; a suite lists the ones it reads. */
export const fileKeys = ["image", "audio", "srt", "video"] as const;
export type FileKey = (typeof fileKeys)[number];

const kindNames: Record<Kind, string> = {
  text: "文本",
  boolean: "true 或 false",
  number: "数字",
  list: "数组",
  object: "对象",
  cloud: "true 或 {space}",
};

export const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

function fits(kind: Kind, v: unknown): boolean {
  switch (kind) {
    case "text":
      return typeof v === "string";
    case "boolean":
      return typeof v === "boolean";
    case "number":
      return typeof v === "number" && Number.isFinite(v);
    case "list":
      return Array.isArray(v);
    case "object":
      return isObject(v);
    case "cloud":
      // false, 0, "" and null do not select the cloud suite; they are fine as "off".
      return !v || v === true || (isObject(v) && (v.space === undefined || typeof v.space === "string"));
  }
}

export function shown(v: unknown): string {
  try {
    const s = JSON.stringify(v) ?? String(v);
    return s.length > 60 ? s.slice(0, 57) + "…" : s;
  } catch {
    return String(v);
  }
}

/** Keys the program does not read: most likely a misspelt key, whose setting would be lost. */
export function unknownKeys(cfg: Record<string, unknown>): string[] {
  return Object.keys(cfg).filter((k) => !Object.hasOwn(keyKinds, k));
}

/**
 * Problems with the keys every suite shares: no unknown key; each known key that is present
 * (null counts as absent) must have its type; `outDir` must be given.
 */
export function commonProblems(cfg: Record<string, unknown>): string[] {
  const out: string[] = unknownKeys(cfg).map((k) => `配置项 ${k} 不认识（拼错了？）`);
  for (const [key, kind] of Object.entries(keyKinds)) {
    const v = cfg[key];
    if (v === undefined || v === null) continue;
    if (key === "frames" || key === "ui") {
      // A falsy value only leaves the suite unselected.
      if (!v) continue;
    }
    if (!fits(kind, v)) out.push(`配置项 ${key} 应该是${kindNames[kind]}，现在是 ${shown(v)}`);
  }
  if (cfg.outDir === undefined || cfg.outDir === null || cfg.outDir === "") out.push("配置缺少 outDir（输出文件夹）");
  return out;
}

/**
 * Whether the run ends the process. A wrongly typed `exit` asks for something, we cannot tell
 * what: ending with a failure is the answer that never leaves a runner waiting.
 */
export function wantsExit(cfg: Record<string, unknown>): boolean {
  return cfg.exit === true || (cfg.exit !== undefined && cfg.exit !== null && typeof cfg.exit !== "boolean");
}

/** A path that starts with a slash or backslash, or with a drive letter and a colon. */
export function isAbsolutePath(p: string): boolean {
  return /^[/\\]/.test(p) || /^[A-Za-z]:/.test(p);
}

/** A file name stem that stays inside the output folder. */
export function isPlainName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name) && !/^[A-Za-z]:/.test(name);
}
