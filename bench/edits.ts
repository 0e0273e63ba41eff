// Cue edits on a long subtitle draft, timed with the store commit (undo snapshot included).
//   npm run bench:edits
import type { Cue } from "../ui/model/types";
import { newDraft } from "../ui/model/draft";
import { store } from "../ui/model/store";
import { insertCue, setCueText, splitCue } from "../ui/edits/cues";

const CUES = 5000;
const RUNS = 400;

function longDraft(): void {
  const cues: Cue[] = [];
  for (let i = 0; i < CUES; i++) {
    cues.push({ id: `cue-${i}`, start: i * 2, end: i * 2 + 1.5, text: `第${i}条字幕，这一行有十几个字 line ${i}` });
  }
  store.load({ dir: "", draft: { ...newDraft("bench"), cues } });
}

const realCommit = store.commit.bind(store);

/** With `bare` the commit only applies the change: what the operation itself costs. */
function measure(name: string, op: (run: number) => void, bare = false): void {
  longDraft();
  store.commit = bare ? (_kind, mutate) => mutate(store.draft) : realCommit;
  const times: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const t0 = performance.now();
    op(run);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  const at = (q: number) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(3);
  console.log(`${(bare ? name + ", no commit" : name).padEnd(40)} median ${at(0.5)} ms   p95 ${at(0.95)} ms   (${store.draft.cues.length} cues after)`);
}

// Spread the targets over the whole list so early and late indexes both count.
const spread = (run: number) => (run * 7919) % CUES;

for (const bare of [false, true]) {
  measure("splitCue (by time)", (run) => {
    const i = spread(run);
    const c = store.draft.cues[i];
    splitCue(i, (c.start + c.end) / 2);
  }, bare);
  measure("insertCue (after a cue)", (run) => {
    insertCue(spread(run), 0);
  }, bare);
  measure("setCueText (a new cue each)", (run) => {
    setCueText(store.draft.cues[spread(run)].id, `改过的第${run}次`);
  }, bare);
}
measure("setCueText (typing in one)", (run) => {
  setCueText("cue-42", "改".repeat(1 + (run % 20)));
});
// The store's autosave timer would keep the process up; nothing is open to save.
process.exit(0);
