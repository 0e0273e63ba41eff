// The host under load: thousands of parallel calls all answered right while helper programs and
// threads stay bounded, and a large read or write kept off the main loop (its own I/O counters
// in /proc say so) while small commands go on beside it. Threads and children are sampled from
// /proc by scripts/procpeaks.mjs (started by the setup). How fast is for bench/hostload.sh; here
// only what must hold on any machine.
import { invoke, invokeBytes, writeFileBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";
import { announcePid, readPeaks, runLoad, seedLoad, type Peaks } from "./loadkit";

const cores = navigator.hardwareConcurrency;
let idle: Peaks | null = null;
const mib = (n: number) => `${(n / 2 ** 20).toFixed(1)} MiB`;

/**
 * Bytes the host's main thread, which runs its event loop, has read and written so far: counts
 * that a file read or written there changes by the file's size, however busy the machine.
 */
async function mainLoopIo(): Promise<{ read: number; written: number }> {
  const stat = await invoke<string>("read_text", { path: "/proc/self/stat" });
  const pid = Number.parseInt(stat, 10);
  const io = await invoke<string>("read_text", { path: `/proc/${pid}/task/${pid}/io` });
  const field = (name: string) => Number(new RegExp(`^${name}: (\\d+)$`, "m").exec(io)?.[1]);
  const out = { read: field("rchar"), written: field("wchar") };
  assert(Number.isFinite(out.read) && Number.isFinite(out.written), `no I/O counters for the main thread: ${io}`);
  return out;
}

// The peaks once the sampler has taken two more samples, so they cover everything done so far.
// readPeaks is asynchronous: a loop keeps the last value fresh for waitUntil's closure.
async function peaksAfterNow(): Promise<Peaks> {
  let latest: Peaks | null = null;
  let polling = true;
  const loop = (async () => {
    while (polling) {
      latest = await readPeaks(fixtureDir);
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  const first = (await readPeaks(fixtureDir))?.samples ?? 0;
  const ok = await waitUntil(() => latest !== null && latest.samples >= first + 2, 20_000);
  polling = false;
  await loop;
  assert(ok, "the sampler of the host's threads and children does not answer");
  return latest!;
}

check("the sampler watches the host", async () => {
  const pid = await announcePid(fixtureDir);
  idle = await peaksAfterNow();
  assertEq(idle.pid, pid, "sampled pid");
});

check("4,000 parallel reads, probes and listings, a trivial command every 100 ms: all right, children and threads bounded", async () => {
  await seedLoad(fixtureDir);
  const r = await runLoad(fixtureDir, joinPath(fixtureDir, "clip.mp4"), 4000, 10, 540_000);
  assertEq(r.wrong.slice(0, 5), [], "wrong answers");
  assert(r.trivialMs.length > 0, "no trivial command went out beside the load");
  const p = await peaksAfterNow();
  // The sampler saw the probes at all, else the bound below proves nothing.
  assert(p.ffprobe >= 1, `no ffprobe child seen in ${p.samples} samples`);
  // The bounded pools (2 × cores, cores, 32 and 4 threads) beside what the idle host had.
  const bound = (idle?.threads ?? 0) + 2 * Math.max(4, cores) + cores + 32 + 4;
  const over = [
    p.ffprobe > 2 * cores ? `${p.ffprobe} ffprobe children at once (cores ${cores})` : "",
    p.threads > bound ? `${p.threads} host threads at once (idle ${idle?.threads}, bound ${bound})` : "",
  ].filter(Boolean);
  assertEq(over, [], "over the bounds");
  console.log(`E2E INFO peaks: ${p.threads} threads (idle ${idle?.threads}), ${p.ffprobe} ffprobe children, cores ${cores}`);
  // What must hold is that every answer is right, however long a busy machine takes for 400
  // probes (two CI runs beside each other with every core busy: over 150 s); the deadline only
  // guards against a hang.
}, { deadlineMs: 600_000 });

check("a 300 MiB read_file is read off the main loop, its answer whole while trivial commands go on", async () => {
  const expected = await invoke("app_data_dir");
  const before = await mainLoopIo();
  let settled = false;
  const total = 300 << 20;
  const out = new Uint8Array(total);
  let got = 0;
  // Fetched here rather than through invokeBytes so the check sees the answer come in.
  const read = fetch("ipc://localhost/read_file", {
    method: "POST",
    body: JSON.stringify({ path: joinPath(fixtureDir, "big.bin") }),
    headers: { "Content-Type": "application/json" },
  }).then(async (res) => {
    assertEq(res.status, 200, "read_file status");
    const reader = res.body!.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      out.set(value, got);
      got += value.length;
    }
    settled = true;
    return out.buffer;
  });
  // Trivial commands as long as the read lasts; how much of the read comes in while one waits
  // depends on how fast the page takes it in (bench/hostload.sh measures the waits).
  let worst = 0;
  do {
    const had = got;
    assertEq(await invoke("app_data_dir"), expected, "app_data_dir");
    worst = Math.max(worst, got - had);
    await new Promise((r) => setTimeout(r, 20));
  } while (!settled);
  console.log(`E2E INFO at most ${mib(worst)} of the read came in during one trivial command`);
  const buf = await read;
  assertEq(buf.byteLength, total, "bytes read");
  const view = new DataView(buf);
  for (const k of [0, 1, 150, 299]) {
    assertEq(view.getUint32(k << 20, true), k, `index of MiB ${k}`);
    assertEq(view.getUint8((k << 20) + 1000), (1000 * 131) & 255, `byte 1000 of MiB ${k}`);
  }
  // WebKit reads the answer's socket on the main loop, so the answer passes through it once; a
  // read of the file there would add the file's whole size again.
  const mainRead = (await mainLoopIo()).read - before.read;
  assert(mainRead >= total, `the answer did not pass through the main loop (${mib(mainRead)}), so the bound below proves nothing`);
  assert(mainRead < total * 1.5, `the main loop read ${mib(mainRead)} for an answer of ${mib(total)}: the file was read there`);
}, { deadlineMs: 150_000 });

check("a 200 MiB write_file is written off the main loop while trivial commands go on", async () => {
  const bytes = new Uint8Array(200 << 20);
  for (let k = 0; k < 200; k++) bytes[k << 20] = k;
  const path = joinPath(fixtureDir, "written.bin");
  const expected = await invoke("api_base");
  const before = await mainLoopIo();
  const write = writeFileBytes(path, bytes);
  for (let i = 0; i < 3; i++) assertEq(await invoke("api_base"), expected, "api_base");
  assertEq(await write, null, "write answer");
  const mainWritten = (await mainLoopIo()).written - before.written;
  assert(mainWritten < bytes.length / 2, `the main loop wrote ${mib(mainWritten)}: the file was written there`);
  assertEq((await invoke("file_info", { path })).size, 200 << 20, "size written");
  const back = new Uint8Array(await invokeBytes("read_file", { path }));
  assertEq([back[0], back[100 << 20], back[199 << 20], back[5]], [0, 100, 199, 0], "bytes written");
}, { deadlineMs: 150_000 });

void run();
