// The editor page of the program, opened on a draft written for the check: the real markup,
// platform, dialogs and built-in font, as the export pages use it.
import { initEditor, openEditor } from "../editor/editor";
import type { LocalDraft } from "../model/library";
import type { Draft } from "../model/types";
import { ensureSubtitleFont } from "../playback/fonts";
import { invoke } from "../shell/bridge";
import { wireDataClose } from "../shell/confirm";
import { initPlatform } from "../shell/platformLayer";
import { assert, assertEq } from "./harness";
import { loadSkeleton } from "./skeleton";

/** Writes `draft` into the folder `dir` and opens it in the editor. */
export async function openInEditor(dir: string, draft: Draft): Promise<void> {
  await loadSkeleton();
  initPlatform();
  wireDataClose();
  initEditor();
  assertEq(await ensureSubtitleFont(), true, "the built-in font");
  await invoke("make_dir", { path: dir });
  await invoke("write_text_atomic", { path: `${dir}/draft.json`, content: JSON.stringify(draft) });
  const info = await invoke<{ mtime_ms: number }>("file_info", { path: `${dir}/draft.json` });
  const entry: LocalDraft = { dir, draft: structuredClone(draft), mtime: info.mtime_ms };
  await openEditor(entry, () => {});
  assert(!(document.getElementById("editor") as HTMLElement).hidden, "editor shown");
}
