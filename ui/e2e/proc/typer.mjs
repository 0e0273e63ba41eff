// Types into the focused window without pause until it is killed: node typer.mjs LOG GAP_MS
// One key every GAP_MS (a–z over and over, each key on time however long the last one took);
// after each key, its number and the time it was sent (ms) are appended to LOG.
import { execFileSync } from "node:child_process";
import { appendFileSync } from "node:fs";

const [log, gapText = "35"] = process.argv.slice(2);
const gap = Number(gapText);
const letters = "abcdefghijklmnopqrstuvwxyz";
const start = Date.now();
for (let i = 0; ; i++) {
  const wait = start + i * gap - Date.now();
  if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  execFileSync("xdotool", ["key", letters[i % letters.length]]);
  appendFileSync(log, `${i + 1} ${Date.now()}\n`);
}
