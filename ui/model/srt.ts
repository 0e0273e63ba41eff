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
  const lines = text.replace(/^\uFEFF/, "").replace(/\r\n?/g, "\n").split("\n");
  const blank = (l: string) => l.trim() === "";
  const cues: SrtCue[] = [];
  // A block is a run of lines holding something; any line of only blanks ends it, since files
  // written elsewhere often carry a space or a tab on their separator lines.
  for (let i = 0; i < lines.length; ) {
    if (blank(lines[i])) {
      i++;
      continue;
    }
    const first = i;
    while (i < lines.length && !blank(lines[i])) i++;
    let at = first;
    while (at < i && !lines[at].includes("-->")) at++;
    if (at === i) continue;
    const cueText = lines.slice(at + 1, i).join(" ").trim();
    if (!cueText) continue;
    const [from, to] = lines[at].split("-->");
    try {
      cues.push({ start: parseSrtTime(from), end: parseSrtTime(to), text: cueText });
    } catch (e) {
      throw new Error(`第 ${at + 1} 行：${(e as Error).message}`);
    }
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
