// Export throughput and scale in the real engine and host. The shell script samples the peak
// memory of every ffmpeg and names each by its output file.
//   single: one 180 s 1080p clip → 720p with 60 cues and 2 texts, against a plain transcode of
//           the same clip with the same encoder settings (each twice, alternating; best of two);
//   clips100: 100 clips of 1 s from the same 1080p file; clips100-720p: the same from a 720p file;
//   clips1000: 1,000 clips of 0.5 s from a 360p file.
import { ensureSubtitleFont } from "../ui/playback/fonts";
import { joinPath } from "../ui/shell/platformLayer";
import { invoke } from "../ui/shell/bridge";
import { buildExportJob } from "../ui/export/job";
import { exportVideo, runFfmpeg } from "../ui/export/pipeline";
import { clip, cue, draftWith, material, textItem } from "../ui/export/testkit";
import type { Draft } from "../ui/model/types";

const dir = new URLSearchParams(location.search).get("dir") ?? "";
const only = new URLSearchParams(location.search).get("only");
const at = (name: string) => joinPath(dir, name);
const log = (s: string) => console.log(`BENCH ${s}`);

const hd = material("video", at("src1080.mp4"), { width: 1920, height: 1080, hasAudio: true, colorSpace: "bt709", duration: 180 });
const mid = material("video", at("src720.mp4"), { width: 1280, height: 720, hasAudio: true, colorSpace: "bt709", duration: 180 });
const small = material("video", at("src360.mp4"), { width: 640, height: 360, hasAudio: true, duration: 180 });

async function timedExport(d: Draft, out: string): Promise<number> {
  const w0 = Date.now();
  const t0 = performance.now();
  const r = await exportVideo(buildExportJob(d, at(out)), undefined, { cancelled: false });
  const s = (performance.now() - t0) / 1000;
  if (r.code !== 0) throw new Error(`${out}: exit ${r.code}: ${r.stderrTail}`);
  log(`window ${out} ${w0} ${Date.now()}`);
  log(`${out}: ${s.toFixed(2)} s (drawing and files ${r.renderMs} ms, ffmpeg ${r.ffmpegMs} ms, ${r.pngCount} images)`);
  return s;
}

async function plainTranscode(out: string): Promise<number> {
  const w0 = Date.now();
  const t0 = performance.now();
  const r = await runFfmpeg([
    "-hide_banner", "-y", "-ss", "0.000", "-t", "180.000", "-i", hd.path,
    "-vf", "scale=1280:720:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p",
    "-t", "180.000", "-r", "30",
    "-c:v", "libx264", "-b:v", "1000k", "-profile:v", "high", "-pix_fmt", "yuv420p", "-preset", "veryfast",
    "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
    "-c:a", "aac", "-b:a", "192k", "-ar", "44100",
    "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", at(out),
  ]);
  const s = (performance.now() - t0) / 1000;
  if (r.code !== 0) throw new Error(`${out}: exit ${r.code}: ${r.stderr_tail}`);
  log(`window ${out} ${w0} ${Date.now()}`);
  log(`${out}: ${s.toFixed(2)} s`);
  return s;
}

async function single(): Promise<void> {
  const lines = ["今天我们一起去看海边的日出", "顺便把昨天拍的素材整理成一条短片", "这一段的声音有点小", "后面会再补一句旁白"];
  const d = draftWith({
    materials: [hd],
    visual: [clip(hd, 0, 180)],
    texts: [textItem("海边日出", 0, 8), textItem("Velunmira", 0, 180)],
    cues: Array.from({ length: 60 }, (_, i) => cue(i * 3, i * 3 + 2.5, `${i + 1}. ${lines[i % 4]}`)),
  });
  d.texts[1].style = { ...d.texts[1].style, fontSizeRel: 0.04, x: 0.8, y: 0.85 };
  const plain: number[] = [];
  const exp: number[] = [];
  for (let round = 0; round < 2; round++) {
    plain.push(await plainTranscode(`plain${round}.mp4`));
    exp.push(await timedExport(d, `single${round}.mp4`));
  }
  log(`single-clip ratio export / plain transcode: ${(Math.min(...exp) / Math.min(...plain)).toFixed(3)} ` +
    `(best ${Math.min(...exp).toFixed(2)} s vs ${Math.min(...plain).toFixed(2)} s; ` +
    `round ratios ${exp.map((e, i) => (e / plain[i]).toFixed(3)).join(", ")})`);
}

function manyClips(m: typeof hd, n: number, length: number): Draft {
  // In-points spread over the file, so every clip seeks somewhere else.
  const visual = Array.from({ length: n }, (_, i) => clip(m, i * length, length, { in: (i * 7.3) % (m.duration - length) }));
  const cues = Array.from({ length: Math.floor(n / 4) }, (_, i) => cue(i * 4 * length, (i * 4 + 2) * length, `第 ${i + 1} 句`));
  return draftWith({ materials: [m], visual, cues });
}

async function main(): Promise<void> {
  await ensureSubtitleFont();
  try {
    if (!only || only === "single") await single();
    if (!only || only === "clips100") await timedExport(manyClips(hd, 100, 1), "clips100.mp4");
    if (!only || only === "clips100-720p") await timedExport(manyClips(mid, 100, 1), "clips100-720p.mp4");
    if (!only || only === "clips1000") await timedExport(manyClips(small, 1000, 0.5), "clips1000.mp4");
  } catch (e) {
    log(`FAILED ${e instanceof Error ? e.message : String(e)}`);
  }
  await invoke("exit_app", { code: 0 });
}

void main();
