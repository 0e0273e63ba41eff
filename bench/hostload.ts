// The host under load (see README): one large read_file with a trivial command sent beside it,
// then 4,000 parallel file reads, probes and folder listings with a trivial command every
// 100 ms. Peaks of threads, children and memory come from scripts/procpeaks.mjs, started by
// bench/hostload.sh.
import { invoke, invokeBytes } from "../ui/shell/bridge";
import { joinPath } from "../ui/shell/platformLayer";
import { announcePid, quantile, readPeaks, runLoad, seedLoad, type Peaks } from "../ui/e2e/loadkit";

const params = new URLSearchParams(location.search);
const dir = params.get("dir") ?? "";
const calls = Number(params.get("calls") ?? 4000);
const log = (s: string) => console.log(`BENCH ${s}`);
const ms = (x: number) => `${x.toFixed(0)} ms`;
const mb = (kb: number) => `${(kb / 1024).toFixed(0)} MB`;

async function peaksNow(): Promise<Peaks> {
  // Two fresh samples after this point, so the peaks cover everything done so far.
  const first = (await readPeaks(dir))?.samples ?? 0;
  const deadline = performance.now() + 20_000;
  while (performance.now() < deadline) {
    const p = await readPeaks(dir);
    if (p && p.samples >= first + 2) return p;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error("the sampler of the host's threads and children does not answer");
}

async function main(): Promise<void> {
  await announcePid(dir);
  const idle = await peaksNow();
  log(`idle: ${idle.threads} threads, host ${mb(idle.hostRssKb)}, with web processes ${mb(idle.totalRssKb)}`);

  const big = joinPath(dir, "big.bin");
  const size = (await invoke("file_info", { path: big })).size;
  const start = performance.now();
  const during: number[] = [];
  const trace: string[] = [];
  let reading = true;
  const beside = (async () => {
    while (reading) {
      const t0 = performance.now();
      await invoke("app_data_dir");
      during.push(performance.now() - t0);
      trace.push(`${(t0 - start).toFixed(0)}+${(performance.now() - t0).toFixed(0)}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const t0 = start;
  let buf: ArrayBuffer | null = await invokeBytes("read_file", { path: big });
  const readMs = performance.now() - t0;
  reading = false;
  await beside;
  const got = buf.byteLength;
  buf = null;
  const afterRead = await peaksNow();
  log(`trivial commands beside the read (sent at + took, ms): ${trace.join(" ")}`);
  log(
    `read_file of ${(size / 2 ** 20).toFixed(0)} MiB: ${ms(readMs)} (${got === size ? "whole" : `WRONG ${got}`}); ` +
      `peak host ${mb(afterRead.hostRssKb)} (idle ${mb(idle.hostRssKb)}), with web processes ${mb(afterRead.totalRssKb)} (idle ${mb(idle.totalRssKb)}); ` +
      `trivial command beside it: ${during.length} answers, max ${ms(Math.max(...during))}, p50 ${ms(quantile(during, 0.5))}`,
  );

  await seedLoad(dir);
  const r = await runLoad(dir, joinPath(dir, "clip.mp4"), calls);
  const p = await peaksNow();
  log(
    `${r.calls} parallel calls in ${ms(r.loadMs)}, ${r.wrong.length} wrong${r.wrong.length ? ` (first: ${r.wrong[0]})` : ""}; ` +
      `trivial command (${r.trivialMs.length}): p50 ${ms(quantile(r.trivialMs, 0.5))}, p95 ${ms(quantile(r.trivialMs, 0.95))}, max ${ms(Math.max(...r.trivialMs))}; ` +
      `peak ${p.threads} threads, ${p.ffprobe} ffprobe children (cores ${navigator.hardwareConcurrency})`,
  );
  await invoke("exit_app", { code: 0 });
}

main().catch(async (e: unknown) => {
  log(`FAILED ${e instanceof Error ? e.message : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
