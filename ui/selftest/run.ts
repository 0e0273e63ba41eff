// Carries out one self-test suite: checks the configuration, resolves the output folder, runs the
// suite's work under a deadline, writes its report, and ends the process when asked. Whatever
// goes wrong on the way (a bad key, a missing file, a throw outside the steps, a report that
// cannot be written, a run that never ends) is recorded and makes the exit code 1.
import { invoke, writeFileBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { commonProblems, fileKeys, isAbsolutePath, wantsExit, type FileKey, type SelftestConfig } from "./config";
import { attempt, catchStrayErrors, errorMessage, StepList, withDeadline } from "./steps";

/** The host commands the suites use; tests hand in their own. */
export interface SelftestHost {
  writeText(path: string, content: string): Promise<unknown>;
  writeFile(path: string, bytes: Uint8Array<ArrayBuffer>): Promise<unknown>;
  appDataDir(): Promise<string>;
  makeDir(path: string): Promise<unknown>;
  fileInfo(path: string): Promise<{ exists: boolean; size: number; mtime_ms: number }>;
  exit(code: number): void;
}

export const hostCommands: SelftestHost = {
  writeText: (path, content) => invoke("write_text", { path, content }),
  writeFile: (path, bytes) => writeFileBytes(path, bytes),
  appDataDir: () => invoke<string>("app_data_dir"),
  makeDir: (path) => invoke("make_dir", { path }),
  fileInfo: (path) => invoke("file_info", { path }),
  // The process ends while the call is in flight: nothing is awaited.
  exit: (code) => void invoke("exit_app", { code }).catch((e) => console.error("exit_app:", e)),
};

/** Deadline of one host call that touches only local files. */
export const hostCallMs = 15_000;

/** What a suite sees while it runs. */
export interface RunContext {
  readonly cfg: SelftestConfig;
  readonly host: SelftestHost;
  /** The output folder, resolved. Empty when it could not be. */
  outDir: string;
  readonly steps: StepList;
  /** Set when the run's deadline passed: work still in flight must stop writing. */
  over: boolean;
  /** Configuration problems; the work does not run when there are any. */
  readonly problems: string[];
  /** The suite's report object, keys in the order the run adds them. */
  readonly report: Record<string, unknown>;
  path(name: string): string;
}

export interface SuiteDef {
  readonly name: string;
  /** Problems with the keys only this suite reads. */
  validate(cfg: SelftestConfig): string[];
  /** Input files this suite reads; each that is given must exist. */
  readonly reads: readonly FileKey[];
  /** Whether a relative `outDir` lies in the application data folder (made when missing). */
  readonly relativeOutDir: boolean;
  /** How long the whole run may take. */
  deadlineMs(cfg: SelftestConfig): number;
  body(ctx: RunContext): Promise<void>;
  /** Writes the report from what the context holds; called once, after problems or expiry too. */
  writeReport(ctx: RunContext): Promise<void>;
  /** Exit code when the report was written. */
  exitCode(ctx: RunContext): number;
  /** Called before each step of `ctx.steps` runs. */
  stepStarted?(ctx: RunContext, name: string): void | Promise<void>;
  /** Called with the time of each step that returned (`timingsMs`, `ms_<step>`). */
  stepTimed?(ctx: RunContext, name: string, ms: number): void;
}

export const reportMs = 30_000;

/** JSON as the reports write it: NaN as null, undefined keys left out; throws on a cycle. */
export function reportText(value: unknown, indent?: number): string {
  return JSON.stringify(value, null, indent);
}

export const timeStamp = (): string => new Date().toISOString();

async function resolveOutDir(def: SuiteDef, ctx: RunContext): Promise<string | null> {
  const dir = ctx.cfg.outDir;
  if (typeof dir !== "string" || dir === "") return null;
  const { host } = ctx;
  if (!isAbsolutePath(dir)) {
    if (!def.relativeOutDir) {
      ctx.problems.push(`outDir 应该是绝对路径: ${dir}`);
      return null;
    }
    const full = joinPath(await withDeadline(host.appDataDir(), hostCallMs, "app_data_dir"), dir);
    await withDeadline(host.makeDir(full), hostCallMs, "make_dir");
    return full;
  }
  if (def.relativeOutDir) {
    await withDeadline(host.makeDir(dir), hostCallMs, "make_dir");
    return dir;
  }
  const info = await withDeadline(host.fileInfo(dir), hostCallMs, "file_info");
  if (!info.exists) {
    ctx.problems.push(`outDir 不存在: ${dir}`);
    return null;
  }
  return dir;
}

async function missingFiles(def: SuiteDef, ctx: RunContext): Promise<void> {
  for (const key of fileKeys) {
    const p = ctx.cfg[key];
    if (!def.reads.includes(key) || typeof p !== "string") continue;
    const info = await withDeadline(ctx.host.fileInfo(p), hostCallMs, "file_info");
    if (!info.exists) ctx.problems.push(`${key} 文件不存在: ${p}`);
  }
}

/** Runs one suite to its end; answers the exit code (given to `exit_app` when asked). */
export async function driveSuite(def: SuiteDef, cfg: SelftestConfig, host: SelftestHost = hostCommands): Promise<number> {
  const steps = new StepList({
    onStart: (name) => def.stepStarted?.(ctx, name),
    onTime: (name, ms) => def.stepTimed?.(ctx, name, ms),
  });
  const ctx: RunContext = {
    cfg,
    host,
    outDir: "",
    steps,
    over: false,
    problems: [],
    report: {},
    path: (name) => joinPath(ctx.outDir, name),
  };
  ctx.problems.push(...commonProblems(cfg), ...def.validate(cfg));
  const ready = await attempt(
    async () => {
      ctx.outDir = (await resolveOutDir(def, ctx)) ?? "";
      if (!ctx.problems.length) await missingFiles(def, ctx);
    },
    4 * hostCallMs,
    "准备输出文件夹",
  );
  if (!ready.ok) ctx.problems.push(`输出文件夹不可用: ${errorMessage(ready.error)}`);

  if (ctx.problems.length) {
    for (const p of ctx.problems) console.error(`自检配置有误: ${p}`);
    steps.errors.push(...ctx.problems.map((p) => `配置: ${p}`));
  } else {
    const stop = catchStrayErrors((e) => steps.outside(e));
    const r = await attempt(() => def.body(ctx), def.deadlineMs(cfg), `自检 ${def.name}`);
    if (!r.ok) {
      ctx.over = true;
      steps.outside(r.error);
    }
    stop();
  }

  let code: number;
  const written = ctx.outDir ? await attempt(() => def.writeReport(ctx), reportMs, "写报告") : null;
  if (written?.ok) {
    code = def.exitCode(ctx);
  } else {
    code = 1;
    const why = written ? errorMessage(written.error) : "没有可用的输出文件夹";
    console.error(`自检报告没写成: ${why}`);
  }
  if (steps.failed) for (const e of steps.errors) console.error(`自检失败: ${e}`);
  if (wantsExit(cfg)) host.exit(code);
  return code;
}
