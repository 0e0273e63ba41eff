// Export throughput and scale in the real engine and host. The shell script samples the peak
// memory of every ffmpeg and names each by its output file.
//   single1080, single2160: one clip (180 s of 1080p; 60 s of 4K) exported at its own size with
//           60 cues and 2 texts, against a plain transcode of the same clip with the same encoder
//           settings and against ffmpeg's own subtitle burn-in (libass) of the same cues as SRT;
//           1080p twice, alternating, best of two; 4K once (the machine is shared);
//   clips100: 100 clips of 1 s from the same 1080p file; clips100-720p: the same from a 720p file;
//   clips1000: 1,000 clips of 0.5 s from a 360p file.
import { ensureSubtitleFont } from "../ui/playback/fonts";
import { joinPath } from "../ui/shell/platformLayer";
import { invoke } from "../ui/shell/bridge";
import { buildExportJob } from "../ui/export/job";
import { exportVideo, runFfmpeg } from "../ui/export/pipeline";
import { clip, cue, draftWith, material, textItem } from "../ui/export/testkit";
import type { Draft } from "../ui/model/types";
import { toSrt } from "../ui/model/srt";

const dir = new URLSearchParams(location.search).get("dir") ?? "";
const only = new URLSearchParams(location.search).get("only");
const at = (name: string) => joinPath(dir, name);
const log = (s: string) => console.log(`BENCH ${s}`);

const hd = material("video", at("src1080.mp4"), { width: 1920, height: 1080, hasAudio: true, colorSpace: "bt709", duration: 180 });
const uhd = material("video", at("src2160.mp4"), { width: 3840, height: 2160, hasAudio: true, colorSpace: "bt709", duration: 60 });
const mid = material("video", at("src720.mp4"), { width: 1280, height: 720, hasAudio: true, colorSpace: "bt709", duration: 180 });
const small = material("video", at("src360.mp4"), { width: 640, height: 360, hasAudio: true, duration: 180 });

/** Logs the export's time window and wall time under `out`; the shell names the peak by it. */
async function timed(out: string, run: () => Promise<{ code: number; tail: string }>): Promise<number> {
  const w0 = Date.now();
  const t0 = performance.now();
  const r = await run();
  const s = (performance.now() - t0) / 1000;
  if (r.code !== 0) throw new Error(`${out}: exit ${r.code}: ${r.tail}`);
  log(`window ${out} ${w0} ${Date.now()}`);
  log(`time ${out} ${s.toFixed(2)}`);
  return s;
}

async function timedExport(d: Draft, out: string): Promise<number> {
  return timed(out, async () => {
    const r = await exportVideo(buildExportJob(d, at(out)), undefined, { cancelled: false });
    log(`${out}: drawing and files ${r.renderMs} ms, ffmpeg ${r.ffmpegMs} ms, ${r.pngCount} images`);
    return { code: r.code, tail: r.stderrTail };
  });
}

/** The same encoder settings as the export's, for a clip filling a frame of its own size. */
function encoderArgs(kbps: number, seconds: number, out: string): string[] {
  return [
    "-t", seconds.toFixed(3), "-r", "30",
    "-c:v", "libx264", "-b:v", `${kbps}k`, "-profile:v", "high", "-pix_fmt", "yuv420p", "-preset", "veryfast",
    "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
    "-c:a", "aac", "-b:a", "192k", "-ar", "44100",
    "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", at(out),
  ];
}

function transcode(m: typeof hd, kbps: number, out: string, after = ""): Promise<number> {
  return timed(out, async () => {
    const r = await runFfmpeg([
      "-hide_banner", "-y", "-ss", "0.000", "-t", m.duration.toFixed(3), "-i", m.path,
      "-vf", `scale=${m.width}:${m.height}:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv,setsar=1,format=yuv420p${after}`,
      ...encoderArgs(kbps, m.duration, out),
    ]);
    return { code: r.code, tail: r.stderr_tail };
  });
}

async function single(m: typeof hd, rounds: number): Promise<void> {
  const lines = ["今天我们一起去看海边的日出", "顺便把昨天拍的素材整理成一条短片", "这一段的声音有点小", "后面会再补一句旁白"];
  const n = Math.round(m.duration / 3);
  const d = draftWith({
    materials: [m],
    visual: [clip(m, 0, m.duration)],
    texts: [textItem("海边日出", 0, 8), textItem("Velunmira", 0, m.duration)],
    cues: Array.from({ length: n }, (_, i) => cue(i * 3, i * 3 + 2.5, `${i + 1}. ${lines[i % 4]}`)),
  });
  d.texts[1].style = { ...d.texts[1].style, fontSizeRel: 0.04, x: 0.8, y: 0.85 };
  d.export.res = m.height!;
  const kbps = m.height! >= 2160 ? 20000 : 6000;
  d.export.videoKbps = kbps;
  const srt = at(`cues${m.height}.srt`);
  await invoke("write_text", { path: srt, content: toSrt(d.cues) });
  const tag = `${m.height}p`;
  const plain: number[] = [];
  const burn: number[] = [];
  const exp: number[] = [];
  for (let round = 0; round < rounds; round++) {
    plain.push(await transcode(m, kbps, `plain-${tag}-${round}.mp4`));
    burn.push(await transcode(m, kbps, `burn-${tag}-${round}.mp4`, `,subtitles=filename=${srt}`));
    exp.push(await timedExport(d, `export-${tag}-${round}.mp4`));
  }
  const best = (xs: number[]) => Math.min(...xs);
  log(`${tag} wall: export ${best(exp).toFixed(2)} s, plain transcode ${best(plain).toFixed(2)} s, subtitle burn-in ${best(burn).toFixed(2)} s; ` +
    `ratio to plain ${(best(exp) / best(plain)).toFixed(3)}, to burn-in ${(best(exp) / best(burn)).toFixed(3)} (target ≤ 0.9 each)`);
}

function manyClips(m: typeof hd, n: number, length: number): Draft {
  // In-points spread over the file, so every clip seeks somewhere else.
  const visual = Array.from({ length: n }, (_, i) => clip(m, i * length, length, { in: (i * 7.3) % (m.duration - length) }));
  const cues = Array.from({ length: Math.floor(n / 4) }, (_, i) => cue(i * 4 * length, (i * 4 + 2) * length, `第 ${i + 1} 句`));
  return draftWith({ materials: [m], visual, cues });
}

async function main(): Promise<void> {
  // The figures hold for the built-in font only: a page without it measures the fallback face.
  if (!(await ensureSubtitleFont())) console.log("BENCH FAILED: the built-in font did not load");
  try {
    if (!only || only === "single1080") await single(hd, 2);
    if (!only || only === "single2160") await single(uhd, 2);
    if (!only || only === "clips100") await timedExport(manyClips(hd, 100, 1), "clips100.mp4");
    if (!only || only === "clips100-720p") await timedExport(manyClips(mid, 100, 1), "clips100-720p.mp4");
    if (!only || only === "clips1000") await timedExport(manyClips(small, 1000, 0.5), "clips1000.mp4");
  } catch (e) {
    log(`FAILED ${e instanceof Error ? e.message : String(e)}`);
  }
  await invoke("exit_app", { code: 0 });
}

void main();
