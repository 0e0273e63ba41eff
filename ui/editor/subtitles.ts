// Subtitles in and out of the open draft (SRT import and export), relinking a material to a
// file on this computer, and finding a cue by its text.
import { newId } from "../model/draft";
import { baseName } from "../model/library";
import { parseSrt, toSrt } from "../model/srt";
import { store, type StoreWork } from "../model/store";
import type { Cue, Draft, Material } from "../model/types";
import { importSrt, normalizeCues, probeMaterial } from "../edits/importer";
import { EPS, MIN_LEN, TRACK_NAMES } from "../edits/tracks";
import { player } from "../playback/player";
import { askDialog, invoke, openDialog, saveDialog } from "../shell/bridge";
import { once } from "../shell/current";
import { element } from "../shell/modal";
import { isTablet } from "../shell/platformLayer";
import { cueList, formatTenths } from "../timeline/cuelist";
import { timeline } from "../timeline/timeline";
import { materialsPanel } from "./materials";
import { currentCueIndex, forOpenDraft, select, showStatus } from "./state";
import { fileFailureText, messageOf, withoutPaths } from "../shell/reason";

interface FileInfo {
  exists: boolean;
  size: number;
}

/** The host's read_text refusal of bytes that are not UTF-8, after the path. */
const NOT_UTF8 = "stream did not contain valid UTF-8";

/** Why an SRT file could not be read, in words the user can act on. */
export function srtReadFailure(text: string, path: string): string {
  const name = baseName(path);
  // GBK and UTF-16 are how most older Chinese subtitles were saved.
  if (text.endsWith(NOT_UTF8)) {
    return `导入失败：「${name}」不是 UTF-8 编码的文字（可能是 GBK 或 UTF-16）。请用文本编辑器把它另存为 UTF-8 编码后再导入；现有的字幕没动`;
  }
  return "导入失败：" + fileFailureText(text, path, "读不了", "read");
}

/** A file name for the save dialog: a separator in the draft name would make it a folder. */
export function srtFileName(draftName: string): string {
  return (draftName.replace(/[\\/]/g, "_") || "字幕") + ".srt";
}

/** Left-panel tab switch; the editor page owns the tabs. */
let showCuesTab: () => void = () => {};

/**
 * Imports an SRT file over the cues. Given the work of the import it came with (files of one
 * pick), its change joins that work's undo step, and nothing is changed once the work was stopped.
 */
export async function importSrtFile(path: string, work?: StoreWork): Promise<void> {
  const same = forOpenDraft();
  const name = baseName(path);
  // Read and checked before anything is asked: a file that cannot be imported is said so at once.
  let text: string;
  let size: number;
  try {
    const info = await invoke<FileInfo>("file_info", { path });
    if (!info?.exists) throw new Error(`${path}: No such file or directory`);
    size = info.size;
    text = await invoke<string>("read_text", { path });
  } catch (e) {
    if (same.current()) showStatus(srtReadFailure(messageOf(e), path));
    return;
  }
  if (!same.current() || work?.stopped) return;
  let read: Cue[];
  try {
    read = parseSrt(text).map((c) => ({ ...c, id: "" }));
  } catch (e) {
    showStatus(`导入失败：「${name}」${messageOf(e)}`);
    return;
  }
  if (read.length === 0) {
    showStatus(`「${name}」里没找到字幕，现有的字幕没动`);
    return;
  }
  if (normalizeCues(read).length === 0) {
    showStatus(`「${name}」里的 ${read.length} 条字幕时间都不对，没有导入，现有的字幕没动`);
    return;
  }
  const count = store.draft.cues.length;
  if (count > 0) {
    let yes = false;
    try {
      yes = await askDialog(`现在已经有 ${count} 条字幕，用「${name}」替换掉吗？（可以撤销）`, { title: "导入 SRT", kind: "warning" });
    } catch (e) {
      if (same.current()) showStatus("导入失败：" + messageOf(e));
      return;
    }
    if (!yes || !same.current() || work?.stopped) return;
  }
  const material: Material = { id: newId(), kind: "srt", name, path, size, duration: 0 };
  const n = work ? work.act(() => importSrt(text, material)) : importSrt(text, material);
  const kept = store.draft.cues.length;
  showCuesTab();
  // The count read may exceed the cues kept (reversed, empty or fully overlapped times).
  showStatus(kept < n ? `导入了 ${kept} 条字幕（${n - kept} 条时间不对，没有导入）` : `导入了 ${n} 条字幕`);
  timeline.zoomForProofread();
}

async function chooseSrt(): Promise<void> {
  // The pick is for the draft the chooser was opened over, only while it is open.
  const same = forOpenDraft();
  let path: string | null;
  try {
    path = await openDialog({ filters: [{ name: "SRT 字幕", extensions: ["srt"] }] });
  } catch (e) {
    if (same.current()) showStatus("导入失败：" + messageOf(e));
    return;
  }
  if (path && same.current()) await importSrtFile(path);
}

export async function exportSrt(): Promise<void> {
  const cues = store.draft.cues;
  if (cues.length === 0) {
    showStatus("还没有字幕");
    return;
  }
  // The cues as they are now are what gets written, even if the dialog stays open a while.
  const content = toSrt(cues);
  const n = cues.length;
  // What became of the file is said in the draft it came from, not over another one.
  const same = forOpenDraft();
  let path: string | null = null;
  try {
    path = await saveDialog({
      defaultPath: srtFileName(store.draft.name),
      filters: [{ name: "SRT", extensions: ["srt"] }],
    });
    // Closed meanwhile: what the user asked of that draft is not done over whatever is open now.
    if (!path || !same.current()) return;
    // Its new text is written beside it, noted first: a kill before the rename leaves nothing.
    await invoke("write_text", { path, note: true, content });
  } catch (e) {
    if (same.current())
      showStatus("导出失败：" + (path ? fileFailureText(e, path, "没有写上", "write") : withoutPaths(messageOf(e))));
    return;
  }
  if (same.current()) showStatus(`已导出 ${n} 条字幕`);
}

const KIND_NAMES: Readonly<Record<string, string>> = { video: "视频", audio: "声音", image: "图片", srt: "字幕" };

/** Seconds with at most one decimal, as the user reads them. */
function seconds(t: number): string {
  return String(Math.round(t * 10) / 10);
}

/**
 * What the user should know before a material is pointed at the probed file: another kind of
 * content, or less of it than the timeline's clips take. Empty when the file fits.
 */
export function relinkMismatch(material: Material, probed: Material, draft: Draft): string[] {
  const problems: string[] = [];
  const kind = probed.kind;
  if (kind !== material.kind) {
    problems.push(`「${probed.name}」是${KIND_NAMES[kind]}，原来的「${material.name}」是${KIND_NAMES[material.kind]}`);
  }
  if (material.kind !== "image" && kind !== "image") {
    let used = 0;
    for (const c of [...draft.visual, ...draft.audio]) {
      if (c.materialId === material.id) used = Math.max(used, c.in + c.duration);
    }
    // Half a frame of slack: durations of the same content differ by a container's rounding.
    if (probed.duration + 0.02 < used) {
      problems.push(`「${probed.name}」只有 ${seconds(probed.duration)} 秒，时间线上用到了原来素材的前 ${seconds(used)} 秒`);
    }
  }
  return problems;
}

function tooShortText(name: string, duration: number): string {
  return `「${name}」只有 ${duration.toFixed(2)} 秒，比最短的片段（${MIN_LEN} 秒）还短`;
}

const trackOf = (kind: Material["kind"]) => (kind === "audio" ? "audio" : "visual");

/**
 * A relink the user accepted for a file that differs: the material takes the file's kind and
 * facts, and its clips are cut to the file's length.
 */
export function adoptProbed(draft: Draft, m: Material, probed: Material): void {
  m.kind = probed.kind;
  m.duration = probed.duration;
  if (probed.width === undefined) delete m.width;
  else m.width = probed.width;
  if (probed.height === undefined) delete m.height;
  else m.height = probed.height;
  if (probed.orientation === undefined) delete m.orientation;
  else m.orientation = probed.orientation;
  if (probed.hasAudio === undefined) delete m.hasAudio;
  else m.hasAudio = probed.hasAudio;
  if (probed.colorSpace === undefined) delete m.colorSpace;
  else m.colorSpace = probed.colorSpace;
  takePictureStart(m, probed);
  // A picture lasts as long as its clips.
  if (m.kind === "image") return;
  const end = m.duration;
  if (end < MIN_LEN && [...draft.visual, ...draft.audio].some((c) => c.materialId === m.id)) {
    throw new Error(tooShortText(probed.name, end));
  }
  for (const c of [...draft.visual, ...draft.audio]) {
    if (c.materialId !== m.id || c.in + c.duration <= end + EPS) continue;
    // A clip that only used what lies past the new end takes the file's last part instead.
    if (end - c.in < MIN_LEN) c.in = Math.max(0, end - c.duration);
    c.duration = end - c.in;
  }
}

/** Where the new file's picture starts is its own, also when the rest of the old facts stay. */
function takePictureStart(m: Material, probed: Material): void {
  if (probed.pictureStart === undefined) delete m.pictureStart;
  else m.pictureStart = probed.pictureStart;
}

/** Relinks one material; a second 关联 while one is on its way (its file checked) does nothing. */
export const relinkMaterial = once(relink);

async function relink(material: Material): Promise<void> {
  const same = forOpenDraft();
  // A name without an extension (or a hidden file's leading dot only) offers every file.
  const dot = material.name.lastIndexOf(".");
  const ext = dot > 0 && dot < material.name.length - 1 ? material.name.slice(dot + 1).toLowerCase() : "";
  const all = { name: "所有文件", extensions: ["*"] };
  let path: string | null;
  try {
    path = await openDialog({
      filters: ext ? [{ name: material.name, extensions: [ext, ext.toUpperCase()] }, all] : [all],
    });
  } catch (e) {
    if (same.current()) showStatus("关联失败：" + messageOf(e));
    return;
  }
  if (!path || !same.current()) return;
  const chosen = baseName(path);
  try {
    const info = await invoke<FileInfo>("file_info", { path });
    if (!same.current()) return;
    if (!info?.exists) throw new Error(`${path}: No such file or directory`);
    // A picture or a shorter clip in place of a video would go unnoticed until the export.
    let accepted = false;
    let probed: Material | null = null;
    if (material.kind !== "srt") {
      probed = await probeMaterial(path);
      if (!same.current()) return;
      const kind = probed.kind;
      const clips = [...store.draft.visual, ...store.draft.audio].some((c) => c.materialId === material.id);
      if (clips && trackOf(kind) !== trackOf(material.kind)) {
        showStatus(`关联失败：「${chosen}」是${KIND_NAMES[kind]}，放不进${TRACK_NAMES[trackOf(material.kind)]}上「${material.name}」的片段`);
        return;
      }
      // No clip may be shorter than the editor allows; the clips would have to be cut below it.
      if (clips && kind !== "image" && probed.duration < MIN_LEN) {
        showStatus(`关联失败：${tooShortText(chosen, probed.duration)}`);
        return;
      }
      const problems = relinkMismatch(material, probed, store.draft);
      if (problems.length > 0) {
        const yes = await askDialog(`${problems.join("；")}。还是要用它吗？`, { title: "关联素材", kind: "warning" });
        if (!yes) return;
        accepted = true;
      }
    }
    let md5: string | undefined;
    if (material.md5) {
      showStatus("正在核对文件…");
      const digest = await invoke<string>("file_md5", { path });
      if (!same.current()) return;
      // A file already accepted as different is not asked about twice.
      if (digest !== material.md5 && accepted) md5 = digest;
      else if (digest !== material.md5) {
        const yes = await askDialog(
          `「${chosen}」和原来的「${material.name}」不是同一个文件（内容不一样）。还是要用它吗？`,
          { title: "关联素材", kind: "warning" },
        );
        if (!yes) return;
        md5 = digest;
      }
    }
    if (!same.current()) return;
    const id = material.id;
    // The user took a file that differs: it is what the timeline and the export use from now on.
    const adopt = probed && (accepted || md5 !== undefined) ? probed : null;
    store.commit("structure", (d) => {
      const m = d.materials.find((x) => x.id === id);
      if (!m) throw new Error("这个素材已经不在草稿里了");
      m.path = path;
      m.size = info.size;
      if (md5 !== undefined) m.md5 = md5;
      if (adopt) adoptProbed(d, m, adopt);
      else if (probed) takePictureStart(m, probed);
    });
  } catch (e) {
    // A failure for a draft left meanwhile is not said over another one; the probe's own texts
    // already name the file, a host's names it by its path.
    if (same.current()) showStatus("关联失败：" + fileFailureText(e, path, "读不了", "read"));
    return;
  }
  await materialsPanel.recheck();
  if (!same.current()) return;
  player.refresh();
  showStatus("已关联：" + chosen);
}

/** Enter in the find field: the next cue after the current one whose text holds the query. */
export function findNext(query: string): void {
  const t = query.trim();
  if (!t) return;
  const cues = store.draft.cues;
  const n = cues.length;
  const start = currentCueIndex();
  for (let k = 1; k <= n; k++) {
    const i = (((start + k) % n) + n) % n;
    const cue = cues[i];
    const at = cue.text.indexOf(t);
    if (at < 0) continue;
    select({ kind: "cue", id: cue.id });
    void player.seek(cue.start);
    timeline.reveal(cue.start);
    // The cue's row is a one-line field, whose value has the text's line breaks taken out.
    const breaks = cue.text.slice(0, at).match(/[\r\n]/g)?.length ?? 0;
    cueList.focusCue(cue.id, at - breaks, false);
    element("cue-find").focus();
    showStatus(`第 ${i + 1} 条（${formatTenths(cue.start)}）`);
    return;
  }
  showStatus(`没找到「${t}」`);
}

let wired = false;

export function wireSubtitles(switchToCues: () => void): void {
  if (wired) return;
  wired = true;
  showCuesTab = switchToCues;
  if (!isTablet) {
    element("btn-srt").addEventListener("click", () => void chooseSrt());
    element("btn-srt-out").addEventListener("click", () => void exportSrt());
  }
  const find = element<HTMLInputElement>("cue-find");
  find.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.isComposing) return;
    e.preventDefault();
    findNext(find.value);
  });
}
