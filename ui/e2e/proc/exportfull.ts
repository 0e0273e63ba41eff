// Driven by scripts/e2e-exportfull.sh, against the real host and ffmpeg:
// - ?mode=full: the export run of the editor page into a small file system (?full=, ?size= bytes)
//   filled until the output's data fits and its end does not. ffmpeg 5.1 then ends with 0 and
//   leaves a file without an index; the run must say 视频导出失败：磁盘空间不足 (音频导出失败 for a
//   sound file) and leave no file of that name.
// - ?mode=notools: neither ffprobe nor ffmpeg can be started; importing, relinking and exporting
//   name the missing program, never the user's file as gone.
import { newDraft } from "../../model/draft";
import type { Draft, ExportSettings } from "../../model/types";
import { exportState, openExportDialog } from "../../export/dialog";
import { isExporting } from "../../export/run";
import { importMaterials } from "../../edits/importer";
import { relinkMaterial } from "../../editor/subtitles";
import { store } from "../../model/store";
import { invoke, writeFileBytes } from "../../shell/bridge";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "../harness";
import { openInEditor } from "../editorkit";

const params = new URLSearchParams(location.search);
const mode = params.get("mode");
const full = params.get("full") ?? "";
const size = Number(params.get("size"));
const folder = `${full}/课`;
const filler = `${full}/filler`;
const el = (id: string) => document.getElementById(id) as HTMLElement;

/** The answers of ffmpeg runs writing a temporary output in the folder, as the host gave them. */
const codes: number[] = [];
/** Every temporary output ffmpeg was given. */
const parts = new Set<string>();
const hostFetch = window.fetch.bind(window);
window.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  // The relink's file dialog, answered as a user picking the video would.
  if (url === "ipc://localhost/shell.dialog.open") return Response.json(`${fixtureDir}/v.mp4`);
  if (!url.startsWith("ipc://localhost/run_ffmpeg") || typeof init?.body !== "string") return hostFetch(input, init);
  const out = String((JSON.parse(init.body) as { args: string[] }).args.at(-1));
  const answer = await hostFetch(input, init);
  if (out.startsWith(folder + "/.") && out.includes(".part")) {
    parts.add(out);
    if (answer.ok) codes.push(((await answer.clone().json()) as { code: number }).code);
  }
  return answer;
};

const info = (path: string) => invoke<{ exists: boolean; size: number }>("file_info", { path });

function seededDraft(): Draft {
  const d = newDraft("课");
  d.materials = [
    { id: "v", kind: "video", name: "v.mp4", path: `${fixtureDir}/v.mp4`, size: 1, duration: 6, width: 640, height: 360, hasAudio: true },
  ];
  d.visual = [{ id: "c1", materialId: "v", start: 0, in: 0, duration: 6, volume: 1, muted: false, scale: 1, x: 0, y: 0 }];
  d.export = { ...d.export, res: 480, lastDir: full };
  return d;
}

/** Runs 导出 with these settings and waits for the run and its clean-up to end. */
async function exportOnce(settings: Partial<ExportSettings>): Promise<void> {
  store.commit("edit", (d) => Object.assign(d.export, settings));
  await openExportDialog();
  el("ex-go").click();
  assert(await waitUntil(() => isExporting(), 10_000), "the run starts");
  assert(await waitUntil(() => !isExporting(), 90_000), "the run ends");
}

check("the editor opens the draft", async () => {
  assert(mode === "notools" || (size > 0 && full !== ""), "the small file system is given");
  await openInEditor(`${fixtureDir}/d1`, seededDraft());
});

const install = "请安装 ffmpeg：Debian、Ubuntu 上运行 sudo apt install ffmpeg";
if (mode === "notools") {
  check("importing a video and a sound file names the missing ffprobe", async () => {
    const { errors } = await importMaterials([`${fixtureDir}/good.mp4`, `${fixtureDir}/tone.wav`]);
    assertEq(errors, ["good.mp4", "tone.wav"].map((n) => `没法读「${n}」：找不到能用的 ffprobe（读写视频和声音都要用它）。${install}`), "errors");
  });
  check("relinking names the missing ffprobe", async () => {
    await relinkMaterial(store.draft.materials[0]!);
    assertEq(el("ed-status").textContent, `关联失败：没法读「v.mp4」：找不到能用的 ffprobe（读写视频和声音都要用它）。${install}`, "status");
  });
  // The export reads where each video's picture starts before ffmpeg runs, so ffprobe is the
  // first program it misses.
  check("exporting names the missing program", async () => {
    await exportOnce({ video: true, audio: false, subtitles: false, lastDir: fixtureDir });
    assertEq(el("ex-done-msg").textContent, `视频导出失败：找不到能用的 ffprobe（读写视频和声音都要用它）。${install}`, "card");
    el("ex-cancel").click();
  });
}

for (const [what, settings, out, failure] of [
  ["a video", { video: true, audio: false, subtitles: false }, `${folder}/课.mp4`, "视频导出失败：磁盘空间不足"],
  ["a sound file (.m4a)", { video: false, audio: true, audioFormat: "aac", subtitles: false }, `${folder}/课.m4a`, "音频导出失败：磁盘空间不足"],
] as const) {
  if (mode !== "full") break;
  check(`${what} whose end cannot be written: ${failure}, and no file of its name`, async () => {
    // With room: the whole file, and its size.
    await exportOnce(settings);
    assertEq(el("ex-done-title").textContent, "导出成功", `roomy run: ${el("ex-done-msg").textContent}`);
    const whole = (await info(out)).size;
    await invoke("remove_file", { path: out });
    el("ex-cancel").click();
    // Room for the data, not for its end: a few pages less than the whole file. ffmpeg decides
    // per write when it reports a full disk, so a few margins are tried until it ends with 0.
    let endedWithZero = false;
    for (const kib of [16, 24, 8, 40]) {
      await writeFileBytes(filler, new Uint8Array(size - whole + kib * 1024));
      codes.length = 0;
      try {
        await exportOnce(settings);
      } finally {
        await invoke("remove_file", { path: filler });
      }
      const msg = el("ex-done-msg").textContent ?? "";
      assertEq(el("ex-done-title").textContent, "导出失败", `card with ${kib} KiB too little: ${msg}`);
      assert(msg.startsWith(failure), `${kib} KiB too little: ${msg}`);
      assert(!msg.includes(".part"), `no temporary name: ${msg}`);
      assertEq((await info(out)).exists, false, `${out} after ${kib} KiB too little`);
      assertEq(exportState.finished, [], "finished");
      el("ex-cancel").click();
      if (codes.includes(0)) {
        endedWithZero = true;
        break;
      }
      console.log(`E2E INFO ${what}: ffmpeg ended with ${codes.join(",")} at ${kib} KiB too little`);
    }
    assert(endedWithZero, "ffmpeg never ended with 0 on the full disk: the case was not reached");
    for (const p of parts) assertEq((await info(p)).exists, false, `temporary ${p}`);
  });
}

void run();
