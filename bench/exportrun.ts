// What the export run adds to exportVideo: the editor page wired as the program wires it, the
// single-clip benchmark's draft (180 s of 1080p, 60 cues, 6000 kbps, video only), the export
// started by a click on 导出 and awaited until the result card. The run notes its whole time and
// the time inside exportVideo; the rest (checks, folder, draft save, card, progress, rename
// checks) is its own share. Target ≤ 2 % of exportVideo's time.
import { mountEditorPage } from "./editorpage";
import { newDraft } from "../ui/model/draft";
import { openEditor } from "../ui/editor/editor";
import { ensureSubtitleFont } from "../ui/playback/fonts";
import { invoke } from "../ui/shell/bridge";
import { joinPath } from "../ui/shell/platformLayer";
import { exportState, openExportDialog } from "../ui/export/dialog";
import { lastRunTimes } from "../ui/export/run";

const log = (s: string) => console.log(`BENCH ${s}`);
const params = new URLSearchParams(location.search);
const media = params.get("media") ?? "";
const out = params.get("out") ?? "";
const rounds = Number(params.get("rounds") ?? "3");

async function until(what: string, ok: () => boolean, ms: number): Promise<void> {
  const end = performance.now() + ms;
  while (!ok()) {
    if (performance.now() > end) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function main(): Promise<void> {
  mountEditorPage();
  if (!(await ensureSubtitleFont())) throw new Error("the built-in font did not load");
  const d = newDraft("bench");
  const lines = ["今天我们一起去看海边的日出", "顺便把昨天拍的素材整理成一条短片", "这一段的声音有点小", "后面会再补一句旁白"];
  const src = joinPath(media, "src1080.mp4");
  const size = (await invoke<{ size: number }>("file_info", { path: src })).size;
  d.materials.push({ id: "v", kind: "video", name: "src1080.mp4", path: src, size, duration: 180, width: 1920, height: 1080, hasAudio: true, colorSpace: "bt709" });
  d.visual.push({ id: "c1", materialId: "v", start: 0, in: 0, duration: 180, volume: 1, muted: false, scale: 1, x: 0, y: 0 });
  d.cues = Array.from({ length: 60 }, (_, i) => ({ id: `q${i}`, start: i * 3, end: i * 3 + 2.5, text: `${i + 1}. ${lines[i % 4]}` }));
  d.export = { ...d.export, video: true, audio: false, subtitles: false, res: 1080, fps: 30, bitrate: "custom", videoKbps: 6000, lastDir: out };
  const dir = await invoke<string>("make_temp_dir");
  await openEditor({ dir, draft: d, mtime: Date.now() }, () => {});
  const shares: number[] = [];
  for (let round = 0; round < rounds; round++) {
    await openExportDialog();
    const name = document.getElementById("ex-name") as HTMLInputElement;
    name.value = `bench${round}`;
    name.dispatchEvent(new Event("input"));
    lastRunTimes.totalMs = 0;
    (document.getElementById("ex-go") as HTMLButtonElement).click();
    await until("the run's start", () => exportState.running || exportState.mode === "done", 20_000).catch((e: unknown) => {
      const said = [...document.querySelectorAll("#ex-dir-hint, #ed-status")].map((n) => n.textContent).join(" | ");
      throw new Error(`${e instanceof Error ? e.message : String(e)}: ${said}`);
    });
    await until("result card", () => exportState.mode === "done" && !exportState.running, 600_000);
    const { totalMs, videoMs } = lastRunTimes;
    if (!totalMs) throw new Error(`round ${round}: ${document.getElementById("ex-done-msg")?.textContent}`);
    const share = (100 * (totalMs - videoMs)) / videoMs;
    shares.push(share);
    log(`round ${round + 1}: run ${(totalMs / 1000).toFixed(2)} s, exportVideo ${(videoMs / 1000).toFixed(2)} s, the run's own ${Math.round(totalMs - videoMs)} ms = ${share.toFixed(2)} %`);
    (document.getElementById("ex-cancel") as HTMLButtonElement | null)?.click();
  }
  log(`the run's own share: worst ${Math.max(...shares).toFixed(2)} % (target ≤ 2 %)`);
}

main().then(
  () => invoke("exit_app", { code: 0 }),
  (e: unknown) => {
    log(`failed: ${e instanceof Error ? e.message : String(e)}`);
    void invoke("exit_app", { code: 1 });
  },
);
