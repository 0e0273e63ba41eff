// Memory of the web process while a 5,000-cue list is scrolled from top to bottom. The page
// asks bench/cuelist.sh for the process's resident size at marks: it logs "BENCH-MARK name" and
// waits for the script's answer in the file name.rss of the folder given as ?dir=.
import "../ui/style/main.css";
import { newDraft } from "../ui/model/draft";
import { store } from "../ui/model/store";
import { invoke } from "../ui/shell/bridge";
import { cueList } from "../ui/timeline/cuelist";

const CUES = 5000;
const dir = new URLSearchParams(location.search).get("dir") ?? "";
const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The script's figures at a mark: resident size now and the highest since the last mark, in kB. */
async function mark(name: string): Promise<{ rss: number; peak: number }> {
  console.log(`BENCH-MARK ${name}`);
  const deadline = performance.now() + 20000;
  while (performance.now() < deadline) {
    try {
      const [rss, peak] = (await invoke<string>("read_text", { path: `${dir}/${name}.rss` })).trim().split(" ").map(Number);
      if (rss > 0) return { rss, peak };
    } catch {
      // Not written yet.
    }
    await sleep(100);
  }
  throw new Error(`no answer for mark ${name}`);
}

const mb = (kb: number) => (kb / 1024).toFixed(1);

async function main(): Promise<void> {
  const scroller = document.createElement("div");
  scroller.style.cssText = "position:absolute;left:0;top:0;width:380px;height:500px;overflow:auto";
  const list = document.createElement("ol");
  list.id = "cue-list";
  scroller.append(list);
  document.body.append(scroller);
  const hooks = { getSelection: () => null, select: () => {}, status: () => {} };
  cueList.attach(list, hooks);
  const d = newDraft("基准");
  for (let i = 0; i < CUES; i++) {
    const n = 8 + (i % 19);
    d.cues.push({ id: `c${i}`, start: i * 3, end: i * 3 + 2.4, text: words.slice(i % 10, i % 10 + n) });
  }
  store.load({ dir: "/nowhere", draft: d });
  cueList.render();
  for (let i = 0; i < 30; i++) await frame();
  await sleep(1500);
  const start = await mark("start");
  const made = () => list.querySelectorAll("input").length;
  let most = made();
  const step = scroller.clientHeight / 2;
  for (let top = 0; top < scroller.scrollHeight - scroller.clientHeight; top += step) {
    scroller.scrollTop = top;
    await frame();
    most = Math.max(most, made());
  }
  scroller.scrollTop = scroller.scrollHeight;
  await frame();
  await sleep(3000);
  const end = await mark("end");
  console.log(
    `BENCH cue list of ${CUES} rows scrolled top to bottom: web process ${mb(start.rss)} MB before, ` +
      `${mb(end.rss)} MB after (${end.rss >= start.rss ? "+" : ""}${mb(end.rss - start.rss)} MB), ` +
      `peak ${mb(end.peak)} MB (+${mb(end.peak - start.rss)} MB); at most ${most} rows had their fields`,
  );
  await invoke("exit_app", { code: 0 });
}

void main().catch(async (e) => {
  console.log(`BENCH failed: ${e instanceof Error ? e.stack : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
