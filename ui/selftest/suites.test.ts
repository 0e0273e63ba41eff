// The pure parts of the editing and cloud suites: how ffmpeg's output is read, how two decoded
// chunks are lined up, which time is compared, and the cloud run's stamp, progress text and
// transfer deadline.
import { describe, expect, it, vi } from "vitest";
import type { TransferTask } from "../cloud/queue";
import { awaitTransfer, progressText, runStamp } from "./cloud";
import { chunkLag, compareTime, meanVolumeFrom, psnrAbove, psnrFrom } from "./main";

describe("reading ffmpeg's output", () => {
  it.each([
    ["[Parsed_psnr_0] PSNR y:31.2 u:40.1 v:41.0 average:33.689047 min:33.1 max:33.9", "33.689047"],
    ["PSNR y:inf u:inf v:inf average:inf min:inf max:inf", "inf"],
    ["Error opening input file", "?"],
    ["", "?"],
  ])("PSNR of %j is %j", (tail, want) => {
    expect(psnrFrom(tail)).toBe(want);
  });

  it.each([
    ["[Parsed_volumedetect_0] mean_volume: -16.4 dB\nmax_volume: -2.0 dB", -16.4],
    ["mean_volume: 0.0 dB", 0],
    ["no audio stream", NaN],
  ])("mean volume of %j is %j", (tail, want) => {
    expect(meanVolumeFrom(tail)).toBe(want);
  });

  it.each([
    ["inf", 99, true],
    ["28.01", 28, true],
    ["28", 28, false],
    ["?", 0, false],
    ["Error: no average", 0, false],
  ])("PSNR %j above %j: %j", (value, limit, want) => {
    expect(psnrAbove(value, limit)).toBe(want);
  });
});

describe("chunk join", () => {
  // b is a's continuation taken `shift` samples off where it should start.
  function pair(shift: number): { a: Float32Array; b: Float32Array; o: number } {
    let seed = 7;
    const noise = new Float32Array(100_000).map(() => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) * 2 - 1);
    const o = 60_000;
    return { a: noise.slice(0, 90_000), b: noise.slice(o + shift, o + shift + 30_000), o };
  }

  it.each([0, 1, -2, 480, -1200])("finds a shift of %i samples", (shift) => {
    const { a, b, o } = pair(shift);
    const r = chunkLag(a, b, o);
    expect(r.lag).toBe(shift);
    expect(r.corr).toBeGreaterThan(0.999);
    if (shift !== 0) expect(r.corr0).toBeLessThan(0.5);
  });
});

describe("comparison time", () => {
  const cue = (start: number, end: number, text: string) => ({ id: String(start), start, end, text });

  it("takes the middle of a frame in the first cue with some text before the end", () => {
    const cues = [cue(0, 1, "短"), cue(2.5, 4.8, "第二条字幕"), cue(6, 7, "第三条字幕")];
    const t = compareTime(cues, 12);
    expect(t).toBeCloseTo(Math.round(3.65 * 30) / 30 + 1 / 60, 9);
    expect(t).toBeGreaterThan(2.5);
    expect(t).toBeLessThan(4.8);
  });

  it("falls back to half the export without such a cue", () => {
    expect(compareTime([cue(0, 11.5, "太晚结束的字幕")], 12)).toBe(6);
    expect(compareTime([], 10)).toBe(5);
  });
});

describe("cloud run bookkeeping", () => {
  it("stamps the run with 14 digits of its UTC start", () => {
    expect(runStamp("2026-03-04T05:06:07.890Z")).toBe("20260304050607");
  });

  it("writes the started steps, a newline, then the errors", () => {
    expect(progressText(["10:00:00 font", "10:00:01 login"], [])).toBe("10:00:00 font\n10:00:01 login\n");
    expect(progressText(["10:00:00 font"], ["a", "b"])).toBe("10:00:00 font\na\nb");
  });

  it("cancels a transfer that outlives its deadline and fails", async () => {
    vi.useFakeTimers();
    try {
      const task = { step: "上传素材 1/3", cancelled: false, state: "running" } as TransferTask;
      const cancel = vi.fn();
      const waiting = awaitTransfer(() => task, 1000, (t) => cancel(t));
      const failed = expect(waiting).rejects.toThrow(/已取消（上传素材 1\/3）/);
      await vi.advanceTimersByTimeAsync(1000);
      await failed;
      expect(cancel).toHaveBeenCalledWith(task);
    } finally {
      vi.useRealTimers();
    }
  });

  it("hands back the task that ended in time", async () => {
    const task = { state: "done", total: 5 } as TransferTask;
    const ended = await awaitTransfer((onEnd) => {
      setTimeout(() => onEnd(task), 5);
      return task;
    }, 10_000);
    expect(ended).toBe(task);
  });
});
