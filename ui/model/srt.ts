// SubRip reading and writing. The reader is lenient about everything but the times: cue numbers,
// stray lines and position hints are ignored, a malformed time aborts the whole parse.

export interface SrtCue {
  start: number;
  end: number;
  text: string;
}

/** Seconds of one side of a time line; "h:m:s,f" or "h:m:s.f" with any number of digits. */
export function parseSrtTime(s: string): number {
  const m = /(\d+):(\d+):(\d+)[,.](\d+)/.exec(s.trim());
  if (!m) throw new Error("时间格式不对: " + s);
  const [, h, min, sec, frac] = m;
  return Number(h) * 3600 + Number(min) * 60 + Number(sec) + Number(frac) / 10 ** frac.length;
}

export function parseSrt(text: string): SrtCue[] {
  const normalized = text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n");
  const cues: SrtCue[] = [];
  // Only truly empty lines separate blocks; a line of blanks keeps the block going.
  for (const block of normalized.split(/\n{2,}/)) {
    const lines = block.split("\n").filter((l) => l.trim() !== "");
    const at = lines.findIndex((l) => l.includes("-->"));
    if (at < 0) continue;
    const cueText = lines.slice(at + 1).join(" ").trim();
    if (!cueText) continue;
    const [first, second] = lines[at].split("-->");
    cues.push({ start: parseSrtTime(first), end: parseSrtTime(second), text: cueText });
  }
  return cues.sort((a, b) => a.start - b.start);
}

function srtTime(seconds: number): string {
  const ms = Math.round(seconds * 1000);
  const h = Math.floor(ms / 3600000);
  const m = Math.floor((ms % 3600000) / 60000);
  const s = Math.floor((ms % 60000) / 1000);
  const pad = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${pad(h)}:${pad(m)}:${pad(s)},${pad(ms % 1000, 3)}`;
}

export function toSrt(cues: readonly { start: number; end: number; text: string }[]): string {
  return cues
    .map((c, k) => `${k + 1}\n${srtTime(c.start)} --> ${srtTime(c.end)}\n${c.text}\n`)
    .join("\n");
}
