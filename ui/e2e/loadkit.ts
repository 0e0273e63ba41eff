// The host under load, shared by the end-to-end check (ui/e2e/hostload.ts) and its benchmark
// (bench/hostload.ts): thousands of parallel file reads, probes and folder listings, with a
// trivial command every 100 ms beside them, and the peaks of the host's threads and children
// as scripts/procpeaks.mjs samples them from outside.
import { invoke, invokeBytes, writeFileBytes } from "../shell/bridge";
import type { DraftEntry } from "../shell/commands";
import { joinPath } from "../shell/platformLayer";

export type Peaks = {
  pid: number;
  samples: number;
  threads: number;
  ffprobe: number;
  ffmpeg: number;
  hostRssKb: number;
  totalRssKb: number;
  hostHwmKb: number;
};

export const smallFiles = 64;
const draftIds = ["load-a", "load-b", "load-c", "load-d", "load-e"];

/** Bytes of small file `i`, different for each file. */
export function smallBytes(i: number): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(1024 + i * 37);
  for (let k = 0; k < b.length; k++) b[k] = (Math.imul(k + 1, 2654435761) >>> 24) ^ i;
  return b;
}

export function sameBytes(a: ArrayBuffer, b: Uint8Array): boolean {
  const x = new Uint8Array(a);
  if (x.length !== b.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i] !== b[i]) return false;
  return true;
}

/** Tells the sampler which process to watch: the host's own pid, read from its /proc/self. */
export async function announcePid(dir: string): Promise<number> {
  const stat = await invoke<string>("read_text", { path: "/proc/self/stat" });
  const pid = Number.parseInt(stat, 10);
  await invoke("write_text", { path: joinPath(dir, "host.pid"), content: String(pid) });
  return pid;
}

export async function readPeaks(dir: string): Promise<Peaks | null> {
  try {
    return JSON.parse(await invoke<string>("read_text", { path: joinPath(dir, "peaks.json") })) as Peaks;
  } catch {
    // Not written yet: the sampler has not seen the pid.
    return null;
  }
}

/** Small files to read and drafts to list, made through the host. */
export async function seedLoad(dir: string): Promise<void> {
  const jobs: Promise<unknown>[] = [];
  for (let i = 0; i < smallFiles; i++) jobs.push(writeFileBytes(joinPath(dir, `small-${i}.bin`), smallBytes(i)));
  const root = await invoke("drafts_root");
  for (const id of draftIds) {
    const draft = { schema: 1, id, name: id, createdAt: 1, updatedAt: 1, cues: [] };
    jobs.push(invoke("write_text_atomic", { path: joinPath(joinPath(root, id), "draft.json"), content: JSON.stringify(draft) }));
  }
  await Promise.all(jobs);
}

export type LoadResult = {
  calls: number;
  wrong: string[];
  /** Round trips of the trivial command sent every 100 ms while the load ran, in ms. */
  trivialMs: number[];
  loadMs: number;
};

/**
 * Fires `n` calls at once and checks every answer: one in `probeEvery` a probe of `clip`, the
 * others read_file and list_drafts in turn.
 */
export async function runLoad(dir: string, clip: string, n: number, probeEvery = 3, deadlineMs = Infinity): Promise<LoadResult> {
  const wrong: string[] = [];
  const expectedDir = await invoke("app_data_dir");
  const trivialMs: number[] = [];
  let loading = true;
  const trivial = (async () => {
    while (loading) {
      const t0 = performance.now();
      const next = new Promise((r) => setTimeout(r, 100));
      const got = await invoke("app_data_dir");
      trivialMs.push(performance.now() - t0);
      if (got !== expectedDir) wrong.push(`app_data_dir answered ${JSON.stringify(got)}`);
      await next;
    }
  })();
  const t0 = performance.now();
  const calls: Promise<void>[] = [];
  // Calls not answered yet, by command: a deadline missed says which ones the host still owes.
  const owed = [0, 0, 0];
  for (let i = 0; i < n; i++) {
    const kind = i % probeEvery === 0 ? 1 : i % 2 === 0 ? 0 : 2;
    owed[kind]++;
    const one = async () => {
      if (kind === 0) {
        const k = i % smallFiles;
        const got = await invokeBytes("read_file", { path: joinPath(dir, `small-${k}.bin`) });
        if (!sameBytes(got, smallBytes(k))) wrong.push(`read_file small-${k}: other bytes`);
      } else if (kind === 1) {
        const probe = JSON.parse(await invoke<string>("probe", { path: clip })) as {
          streams?: { codec_type?: string }[];
          format?: { duration?: string };
        };
        const types = (probe.streams ?? []).map((s) => s.codec_type).sort();
        const duration = Number(probe.format?.duration);
        if (types.join() !== "audio,video" || !(Math.abs(duration - 2) < 0.1))
          wrong.push(`probe: ${types.join()} ${duration}`);
      } else {
        const drafts = (await invoke("list_drafts")) as DraftEntry[];
        const ids = drafts.map((d) => d.dir.split("/").pop()).sort();
        if (ids.join() !== draftIds.join()) wrong.push(`list_drafts: ${ids.join()}`);
      }
    };
    calls.push(
      one()
        .catch((e: unknown) => void wrong.push(`call ${i}: ${e instanceof Error ? e.message : String(e)}`))
        .finally(() => owed[kind]--),
    );
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<"late">((r) => (timer = setTimeout(() => r("late"), Math.min(deadlineMs, 2 ** 31 - 1))));
  const ended = await Promise.race([Promise.all(calls), late]);
  clearTimeout(timer);
  const loadMs = performance.now() - t0;
  loading = false;
  if (ended === "late") {
    throw new Error(
      `after ${Math.round(loadMs / 1000)} s the host still owes read_file ${owed[0]}, probe ${owed[1]}, list_drafts ${owed[2]} of ${n} calls; trivial commands answered ${trivialMs.length}`,
    );
  }
  await trivial;
  return { calls: n, wrong, trivialMs, loadMs };
}

export function quantile(xs: number[], q: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.floor(q * s.length))];
}
