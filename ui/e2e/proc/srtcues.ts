// Prints the cues of an SRT file as the program reads it, or of a draft.json, one "start-end text"
// per line: node_modules/.bin/tsx srtcues.ts FILE
import { readFileSync } from "node:fs";
import { parseSrt } from "../../model/srt";

const file = process.argv[2];
const text = readFileSync(file, "utf8");
const cues: { start: number; end: number; text: string }[] = file.endsWith(".json")
  ? JSON.parse(text).cues
  : parseSrt(text);
for (const c of cues) console.log(`${c.start}-${c.end} ${c.text}`);
