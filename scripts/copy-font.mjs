// The built-in subtitle font comes from Debian's fonts-lxgw-wenkai; it is copied, never committed.
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const source = "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf";
const target = join(root, "ui/public/fonts/FZMorvessa.ttf");
if (!existsSync(source)) {
  console.error(`missing ${source}: install the Debian package fonts-lxgw-wenkai`);
  process.exit(1);
}
mkdirSync(dirname(target), { recursive: true });
copyFileSync(source, target);
