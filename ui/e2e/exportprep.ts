// The preparation of an export of many files, on the editor page against the real host: a draft
// made before the import kept where each picture starts has every file probed, a few at a time,
// the bar moving as they answer; 取消导出 while probes are out ends the run without waiting for
// them, starts no further probe and leaves nothing (no output folder, no temporary folder). The
// probes are held at the page's edge, a stop point, so the check races nothing; how fast the run
// ends is for bench/manyexport.sh. A draft that knows its files asks ffprobe nothing before
// encoding.
import { newDraft } from "../model/draft";
import type { Draft } from "../model/types";
import { exportState, openExportDialog } from "../export/dialog";
import { isExporting } from "../export/run";
import { toolWork } from "../shell/bulk";
import { invoke } from "../shell/bridge";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";
import { openInEditor } from "./editorkit";
import { store } from "../model/store";
import { openEditor } from "../editor/editor";
import { throughHostCalls, type HostCall } from "./hostcalls";

const FILES = 80;
const el = (id: string) => document.getElementById(id) as HTMLElement;
/** The folder each run makes for its outputs: the export's folder joined with the draft's name. */
const outOf = (name: string) => `${fixtureDir}/${name}`;

// The page's calls on their way to the host; `hold` may keep one back until it is released.
const calls: HostCall[] = [];
let hold: (c: HostCall) => Promise<void> | void = () => {};
throughHostCalls(async (c, send) => {
  calls.push(c);
  await hold(c);
  return send();
});
const isSourceProbe = (c: HostCall) => c.name === "probe" && /\/file-\d+\.mp4$/.test(String(c.args.path));
const sourceProbes = () => calls.filter(isSourceProbe).length;
const exists = async (path: string) => (await invoke<{ exists: boolean }>("file_info", { path })).exists;

function manyFiles(name: string, known: boolean): Draft {
  const d = newDraft(name);
  for (let n = 0; n < FILES; n++) {
    const m = { id: `m${n}`, kind: "video" as const, name: `file-${n}.mp4`, path: `${fixtureDir}/file-${n}.mp4`, size: 1, duration: 0.5, width: 320, height: 180, hasAudio: true };
    d.materials.push(known ? { ...m, pictureStart: 0 } : m);
    d.visual.push({ id: `c${n}`, materialId: `m${n}`, start: n * 0.5, in: 0, duration: 0.5, volume: 1, muted: false, scale: 1, x: 0, y: 0 });
  }
  d.cues = [{ id: "q1", start: 1, end: 3, text: "很多个文件" }];
  d.export = { ...d.export, video: true, res: 480, audio: false, subtitles: false, lastDir: fixtureDir };
  return d;
}

async function start(): Promise<void> {
  await openExportDialog();
  assertEq((el("ex-dir") as HTMLInputElement).value, fixtureDir, "folder");
  el("ex-go").click();
  assert(await waitUntil(() => exportState.running, 20_000), "the run starts");
}

const barWidth = () => parseFloat(el("ex-bar").style.width) || 0;

check("the editor opens a draft of 80 files made before their picture starts were kept", () =>
  openInEditor(`${fixtureDir}/d1`, manyFiles("旧草稿", false)),
);

check("its preparation probes the files a few at a time and the bar moves; 取消导出 with probes out ends it at once and leaves nothing", async () => {
  const held: Array<() => void> = [];
  // From the 20th probe on, each is held: the run waits with as many out as it may send.
  hold = (c) => {
    if (!isSourceProbe(c) || sourceProbes() < 20) return;
    return new Promise<void>((r) => held.push(r));
  };
  const seen = new Set<string>();
  const watch = window.setInterval(() => seen.add(el("ex-bar").style.width), 5);
  try {
    await start();
    assert(await waitUntil(() => held.length === toolWork.limit, 60_000), `probes held: ${held.length}`);
    assertEq(el("ex-pct").textContent, "准备中…", "the run's text");
    assert(barWidth() > 0, `the bar at the stop point: ${el("ex-bar").style.width}`);
    assert(seen.size >= 5, `the bar took only ${seen.size} widths while 19 probes answered: ${[...seen].join(" ")}`);
    const asked = sourceProbes();
    assertEq(asked, 19 + toolWork.limit, "probes sent");
    const t0 = performance.now();
    el("ex-cancel").click();
    // Ended with every held probe still out: the run did not wait for them.
    assert(await waitUntil(() => !isExporting(), 20_000), "the run ends after 取消导出");
    const ms = performance.now() - t0;
    assertEq(held.length, toolWork.limit, "probes still held when the run ended");
    assertEq(exportState.mode, "form", "back in the form");
    console.log(`E2E INFO from 取消导出 to the run's end ${ms.toFixed(0)} ms, with ${held.length} probes out`);
    for (const go of held.splice(0)) go();
    // Whatever was queued behind them does not go out now.
    await new Promise((r) => setTimeout(r, 300));
    assertEq(sourceProbes(), asked, "probes sent after the cancel");
    assertEq(calls.filter((c) => c.name === "run_ffmpeg").length, 0, "ffmpeg runs");
    assertEq(await exists(outOf("旧草稿")), false, "the output folder the run made");
    const temp = calls.find((c) => c.name === "remove_temp_dir");
    assert(temp, "the temporary folder was never removed");
    assertEq(await exists(String(temp.args.path)), false, "the temporary folder");
  } finally {
    clearInterval(watch);
    hold = () => {};
    for (const go of held.splice(0)) go();
  }
});

check("a draft that knows where each picture starts asks ffprobe nothing before it encodes", async () => {
  const dir = `${fixtureDir}/d2`;
  const draft = manyFiles("新草稿", true);
  await invoke("make_dir", { path: dir });
  await invoke("write_text_atomic", { path: `${dir}/draft.json`, content: JSON.stringify(draft) });
  await openEditor({ dir, draft, mtime: Date.now() }, () => {});
  assertEq(store.draft.materials[0].pictureStart, 0, "the draft's reading");
  calls.length = 0;
  let release = () => {};
  let reached = false;
  // Held at the last call before ffmpeg: the encoder names.
  hold = (c) => {
    if (c.name !== "encoders" || reached) return;
    reached = true;
    return new Promise<void>((r) => (release = r));
  };
  try {
    await start();
    assert(await waitUntil(() => reached, 60_000), "the run reached the encoders");
    assertEq(sourceProbes(), 0, "probes of the sources");
    el("ex-cancel").click();
    release();
    assert(await waitUntil(() => !isExporting(), 20_000), "the run ends after 取消导出");
    assertEq(calls.filter((c) => c.name === "run_ffmpeg").length, 0, "ffmpeg runs");
    assertEq(await exists(outOf("新草稿")), false, "the output folder the run made");
  } finally {
    hold = () => {};
    release();
  }
});

void run();
