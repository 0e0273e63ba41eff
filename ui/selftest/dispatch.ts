// Which module runs which suite. Each suite's module is loaded only when a configuration chooses
// it. A suite whose module has not landed yet has no row: choosing it fails with a clear message
// instead of running something else.
import type { SelftestSuite } from "../shell/startup";
import { wantsExit, type SelftestConfig } from "./config";
import { hostCommands, type SelftestHost } from "./run";
import { errorMessage, withDeadline } from "./steps";

export type SuiteEntry = (cfg: SelftestConfig, host?: SelftestHost) => Promise<number>;

/**
 * The suites this build carries, each a module of its own that exports a SuiteDef and an entry
 * that calls `driveSuite` with it.
 */
export const suiteLoaders: Partial<Record<SelftestSuite, () => Promise<SuiteEntry>>> = {
  main: () => import("./main").then((m) => m.runSelftest),
  cloud: () => import("./cloud").then((m) => m.runCloudSelftest),
  frames: () => import("./frames").then((m) => m.runFrames),
  ui: () => import("./ui").then((m) => m.runUiSelftest),
};

const loadMs = 30_000;

function giveUp(message: string, exit: boolean, host: SelftestHost): number {
  console.error(message);
  if (exit) host.exit(1);
  return 1;
}

/** Runs the suite that start-up chose; answers its exit code. */
export async function dispatchSelftest(
  suite: SelftestSuite,
  cfg: Record<string, unknown>,
  loaders = suiteLoaders,
  host: SelftestHost = hostCommands,
): Promise<number> {
  const load = loaders[suite];
  if (!load) return giveUp(`这个版本没有自检套件 ${suite}`, wantsExit(cfg), host);
  let entry: SuiteEntry;
  try {
    entry = await withDeadline(load(), loadMs, `载入自检套件 ${suite}`);
  } catch (e) {
    return giveUp(`自检套件 ${suite} 载入失败: ${errorMessage(e)}`, wantsExit(cfg), host);
  }
  return entry(cfg as SelftestConfig, host);
}

/**
 * A configuration file that is not a JSON object names no suite and no `exit`. Only a test
 * runner sets the variable, so the process ends with a failure rather than wait for nobody.
 */
export function rejectConfig(message: string, host: SelftestHost = hostCommands): void {
  giveUp(`自检配置不是 JSON 对象: ${message}`, true, host);
}
