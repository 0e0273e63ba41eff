// Cost of one store commit on a large draft, snapshot included, and the memory held by a full
// undo stack.   npm run bench:store
import { newDraft } from "../ui/model/draft";
import { DraftStore } from "../ui/model/store";
import type { Draft } from "../ui/model/types";

const gc = (globalThis as { gc?: () => void }).gc;
if (!gc) throw new Error("run with node --expose-gc");

function bigDraft(): Draft {
  const d = newDraft("基准");
  const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";
  for (let i = 0; i < 20; i++) {
    d.materials.push({
      id: `m${i}`, kind: i % 2 ? "audio" : "video", name: `素材${i}.mp4`, path: `/home/user/视频/素材${i}.mp4`,
      size: 123456789, duration: 600, width: 1920, height: 1080, hasAudio: true,
    });
  }
  for (let i = 0; i < 100; i++) {
    const clip = { id: crypto.randomUUID(), materialId: `m${i % 20}`, start: i * 6, in: 1.5, duration: 6, volume: 1, muted: false };
    d.visual.push({ ...clip, scale: 1, x: 0, y: 0 });
    d.audio.push({ ...clip, id: crypto.randomUUID() });
  }
  for (let i = 0; i < 5000; i++) {
    const len = 12 + (i % 19);
    const text = words.slice(i % 10, i % 10 + len);
    d.cues.push({ id: crypto.randomUUID(), start: i * 2.4, end: i * 2.4 + 2.2, text });
  }
  return d;
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

const noWrite = async () => {};

// Commit cost: every commit has no key, so each one takes a snapshot.
const store = new DraftStore(noWrite);
store.load({ dir: "", draft: bigDraft() });
const snapshotChars = JSON.stringify(store.draft).length;
for (let i = 0; i < 200; i++) store.commit("edit", (d) => void (d.cues[i].text += "。"));
const times: number[] = [];
for (let i = 0; i < 2000; i++) {
  const cue = (i * 7919) % 5000;
  const t0 = performance.now();
  store.commit("edit", (d) => void (d.cues[cue].text = `改过的第${i}句`));
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);

// Memory of a full undo stack: heap after 300 snapshots minus heap with an empty one.
const mem = new DraftStore(noWrite);
mem.load({ dir: "", draft: bigDraft() });
gc();
const before = process.memoryUsage().heapUsed;
for (let i = 0; i < 300; i++) mem.commit("edit", (d) => void (d.cues[i].text = `第${i}次修改`));
gc();
const after = process.memoryUsage().heapUsed;

const mb = (n: number) => (n / 1e6).toFixed(1);
console.log(`draft: 5000 cues, 200 clips; snapshot ${snapshotChars} chars`);
console.log(
  `commit (cue text, snapshot included): median ${percentile(times, 0.5).toFixed(2)} ms, ` +
    `p95 ${percentile(times, 0.95).toFixed(2)} ms, max ${times[times.length - 1].toFixed(2)} ms over ${times.length}`,
);
console.log(
  `300 undo snapshots hold ${mb(after - before)} MB of heap (${mem.undoStack.length} entries; ` +
    `300 whole-draft texts would be ~${mb(300 * snapshotChars * 2)} MB as two-byte strings)`,
);
// The stores' autosave timers would keep the process a moment longer.
process.exit(0);
