// The built-in subtitle font comes from Debian's fonts-lxgw-wenkai; it is made here, never
// committed. The whole file is 15.7 MB and the engine needs most of a second to take it up, which
// the start would wait for; so the page loads at start a cut of it holding the characters
// subtitles use (GB 2312, the common Big5 characters, Latin, punctuation, kana), made with
// fontTools from Debian's python3-fonttools, and takes up the whole file later for the rest.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(import.meta.url);
const root = join(dirname(here), "..");
const source = "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf";
const dir = join(root, "ui/public/fonts");
const cut = join(dir, "FZMorvessa.ttf");
const whole = join(dir, "FZMorvessa-full.ttf");
if (!existsSync(source)) {
  console.error(`missing ${source}: install the Debian package fonts-lxgw-wenkai`);
  process.exit(1);
}
mkdirSync(dir, { recursive: true });
const fresh = (f) => existsSync(f) && statSync(f).mtimeMs >= Math.max(statSync(source).mtimeMs, statSync(here).mtimeMs);
if (!fresh(whole)) copyFileSync(source, whole);
if (!fresh(cut)) {
  const chars = new Set();
  const decode = (enc, hi, lo) => {
    const d = new TextDecoder(enc, { fatal: true });
    for (const b1 of hi) for (const b2 of lo) {
      try {
        for (const c of d.decode(new Uint8Array([b1, b2]))) chars.add(c);
      } catch {
        // Not a character of the table.
      }
    }
  };
  const span = (a, b) => Array.from({ length: b - a + 1 }, (_, k) => a + k);
  // GB 2312's characters (rows 0xB0 to 0xF7) and its symbols; Big5's frequent characters.
  decode("gb18030", span(0xa1, 0xf7), span(0xa1, 0xfe));
  decode("big5", span(0xa1, 0xc6), [...span(0x40, 0x7e), ...span(0xa1, 0xfe)]);
  for (const [a, b] of [[0x20, 0x7e], [0xa0, 0x17f], [0x2000, 0x206f], [0x2100, 0x21ff], [0x2460, 0x26ff], [0x3000, 0x30ff], [0xff00, 0xffef]]) {
    for (const c of span(a, b)) chars.add(String.fromCodePoint(c));
  }
  const work = mkdtempSync(join(tmpdir(), "vm-font-"));
  const list = join(work, "chars.txt");
  writeFileSync(list, [...chars].join(""));
  try {
    execFileSync("/usr/bin/python3", ["-m", "fontTools.subset", source, `--text-file=${list}`, `--output-file=${work}/cut.ttf`, "--layout-features=*", "--name-IDs=*", "--name-languages=*", "--notdef-outline"], { stdio: "inherit" });
    // Written whole first: a half-written cut must never be taken for a fresh one.
    copyFileSync(join(work, "cut.ttf"), `${cut}.part`);
    renameSync(`${cut}.part`, cut);
  } catch (e) {
    console.error(`fontTools could not cut the font (install the Debian package python3-fonttools): ${e}`);
    process.exit(1);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}
