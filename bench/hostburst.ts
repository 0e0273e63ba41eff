// A trivial command during a burst of file commands (see README): CALLS (default 4,000) reads,
// probes, file looks, text reads and MD5s of small files, with `app_data_dir` sent right after
// the burst and then every 100 ms until it ends. Twice: every call sent at once ("at once", as
// the page sent its bulk work before), and the same calls through the page's bulk queues
// (ui/shell/bulk), as the page sends its bulk work now.
import { invoke, invokeBytes } from "../ui/shell/bridge";
import { fileWork, toolWork } from "../ui/shell/bulk";
import { joinPath } from "../ui/shell/platformLayer";
import { announcePid, quantile, seedLoad, smallFiles } from "../ui/e2e/loadkit";

const params = new URLSearchParams(location.search);
const dir = params.get("dir") ?? "";
const calls = Number(params.get("calls") ?? 4000);
const modes = (params.get("modes") ?? "once,bulk").split(",");
const log = (s: string) => console.log(`BENCH ${s}`);
const ms = (x: number) => `${x.toFixed(0)} ms`;

type Send = <T>(kind: "file" | "tool", call: () => Promise<T>) => Promise<T>;
const atOnce: Send = (_kind, call) => call();
const throughBulk: Send = (kind, call) => (kind === "file" ? fileWork : toolWork).run(call);

async function burst(mode: string, send: Send): Promise<void> {
  const clip = joinPath(dir, "clip.mp4");
  const text = joinPath(dir, "text.txt");
  const expectedDir = await invoke("app_data_dir");
  const t0 = performance.now();
  let wrong = 0;
  const all: Promise<unknown>[] = [];
  for (let i = 0; i < calls; i++) {
    const small = joinPath(dir, `small-${i % smallFiles}.bin`);
    const one = [
      () => send("file", () => invokeBytes("read_file", { path: small })),
      () => send("tool", () => invoke("probe", { path: clip })),
      () => send("file", () => invoke("file_info", { path: small })),
      () => send("file", () => invoke("read_text", { path: text })),
      () => send("tool", () => invoke("file_md5", { path: clip })),
    ][i % 5];
    all.push(one().catch(() => void wrong++));
  }
  const sent = performance.now() - t0;
  let done = false;
  const whole = Promise.all(all).then(() => (done = true));
  const took: number[] = [];
  const trace: string[] = [];
  while (!done) {
    const s = performance.now();
    const got = await invoke("app_data_dir");
    const e = performance.now();
    if (got !== expectedDir) wrong++;
    took.push(e - s);
    if (trace.length < 12) trace.push(`${ms(s - t0)}+${ms(e - s)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  await whole;
  log(
    `${mode}: ${calls} calls (sent in ${ms(sent)}) answered in ${ms(performance.now() - t0)}, ${wrong} wrong; ` +
      `app_data_dir (${took.length}): the first, sent with the burst, ${ms(took[0])}; p50 ${ms(quantile(took, 0.5))}, p95 ${ms(quantile(took, 0.95))}, max ${ms(Math.max(...took))}`,
  );
  log(`${mode}: first answers (sent at + took): ${trace.join(" ")}`);
}

async function main(): Promise<void> {
  await announcePid(dir);
  await seedLoad(dir);
  log(`cores ${navigator.hardwareConcurrency}; bulk queues: ${fileWork.limit} file calls, ${toolWork.limit} helper-program calls`);
  for (const mode of modes) await burst(mode, mode === "bulk" ? throughBulk : atOnce);
  await invoke("exit_app", { code: 0 });
}

main().catch(async (e: unknown) => {
  log(`FAILED ${e instanceof Error ? e.message : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
