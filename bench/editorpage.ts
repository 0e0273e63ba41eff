// Shared by the editor benchmarks: the app's page mounted and the editor wired up, a frame to
// wait for, and the spread of timed rounds.
import "../ui/style/main.css";
import page from "../ui/index.html?raw";
import { initEditor } from "../ui/editor/editor";
import { wireDataClose } from "../ui/shell/confirm";
import { initPlatform } from "../ui/shell/platformLayer";

/** The app's markup without its scripts, then the platform, the close guard and the editor. */
export function mountEditorPage(): void {
  const doc = new DOMParser().parseFromString(page, "text/html");
  for (const s of doc.querySelectorAll("script")) s.remove();
  document.body.replaceChildren(...[...doc.body.childNodes].map((n) => document.importNode(n, true)));
  initPlatform();
  wireDataClose();
  initEditor();
}

export function stats(xs: number[]): string {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `p50 ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (${s.length} rounds)`;
}

export const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
