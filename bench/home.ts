// The home page with 1,000 local drafts, each with a cover: reloadHome from its start until the
// rows are laid out and the next frame is painted, and one search keystroke until the rows are
// laid out again. Covers keep arriving after the paint; the time until the last one is shown is
// given as well.
import "../ui/style/main.css";
import markup from "../ui/index.html?raw";
import { initHome, reloadHome } from "../ui/home";
import { invoke, writeFileBytes } from "../ui/shell/bridge";
import { joinPath } from "../ui/shell/platformLayer";

const N = 1000;

function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))].toFixed(2);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${s[s.length - 1].toFixed(2)} ms (n=${s.length})`;
}

const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

async function coverPng(): Promise<Blob> {
  const c = document.createElement("canvas");
  c.width = 320;
  c.height = 180;
  const g = c.getContext("2d")!;
  g.fillStyle = "#2a7";
  g.fillRect(0, 0, 320, 180);
  g.fillStyle = "#fff";
  g.font = "40px sans-serif";
  g.fillText("封面", 100, 100);
  return new Promise((r) => c.toBlob((b) => r(b!), "image/png"));
}

async function seed(): Promise<void> {
  const root = await invoke<string>("drafts_root");
  const png = await (await coverPng()).arrayBuffer();
  const now = Date.now();
  const jobs: Promise<unknown>[] = [];
  for (let i = 0; i < N; i++) {
    const id = `bench-${String(i).padStart(4, "0")}`;
    const dir = joinPath(root, id);
    const draft = {
      schema: 1, id, name: `草稿 ${i}`, createdAt: now - i * 60_000, updatedAt: now - i * 60_000,
      cover: { source: "frame", time: 0 },
      cues: [{ id: "c", start: 0, end: 2, text: "字幕" }],
    };
    jobs.push(invoke("write_text_atomic", { path: joinPath(dir, "draft.json"), content: JSON.stringify(draft) })
      .then(() => writeFileBytes(joinPath(dir, "cover.png"), png)));
    if (jobs.length >= 32) await Promise.all(jobs.splice(0));
  }
  await Promise.all(jobs);
}

async function main(): Promise<void> {
  const doc = new DOMParser().parseFromString(markup, "text/html");
  const home = document.importNode(doc.getElementById("home")!, true);
  document.body.append(home);
  home.style.height = "100vh";
  await seed();
  initHome(async () => {});
  const rows = document.getElementById("draft-rows")!;

  const reloads: number[] = [];
  let coversAll = 0;
  for (let round = 0; round < 12; round++) {
    const t0 = performance.now();
    await reloadHome();
    void rows.offsetHeight;
    await frame();
    reloads.push(performance.now() - t0);
    if (round === 0) {
      // The first round: how long until every cover image has its picture.
      const imgs = [...rows.querySelectorAll("img")];
      while (imgs.some((i) => !i.complete || !i.src)) await new Promise((r) => setTimeout(r, 5));
      coversAll = performance.now() - t0;
    }
  }
  // Rows outside the view are spacers: the list is as tall as 1,000 rows.
  if (Math.abs(rows.offsetHeight - N * 57) > 2) throw new Error(`list height ${rows.offsetHeight}`);

  const search = document.getElementById("home-search") as HTMLInputElement;
  const keys: number[] = [];
  const js: number[] = [];
  const typed = ["草", "草稿", "草稿 ", "草稿 1", "草稿 12", "草稿 1", "草稿 ", "草稿", "草", ""];
  for (let round = 0; round < 10; round++) {
    for (const text of typed) {
      const t0 = performance.now();
      search.value = text;
      search.dispatchEvent(new Event("input", { bubbles: true }));
      const t1 = performance.now();
      void rows.offsetHeight;
      keys.push(performance.now() - t0);
      js.push(t1 - t0);
      await frame();
    }
  }
  console.log(`BENCH home reload (1,000 drafts) to laid out and painted: ${stats(reloads.slice(2))} (first ${reloads[0].toFixed(1)} ms)`);
  console.log(`BENCH home covers of the first reload all shown after ${coversAll.toFixed(1)} ms`);
  console.log(`BENCH home search keystroke to rows laid out: ${stats(keys)}`);
  console.log(`BENCH home search keystroke, script alone: ${stats(js)}`);
  await invoke("exit_app", { code: 0 });
}

main().catch(async (e) => {
  console.log(`BENCH home failed: ${e instanceof Error ? e.message : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
