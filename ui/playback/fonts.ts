// The built-in calligraphy subtitle font, registered once per run under the family styles store.
import { subtitleFontFamily } from "../model/style";

export const subtitleFontUrl = "/fonts/FZMorvessa.ttf";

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
