// The export of a draft of many files (see README): from the click on 导出 until the bar first
// moves and until the first ffmpeg starts (the run is then cancelled), for a draft whose materials
// know where their pictures start (made by this import) and one made before (its files probed);
// then 取消导出 pressed once PROBED probes have answered, until the run has ended. The editor page
// as the program wires it, the files of bench/.media/many.
import { mountEditorPage } from "./editorpage";
import { newDraft } from "../ui/model/draft";
import type { Draft } from "../ui/model/types";
import { openEditor } from "../ui/editor/editor";
import { ensureSubtitleFont } from "../ui/playback/fonts";
import { invoke } from "../ui/shell/bridge";
import { exportState, openExportDialog } from "../ui/export/dialog";
import { isExporting } from "../ui/export/run";
import { throughHostCalls } from "../ui/e2e/hostcalls";

const log = (s: string) => console.log(`BENCH ${s}`);
const params = new URLSearchParams(location.search);
const media = params.get("media") ?? "";
const files = Number(params.get("files") ?? 200);
const rounds = Number(params.get("rounds") ?? 3);
const probed = Number(params.get("probed") ?? 50);
const el = (id: string) => document.getElementById(id) as HTMLElement;

// The page's calls on their way to the host: when the first ffmpeg and each source's probe go out.
let onCall: (name: string, args: Record<string, unknown>) => void = () => {};
let probesAnswered = 0;
throughHostCalls(async ({ name, args }, send) => {
  onCall(name, args);
  const r = await send();
  if (name === "probe" && String(args.path).startsWith(media)) probesAnswered++;
  return r;
});

async function until(what: string, ok: () => boolean, ms: number): Promise<void> {
  const end = performance.now() + ms;
  while (!ok()) {
    if (performance.now() > end) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

function manyFiles(known: boolean, out: string): Draft {
  const d = newDraft(known ? "新" : "旧");
  for (let n = 0; n < files; n++) {
    const name = `clip-${String(n).padStart(3, "0")}.mp4`;
    const m = { id: `m${n}`, kind: "video" as const, name, path: `${media}/${name}`, size: 1, duration: 0.5, width: 640, height: 360, hasAudio: true };
    d.materials.push(known ? { ...m, pictureStart: 0 } : m);
    d.visual.push({ id: `c${n}`, materialId: `m${n}`, start: n * 0.5, in: 0, duration: 0.5, volume: 1, muted: false, scale: 1, x: 0, y: 0 });
  }
  d.export = { ...d.export, video: true, audio: false, subtitles: false, res: 720, lastDir: out };
  return d;
}

async function open(known: boolean): Promise<void> {
  const out = await invoke<string>("make_temp_dir");
  const dir = await invoke<string>("make_temp_dir");
  const draft = manyFiles(known, out);
  await invoke("write_text_atomic", { path: `${dir}/draft.json`, content: JSON.stringify(draft) });
  await openEditor({ dir, draft, mtime: Date.now() }, () => {});
  await openExportDialog();
}

/** Clicks 导出; ms until the bar first moves and until the first ffmpeg goes out; then cancels. */
async function toFirstRun(): Promise<{ moved: number; ffmpeg: number }> {
  let ffmpegAt = 0;
  onCall = (name) => {
    if (name === "run_ffmpeg" && !ffmpegAt) ffmpegAt = performance.now();
  };
  const width0 = el("ex-bar").style.width;
  let movedAt = 0;
  const t0 = performance.now();
  el("ex-go").click();
  await until("the bar's first move", () => {
    if (!movedAt && el("ex-bar").style.width !== width0 && parseFloat(el("ex-bar").style.width) > 0) movedAt = performance.now();
    return ffmpegAt > 0;
  }, 300_000);
  el("ex-cancel").click();
  await until("the run's end", () => !isExporting(), 120_000);
  onCall = () => {};
  return { moved: (movedAt || ffmpegAt) - t0, ffmpeg: ffmpegAt - t0 };
}

/** Clicks 导出, and 取消导出 once `probed` probes have answered; ms until the run has ended. */
async function cancelDuringProbes(): Promise<number> {
  probesAnswered = 0;
  el("ex-go").click();
  await until(`${probed} probes`, () => probesAnswered >= probed, 300_000);
  const t0 = performance.now();
  el("ex-cancel").click();
  await until("the run's end", () => !isExporting(), 120_000);
  if (exportState.mode !== "form") throw new Error(`the run ended in ${exportState.mode}`);
  return performance.now() - t0;
}

const fmt = (xs: number[]) => xs.map((x) => `${(x / 1000).toFixed(2)} s`).join(", ");

async function main(): Promise<void> {
  mountEditorPage();
  if (!(await ensureSubtitleFont())) throw new Error("the built-in font did not load");
  for (const known of [true, false]) {
    const moved: number[] = [];
    const ffmpeg: number[] = [];
    for (let r = 0; r < rounds; r++) {
      await open(known);
      const t = await toFirstRun();
      moved.push(t.moved);
      ffmpeg.push(t.ffmpeg);
    }
    log(`${files} files, ${known ? "their picture starts kept by the import" : "a draft made before (each file probed)"}: 导出 to the bar's first move ${fmt(moved)}; to the first ffmpeg ${fmt(ffmpeg)}`);
  }
  const cancels: number[] = [];
  for (let r = 0; r < rounds; r++) {
    await open(false);
    cancels.push(await cancelDuringProbes());
  }
  log(`${files} files probed, 取消导出 after ${probed} probes answered, to the run's end: ${cancels.map((x) => `${x.toFixed(0)} ms`).join(", ")}`);
}

main().then(
  () => invoke("exit_app", { code: 0 }),
  (e: unknown) => {
    log(`FAILED ${e instanceof Error ? e.message : String(e)}`);
    void invoke("exit_app", { code: 1 });
  },
);
