// The host under load: thousands of parallel calls all answered right while helper programs and
// threads stay bounded, and small commands answered while a large read or write is in flight.
// Threads and children are sampled from /proc by scripts/procpeaks.mjs (started by the setup).
// How fast is for bench/hostload.sh; here only what must hold on any machine.
import { invoke, invokeBytes, writeFileBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";
import { announcePid, readPeaks, runLoad, seedLoad, type Peaks } from "./loadkit";

const cores = navigator.hardwareConcurrency;
let idle: Peaks | null = null;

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
  const r = await runLoad(fixtureDir, joinPath(fixtureDir, "clip.mp4"), 4000, 10);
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
}, { deadlineMs: 150_000 });

check("a trivial command is answered while a 300 MiB read_file is in flight", async () => {
  const expected = await invoke("app_data_dir");
  // Fetched here rather than through invokeBytes so the check knows when the answer begins.
  let begun = false;
  let settled = false;
  const total = 300 << 20;
  const out = new Uint8Array(total);
  let got = 0;
  const read = fetch("ipc://localhost/read_file", {
    method: "POST",
    body: JSON.stringify({ path: joinPath(fixtureDir, "big.bin") }),
    headers: { "Content-Type": "application/json" },
  }).then(async (res) => {
    begun = true;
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
  // Sent right behind the read: the host reads the file on a worker, so the main loop answers
  // this before the read's answer can even begin.
  const answer = await invoke("app_data_dir");
  assert(!begun, "the read's answer had begun before the trivial command sent after it was answered");
  assertEq(answer, expected, "app_data_dir");
  // Then trivial commands as long as the read lasts; how much of the read comes in while one
  // waits depends on how fast the page takes it in (bench/hostload.sh measures the waits).
  let worst = 0;
  while (!settled) {
    const before = got;
    assertEq(await invoke("app_data_dir"), expected, "app_data_dir");
    worst = Math.max(worst, got - before);
    await new Promise((r) => setTimeout(r, 20));
  }
  console.log(`E2E INFO at most ${(worst / 2 ** 20).toFixed(1)} MiB of the read came in during one trivial command`);
  const buf = await read;
  assertEq(buf.byteLength, 300 << 20, "bytes read");
  const view = new DataView(buf);
  for (const k of [0, 1, 150, 299]) {
    assertEq(view.getUint32(k << 20, true), k, `index of MiB ${k}`);
    assertEq(view.getUint8((k << 20) + 1000), (1000 * 131) & 255, `byte 1000 of MiB ${k}`);
  }
}, { deadlineMs: 150_000 });

check("trivial commands are answered while a 200 MiB write_file is in flight", async () => {
  const bytes = new Uint8Array(200 << 20);
  for (let k = 0; k < 200; k++) bytes[k << 20] = k;
  const path = joinPath(fixtureDir, "written.bin");
  const expected = await invoke("api_base");
  let settled = false;
  const write = writeFileBytes(path, bytes).finally(() => {
    settled = true;
  });
  for (let i = 0; i < 3; i++) {
    const answer = await invoke("api_base");
    assert(!settled, `the write had already finished when trivial command ${i + 1} was answered`);
    assertEq(answer, expected, "api_base");
  }
  assertEq(await write, null, "write answer");
  assertEq((await invoke("file_info", { path })).size, 200 << 20, "size written");
  const back = new Uint8Array(await invokeBytes("read_file", { path }));
  assertEq([back[0], back[100 << 20], back[199 << 20], back[5]], [0, 100, 199, 0], "bytes written");
}, { deadlineMs: 150_000 });

void run();
