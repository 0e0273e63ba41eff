// The editor's ways in for files, in the real engine on the program's own markup:
//  - importing an SRT file of 20,000 cues into a draft without cues (so no question is asked),
//    from the call until the cues are listed, the timeline drawn and a cue's field takes a key;
//  - the materials panel with 500 materials: the first render (a few tiles, the rest on the
//    frames after) and until every tile is in, and a rename until every view
//    shows it (tiles of untouched materials and their pictures are kept);
//  - importing 50 pictures at once: the longest gap between animation frames while it runs,
//    and the progress texts shown.
import { afterFrame, breakdown, clearTimings, frame, mountEditorPage, partsBetween, partTotals, stats, timeCalls, timePart, untilShown } from "./editorpage";
import { newDraft } from "../ui/model/draft";
import { store } from "../ui/model/store";
import type { Draft } from "../ui/model/types";
import { closeEditor, openEditor, switchTab } from "../ui/editor/editor";
import { importFiles, materialsPanel } from "../ui/editor/materials";
import { importSrtFile } from "../ui/editor/subtitles";
import { invoke, writeFileBytes } from "../ui/shell/bridge";
import { joinPath } from "../ui/shell/platformLayer";
import { cueList } from "../ui/timeline/cuelist";
import { timeline } from "../ui/timeline/timeline";

function srtOf(n: number): string {
  const t = (s: number) => {
    const ms = Math.round(s * 1000);
    const p = (v: number, w = 2) => String(v).padStart(w, "0");
    return `${p(Math.floor(ms / 3600000))}:${p(Math.floor(ms / 60000) % 60)}:${p(Math.floor(ms / 1000) % 60)},${p(ms % 1000, 3)}`;
  };
  const words = "今天我们来聊一聊字幕校对的流程以及常见的问题和处理办法";
  const parts: string[] = [];
  for (let i = 0; i < n; i++) parts.push(`${i + 1}\n${t(i * 2)} --> ${t(i * 2 + 1.6)}\n${words.slice(i % 10, (i % 10) + 8 + (i % 13))}\n`);
  return parts.join("\n");
}

function materialsDraft(n: number): Draft {
  const d = newDraft("素材");
  for (let i = 0; i < n; i++) {
    const kind = (["audio", "video", "image"] as const)[i % 3];
    d.materials.push({ id: `m${i}`, kind, name: `素材${i}`, path: `/nowhere/m${i}`, size: 1000 * i, duration: kind === "image" ? 0 : 60 });
  }
  return d;
}

async function pngFile(path: string, hue: number): Promise<void> {
  const c = document.createElement("canvas");
  c.width = 64;
  c.height = 36;
  const ctx = c.getContext("2d")!;
  ctx.fillStyle = `hsl(${hue}, 70%, 50%)`;
  ctx.fillRect(0, 0, 64, 36);
  const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), "image/png"));
  await writeFileBytes(path, new Uint8Array(await blob.arrayBuffer()));
}

async function main(): Promise<void> {
  mountEditorPage();
  const dir = await invoke<string>("make_temp_dir");
  const srt = joinPath(dir, "big.srt");
  await invoke("write_text", { path: srt, content: srtOf(20000) });

  // BENCH_QUERY=pictures measures the 50 pictures alone.
  if (!location.search.includes("pictures")) {
    // 20,000 cues.
    const imports: number[] = [];
    for (let i = 0; i < 6; i++) {
      await openEditor({ dir, draft: newDraft("字幕"), mtime: Date.now() }, () => {});
      await afterFrame();
      const t0 = performance.now();
      await untilShown(
        () => importSrtFile(srt),
        () => (store.draft.cues.length === 20000 ? null : `cues: ${store.draft.cues.length}`),
      );
      // The user's next click into a cue's field finds it there.
      cueList.focusCue(store.draft.cues[0].id, 0, false);
      if (!(document.activeElement instanceof HTMLInputElement)) throw new Error("no cue field took the focus");
      const t1 = performance.now();
      if (i >= 1) imports.push(t1 - t0);
      (document.activeElement as HTMLElement).blur();
      await closeEditor();
    }
    console.log(`BENCH import an SRT of 20,000 cues until listed, drawn and editable: ${stats(imports)}`);

    // 500 tiles.
    await openEditor({ dir, draft: materialsDraft(500), mtime: Date.now() }, () => {});
    switchTab("materials");
    await materialsPanel.check();
    const root = document.getElementById("materials")!;
    const first: number[] = [];
    const whole: number[] = [];
    const again: number[] = [];
    clearTimings();
    for (let i = 0; i < 12; i++) {
      root.replaceChildren();
      (materialsPanel as unknown as { tiles: Map<string, unknown> }).tiles.clear();
      const t0 = performance.now();
      materialsPanel.render();
      void root.getBoundingClientRect().height;
      const t1 = performance.now();
      // The rest of the tiles come a few a frame.
      await materialsPanel.tilesMade();
      void root.getBoundingClientRect().height;
      if (root.children.length !== 500) throw new Error(`${root.children.length} tiles of 500`);
      if (i >= 2) {
        first.push(t1 - t0);
        whole.push(performance.now() - t0);
      }
      // A rename reaches the tiles with every view's update, on the next frame.
      await afterFrame();
      const name = `${store.draft.materials[i].name}改`;
      const shown = await untilShown(
        () => store.commit("structure", (d) => void (d.materials[i].name = name)),
        () => (root.textContent?.includes(name) ? null : `no tile shows "${name}"`),
      );
      if (i >= 2) again.push(shown.all);
    }
    console.log(`BENCH render 500 tiles from nothing: the first call with layout ${stats(first)}; until all 500 are in the list ${stats(whole)}`);
    console.log(`BENCH rename one of 500 materials until every view shows it: ${stats(again)}`);
    breakdown("rename", 12);
    await closeEditor();
  }

  // 50 pictures at once.
  const paths: string[] = [];
  for (let i = 0; i < 50; i++) {
    const p = joinPath(dir, `pic${i}.png`);
    await pngFile(p, i * 7);
    paths.push(p);
  }
  await openEditor({ dir, draft: newDraft("导入"), mtime: Date.now() }, () => {});
  switchTab("materials");
  await frame();
  const status = document.getElementById("ed-status")!;
  const seen = new Set<string>();
  const watcher = new MutationObserver(() => seen.add(status.textContent ?? ""));
  watcher.observe(status, { childList: true, characterData: true, subtree: true });
  let running = true;
  let worst = 0;
  const slow: string[] = [];
  // The end of the import (placements, the cover, the fit) apart from the reading before it:
  // each frame's gap and the page's own timed work in it.
  let ended = false;
  const end: { gap: number; work: number }[] = [];
  // A long frame names the parts that ran in it (ms).
  timeCalls([
    ["store.commit", store, "commit"],
    ["materialsPanel.render", materialsPanel, "render"],
    ["timeline.zoomToFit", timeline, "zoomToFit"],
    // The timeline's pictures start loading in turns of their own, between frames.
    ["timeline pictures", timeline.waves, "startLoads"],
  ]);
  const gaps = (async () => {
    let last = performance.now();
    let lastParts = partTotals();
    while (running) {
      await frame();
      // The frame's layout, done here rather than after the callbacks, so that it is named.
      timePart("layout", () => void document.body.getBoundingClientRect());
      const now = performance.now();
      const totals = partTotals();
      if (now - last > 50) slow.push(`${(now - last).toFixed(0)} ms at "${status.textContent}" (${partsBetween(lastParts, totals) || "none of the timed parts"})`);
      ended ||= (status.textContent ?? "").startsWith("导入了");
      // BENCH_QUERY=pictures,frames names the parts of every frame of the end.
      if (ended && location.search.includes("frames")) console.log(`BENCH     frame ${(now - last).toFixed(0)} ms: ${partsBetween(lastParts, totals) || "-"}`);
      if (ended) {
        let work = 0;
        for (const [k, v] of totals) work += v - (lastParts.get(k) ?? 0);
        end.push({ gap: now - last, work });
      }
      worst = Math.max(worst, now - last);
      last = now;
      lastParts = totals;
    }
  })();
  // The same watch for five seconds of doing nothing (about as long as the import): what frames
  // cost on this machine anyway.
  let idleWorst = 0;
  {
    const end = performance.now() + 5000;
    let last = performance.now();
    while (performance.now() < end) {
      await frame();
      const now = performance.now();
      idleWorst = Math.max(idleWorst, now - last);
      last = now;
    }
  }
  console.log(`BENCH   idle page: longest frame gap ${idleWorst.toFixed(1)} ms over 5 s`);
  worst = 0;
  slow.length = 0;
  ended = false;
  end.length = 0;
  const t0 = performance.now();
  await importFiles(paths);
  const t1 = performance.now();
  // What the import left to draw (the timeline fitted to the new clips, the cover) is its own too.
  await new Promise((r) => setTimeout(r, 500));
  running = false;
  await gaps;
  watcher.disconnect();
  const progress = [...seen].filter((s) => /\d+\/50$/.test(s));
  console.log(
    `BENCH import 50 pictures: ${(t1 - t0).toFixed(0)} ms in all, longest frame gap ${worst.toFixed(1)} ms; ` +
      `${progress.length} progress texts (first "${progress[0]}", last "${progress.at(-1)}"), then "${status.textContent}"; ` +
      `${store.draft.materials.length} materials, ${store.draft.visual.length} clips`,
  );
  const endGaps = end.map((f) => f.gap);
  console.log(
    `BENCH   of which the end (from "${status.textContent}" on, 0.5 s after the call returned included): ${end.length} frames, ` +
      `longest gap ${Math.max(...endGaps).toFixed(1)} ms, ${endGaps.filter((g) => g > 50).length} over 50 ms; ` +
      `the page's timed work in one frame at most ${Math.max(...end.map((f) => f.work)).toFixed(1)} ms`,
  );
  console.log(`BENCH   frames over 50 ms during the import: ${slow.length}; the five longest ${slow.sort((a, b) => parseFloat(b) - parseFloat(a)).slice(0, 5).join("; ") || "none"}`);
  await closeEditor();
  await invoke("remove_temp_dir", { path: dir });
  await invoke("exit_app", { code: 0 });
}

void main().catch(async (e) => {
  console.log(`BENCH failed: ${e instanceof Error ? `${e.message} ${e.stack}` : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
