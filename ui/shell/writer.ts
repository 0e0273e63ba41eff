// Whole draft.json texts go to the host from a worker. On the page's thread the call itself (the
// arguments encoded once more, the body handed to the engine) held it 3–8 ms for a draft of
// 5,000 cues: a keystroke's frame, or half of one. Given to the worker, the text is copied once.
import { commandUrl, HostError, invoke } from "./bridge";
import { workerFrom } from "./worker";

/** Longest wait for the worker's answer before the page sends the same text itself. */
const WRITER_MS = 10_000;

type Answer = { id: number; status: number; text: string } | { id: number; unreachable: string };

// Any failure before the host's answer is read comes back as `unreachable`: the page then sends
// the same text itself, which writes the same file again at worst.
export const WRITER_SOURCE = `onmessage = async (e) => {
  const { id, url, path, content } = e.data;
  let answer;
  try {
    const res = await fetch(url, { method: "POST", body: JSON.stringify({ path, content }), headers: { "Content-Type": "application/json" } });
    answer = { id, status: res.status, text: res.status === 200 ? "" : await res.text() };
  } catch (err) {
    answer = { id, unreachable: String(err) };
  }
  postMessage(answer);
};`;

let writer: Worker | null = null;
/** Set once the worker failed: the page writes on its own from then on. */
let writerBroken = false;
let writeSeq = 0;
const waiting = new Map<number, (answer: Answer | null) => void>();

function giveUp(): void {
  writerBroken = true;
  writer?.terminate();
  writer = null;
  for (const done of waiting.values()) done(null);
  waiting.clear();
}

function writerWorker(): Worker | null {
  if (writer || writerBroken) return writer;
  writer = workerFrom(WRITER_SOURCE);
  if (!writer) {
    writerBroken = true;
    return null;
  }
  writer.onmessage = (e: MessageEvent<Answer>) => {
    const done = waiting.get(e.data.id);
    waiting.delete(e.data.id);
    done?.(e.data);
  };
  writer.onerror = giveUp;
  return writer;
}

function viaWorker(path: string, content: string): Promise<Answer | null> {
  const worker = writerWorker();
  if (!worker) return Promise.resolve(null);
  const id = ++writeSeq;
  return new Promise((resolve) => {
    // A worker this slow is not asked again; the text goes the page's own way.
    const timer = setTimeout(giveUp, WRITER_MS);
    waiting.set(id, (answer) => {
      clearTimeout(timer);
      resolve(answer);
    });
    worker.postMessage({ id, url: commandUrl("write_text_atomic"), path, content });
  });
}

/**
 * `write_text_atomic` of a large text, sent from a worker where the engine allows; rejects with
 * the host's error text like `invoke`. Writes one after another keep their order as long as
 * each caller waits for the last (the store does).
 */
export async function writeTextAtomic(path: string, content: string): Promise<void> {
  const answer = await viaWorker(path, content);
  if (answer && "status" in answer) {
    if (answer.status === 200) return;
    throw new HostError(answer.text);
  }
  // No worker, or one that could not reach the host: the page's own call, now and from now on.
  if (answer) giveUp();
  await invoke("write_text_atomic", { path, content });
}

/** Forgets the worker and its failures (tests). */
export function resetWriter(): void {
  writer?.terminate();
  writer = null;
  writerBroken = false;
  waiting.clear();
}
