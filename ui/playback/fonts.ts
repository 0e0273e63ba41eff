// The built-in calligraphy subtitle font, registered once per run under the family styles store.
import { subtitleFontFamily } from "../model/style";

export const subtitleFontUrl = "/fonts/FZMorvessa.ttf";
/**
 * The served file above is a cut of the font with the characters subtitles use, so that the
 * start does not wait for the whole 15.7 MB file; the whole file, registered under the same
 * family, follows once the start has settled and draws the rarer characters.
 */
export const subtitleFontWholeUrl = "/fonts/FZMorvessa-full.ttf";
const WHOLE_AFTER_MS = 3000;
let wholeAsked = false;

function takeUpWhole(): void {
  if (wholeAsked) return;
  wholeAsked = true;
  setTimeout(() => {
    loadSubtitleFont(subtitleFontWholeUrl).catch((e: unknown) => console.error("内置墨岚字体加载失败", e));
  }, WHOLE_AFTER_MS);
}

export const subtitleFontState = { loaded: false };

export async function loadSubtitleFont(url: string): Promise<void> {
  const face = new FontFace(subtitleFontFamily, `url("${url}")`);
  await face.load();
  document.fonts.add(face);
}

let inFlight: Promise<boolean> | null = null;

/** Whether the built-in font is registered; callers during a load share it, a failure is retried next time. */
export function ensureSubtitleFont(url = subtitleFontUrl): Promise<boolean> {
  if (subtitleFontState.loaded) return Promise.resolve(true);
  inFlight ??= loadSubtitleFont(url).then(
    () => {
      subtitleFontState.loaded = true;
      inFlight = null;
      if (url === subtitleFontUrl) takeUpWhole();
      return true;
    },
    (e: unknown) => {
      // Drawing falls back to the default face; only the export refuses, when it needs the font.
      console.error("内置墨岚字体加载失败", e);
      inFlight = null;
      return false;
    },
  );
  return inFlight;
}
