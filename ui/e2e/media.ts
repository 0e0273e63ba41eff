import { invoke, invokeBytes, listen } from "../shell/bridge";
import { assert, assertEq, check, fixtureDir, rejection, run, withTimeout } from "./harness";

const tone = `${fixtureDir}/音 频 (1).m4a`;

check("probe answers ffprobe's JSON for a path with blanks and CJK letters", async () => {
  const text = await invoke<string>("probe", { path: tone });
  const doc = JSON.parse(text) as { format: { duration: string }; streams: { codec_type: string }[] };
  assertEq(doc.streams.map((s) => s.codec_type), ["audio"], "streams");
  assert(Math.abs(Number(doc.format.duration) - 3) < 0.1, `duration ${doc.format.duration}`);
});

check("probe of a text file rejects with ffprobe's message", async () => {
  const path = `${fixtureDir}/notes.txt`;
  assertEq(await rejection(invoke("probe", { path })), `${path}: Invalid data found when processing input\n`);
});

check("encoders answers the table with its keys in order", async () => {
  const table = await invoke<Record<string, string>>("encoders");
  assertEq(Object.keys(table), ["h264", "h264_hw", "hevc", "aac"], "keys");
  assertEq(table.h264, "libx264", "h264");
  assertEq(table.aac, "aac", "aac");
});

check("waveform answers the bytes written: 100 a second", async () => {
  const n = await invoke<number>("waveform", { path: tone, out: `${fixtureDir}/waves/a/m.bin` });
  assert(Math.abs(n - 300) <= 3, `bytes ${n}`);
});

check("waveform of a file without sound rejects with ffmpeg's message", async () => {
  const text = await rejection(invoke("waveform", { path: `${fixtureDir}/mute.mp4`, out: `${fixtureDir}/m.bin` }));
  assertEq(text, "算波形失败: Output file #0 does not contain any stream\n");
});

check("decode_pcm answers float stereo frames; past the end an empty block", async () => {
  const block = await invokeBytes("decode_pcm", { path: tone, start: 1.25, duration: 10 });
  assertEq(block.byteLength % 8, 0, "whole frames");
  const seconds = block.byteLength / 8 / 48000;
  assert(Math.abs(seconds - 1.75) < 0.05, `seconds ${seconds}`);
  const samples = new Float32Array(block);
  let peak = 0;
  for (const v of samples) peak = Math.max(peak, Math.abs(v));
  assert(peak > 0.05 && peak <= 1, `peak ${peak}`);
  const empty = await invokeBytes("decode_pcm", { path: tone, start: 20, duration: 10 });
  assertEq(empty.byteLength, 0, "past the end");
});

check("cancel_ffmpeg stops a run; the answer says how ffmpeg ended", async () => {
  let first: () => void = () => {};
  const started = new Promise<void>((resolve) => (first = resolve));
  const off = listen<number>("ffmpeg-progress", () => first());
  const endless = invoke<{ code: number; stderr_tail: string }>("run_ffmpeg", {
    args: ["-v", "error", "-re", "-f", "lavfi", "-i", "sine", "-progress", "pipe:1", "-nostats", "-f", "null", "-"],
  });
  await withTimeout(started, 20000, "first progress event");
  assertEq(await invoke("cancel_ffmpeg"), null, "cancel answer");
  const result = await withTimeout(endless, 20000, "run_ffmpeg after cancel");
  off();
  // ffmpeg traps SIGTERM and exits 255 after closing its output.
  assertEq(result.code, 255, "code");
});

void run();
