// The export run of the editor page against the real host and ffmpeg, over the files of an earlier
// export of the same name: the overwrite agreed to, then cancelled while each output is made (the
// video, the cover picture, the sound file, the subtitle file), the folder's files stay byte for
// byte as they were and nothing the run wrote is left; a sound run that fails keeps the finished
// video and cover and the older sound file; a run to the end replaces all four.
import { newDraft } from "../model/draft";
import type { Draft } from "../model/types";
import { applyCover } from "../editor/cover";
import { exportState, openExportDialog } from "../export/dialog";
import { store } from "../model/store";
import { isExporting } from "../export/run";
import { invoke, invokeBytes, writeFileBytes } from "../shell/bridge";
import { assert, assertEq, check, fixtureDir, run, waitUntil } from "./harness";
import { openInEditor } from "./editorkit";
import { throughHostCalls } from "./hostcalls";

const dir = `${fixtureDir}/d1`;
const folder = `${fixtureDir}/out/课`;
const olderFiles = ["课.mp4", "课-封面.jpg", "课.mp3", "课.srt", "笔记.txt"].map((n) => `${folder}/${n}`);
const el = (id: string) => document.getElementById(id) as HTMLElement;

// The page's calls to the host, seen on their way: the overwrite question is answered here as a
// user agreeing would; every other call goes to the real host.
const asked: string[] = [];
/** Every path the page had the host write: ffmpeg's outputs, written texts, renames' targets. */
const written = new Set<string>();
/** ffmpeg runs by output, true once the host answered. */
const answered = new Map<string, boolean>();
let onCall: (name: string, args: Record<string, unknown>) => Promise<void> | void = () => {};
throughHostCalls(async ({ name, args }, send) => {
  if (name === "shell.dialog.ask") {
    asked.push(String(args.message));
    return new Response("true", { status: 200, headers: { "Content-Type": "application/json" } });
  }
  const out = name === "run_ffmpeg" ? (args.args as string[]).at(-1)! : name === "write_text" ? String(args.path) : name === "rename_file" ? String(args.to) : "";
  if (out) written.add(out);
  await onCall(name, args);
  if (name !== "run_ffmpeg") return send();
  answered.set(out, false);
  try {
    return await send();
  } finally {
    answered.set(out, true);
  }
});

const md5 = (path: string) => invoke<string>("file_md5", { path });
const exists = async (path: string) => (await invoke<{ exists: boolean }>("file_info", { path })).exists;

/** Each file of the folder as its MD5 and its file's identity (a file renamed into place is a new one). */
async function digests(): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const p of olderFiles) {
    const info = await invoke<{ exists: boolean; id?: string }>("file_info", { path: p });
    out[p.slice(folder.length + 1)] = info.exists ? `${await md5(p)} ${info.id ?? ""}` : "(gone)";
  }
  return out;
}

/** Puts back any older file a check before this one changed or removed. */
async function restore(): Promise<void> {
  for (const p of olderFiles) {
    const orig = `${fixtureDir}/orig/${p.slice(folder.length + 1)}`;
    if ((await exists(p)) && (await md5(p)) === (await md5(orig))) continue;
    await writeFileBytes(p, await invokeBytes("read_file", { path: orig }));
  }
}

/** Paths the run wrote that are still there, other than the older files. */
async function leftBehind(): Promise<string[]> {
  const left: string[] = [];
  for (const p of written) if (!olderFiles.includes(p) && p.startsWith(folder) && (await exists(p))) left.push(p.slice(folder.length + 1));
  return left;
}

function seededDraft(): Draft {
  const d = newDraft("课");
  d.materials = [
    { id: "v", kind: "video", name: "v.mp4", path: `${fixtureDir}/v.mp4`, size: 1, duration: 6, width: 640, height: 360, hasAudio: true },
    { id: "a", kind: "audio", name: "a.wav", path: `${fixtureDir}/a.wav`, size: 1, duration: 4 },
  ];
  d.visual = [{ id: "c1", materialId: "v", start: 0, in: 0, duration: 6, volume: 1, muted: false, scale: 1, x: 0, y: 0 }];
  d.audio = [{ id: "a1", materialId: "a", start: 0, in: 0, duration: 4, volume: 0.5, muted: false }];
  d.cues = [
    { id: "q1", start: 1, end: 2.5, text: "第一句" },
    { id: "q2", start: 3, end: 5, text: "第二句" },
  ];
  d.cover = { source: "image", path: `${fixtureDir}/cover.png` };
  d.export = { ...d.export, video: true, res: 480, audio: true, audioFormat: "mp3", subtitles: true, subtitleFormat: "srt", lastDir: `${fixtureDir}/out` };
  return d;
}

/** Starts the export with 导出 and waits until the run has ended, its clean-up included. */
async function exportOnce(): Promise<void> {
  await openExportDialog();
  assertEq((el("ex-dir") as HTMLInputElement).value, `${fixtureDir}/out`, "folder");
  assertEq((el("ex-name") as HTMLInputElement).value, "课", "name");
  const n = asked.length;
  el("ex-go").click();
  assert(await waitUntil(() => asked.length > n, 20_000), "the overwrite question");
  assertEq(asked.at(-1), `「${folder}」里已经有：\n课.mp4\n课-封面.jpg\n课.mp3\n课.srt\n\n覆盖吗？`, "question");
  assert(await waitUntil(() => !isExporting(), 90_000), "the run ends");
}

const isPart = (path: string, ext: string) => path.startsWith(folder + "/.") && path.endsWith(".part" + ext);

check("the editor opens the draft over an earlier export's folder", () => openInEditor(dir, seededDraft()));

// Cancelled with the button while each output is made; ffmpeg's outputs once their temporary
// file is there (ffmpeg is writing it), the subtitle file as its text goes to the host.
for (const [what, command, ext] of [
  ["the video", "run_ffmpeg", ".mp4"],
  ["the cover picture", "run_ffmpeg", ".jpg"],
  ["the sound file", "run_ffmpeg", ".mp3"],
  ["the subtitle file", "write_text", ".srt"],
] as const) {
  check(`cancelled during ${what} after the overwrite was agreed: the folder as it was`, async () => {
    await restore();
    const before = await digests();
    written.clear();
    let at = "";
    let stillRunning = true;
    onCall = (name, args) => {
      const out = name === "run_ffmpeg" ? (args.args as string[]).at(-1)! : String(args.path ?? "");
      if (name !== command || at || !isPart(out, ext)) return;
      at = out;
      if (name === "write_text") {
        el("ex-cancel").click();
        return;
      }
      // The click lands while that ffmpeg runs: its file is there and the host has not answered.
      void (async () => {
        await waitUntil(() => answered.get(out) === false, 10_000);
        while (!(await exists(out)) && answered.get(out) === false) await new Promise((r) => setTimeout(r, 5));
        stillRunning = answered.get(out) === false;
        el("ex-cancel").click();
      })();
    };
    try {
      await exportOnce();
    } finally {
      onCall = () => {};
    }
    assert(at, `no ${ext} was begun`);
    // A cover conversion may be over within the page's look at its file; the others cannot.
    if (ext !== ".jpg") assert(stillRunning, `ffmpeg had finished ${ext} before the cancel`);
    assertEq(exportState.mode, "form", "back in the form");
    assertEq(await digests(), before, "the older files");
    assertEq(await leftBehind(), [], "files the run left");
  });
}

check("a sound run that fails keeps the finished video and cover, and the older sound and subtitles", async () => {
  await restore();
  const before = await digests();
  written.clear();
  const sound = `${fixtureDir}/a.wav`;
  const away = `${fixtureDir}/a.away`;
  // The sound file goes missing once the video is made: ffmpeg fails to read it.
  onCall = async (name, args) => {
    if (name === "run_ffmpeg" && isPart((args.args as string[]).at(-1)!, ".mp3")) await invoke("rename_file", { from: sound, to: away });
  };
  try {
    await exportOnce();
  } finally {
    onCall = () => {};
    if (await exists(away)) await invoke("rename_file", { from: away, to: sound });
  }
  assertEq(el("ex-done-title").textContent, "导出失败", "card");
  const msg = el("ex-done-msg").textContent ?? "";
  assert(msg.startsWith("音频导出失败：") && msg.includes("a.wav"), `message: ${msg}`);
  const after = await digests();
  assert(after["课.mp4"] !== before["课.mp4"] && after["课-封面.jpg"] !== before["课-封面.jpg"], "the new video and cover are in place");
  assertEq([after["课.mp3"], after["课.srt"], after["笔记.txt"]], [before["课.mp3"], before["课.srt"], before["笔记.txt"]], "the older sound, subtitles, notes");
  const probe = JSON.parse(await invoke<string>("probe", { path: `${folder}/课.mp4` })) as { format: { duration: string } };
  assert(Math.abs(Number(probe.format.duration) - 6.05) < 0.2, `the video's length ${probe.format.duration}`);
  assertEq(exportState.finished.map((p) => p.slice(folder.length + 1)), ["课.mp4", "课-封面.jpg"], "finished");
  assertEq(await leftBehind(), [], "files the run left");
  el("ex-cancel").click();
});

check("a run to the end replaces all four and leaves no temporary file", async () => {
  await restore();
  const before = await digests();
  written.clear();
  await exportOnce();
  assertEq(el("ex-done-title").textContent, "导出成功", `card: ${el("ex-done-msg").textContent}`);
  const after = await digests();
  for (const n of ["课.mp4", "课-封面.jpg", "课.mp3", "课.srt"]) assert(after[n] !== before[n] && after[n] !== "(gone)", `${n} replaced: ${after[n]}`);
  assertEq(after["笔记.txt"], before["笔记.txt"], "notes");
  assert((await invoke<string>("read_text", { path: `${folder}/课.srt` })).includes("第二句"), "subtitles");
  assertEq(await leftBehind(), [], "files the run left");
  el("ex-cancel").click();
});

/** A picture shrunk to 8 × 8 pixels of RGB, by ffmpeg: enough to tell two covers apart. */
let thumbs = 0;
async function thumb(path: string): Promise<Uint8Array> {
  const out = `${fixtureDir}/thumb${++thumbs}.rgb`;
  const r = await invoke<{ code: number; stderr_tail: string }>("run_ffmpeg", {
    args: ["-hide_banner", "-y", "-i", path, "-frames:v", "1", "-vf", "scale=8:8,format=rgb24", "-f", "rawvideo", out],
  });
  assertEq(r.code, 0, `thumbnail of ${path}: ${r.stderr_tail}`);
  return new Uint8Array(await invokeBytes("read_file", { path: out }));
}
const apart = (a: Uint8Array, b: Uint8Array) => Math.round(a.reduce((sum, v, i) => sum + Math.abs(v - b[i]!), 0) / a.length);

// The cover changes, or its file goes with the draft, while the video is made: the video's
// opening and the picture are still the one cover the run began with.
for (const [what, meanwhile] of [
  ["the cover changed in the editor", () => applyCover({ source: "image", path: `${fixtureDir}/red.png` }, false)],
  ["the draft's cover.png gone (the draft deleted)", () => invoke("remove_file", { path: `${dir}/cover.png` })],
] as const) {
  check(`${what} during the run: the video opens with the picture's cover`, async () => {
    await restore();
    const began = { ...store.draft.cover! };
    // Plain colours, so the two covers are told apart whatever the scaling does to edges.
    await applyCover({ source: "image", path: `${fixtureDir}/blue.png` }, false);
    store.commit("edit", (d) => {
      d.coverIntro = true;
    });
    written.clear();
    // Once the video's ffmpeg has read the cover, before the picture is made.
    onCall = async (name, args) => {
      if (name === "run_ffmpeg" && isPart((args.args as string[]).at(-1)!, ".jpg")) await meanwhile();
    };
    try {
      await exportOnce();
    } finally {
      onCall = () => {};
    }
    try {
      assertEq(el("ex-done-title").textContent, "导出成功", `card: ${el("ex-done-msg").textContent}`);
      assert(exportState.finished.some((p) => p.endsWith("课-封面.jpg")), "the cover picture is made");
      const [first, picture, blue, red] = await Promise.all([`${folder}/课.mp4`, `${folder}/课-封面.jpg`, `${fixtureDir}/blue.png`, `${fixtureDir}/red.png`].map(thumb));
      const seen = `the video's first frame is ${apart(first, blue)} from the first cover and ${apart(first, red)} from the later; the picture ${apart(picture, blue)} and ${apart(picture, red)}`;
      assert(apart(first, blue) < 12 && apart(picture, blue) < 12, `the video's opening and the picture are the cover the run began with: ${seen}`);
      assertEq(await leftBehind(), [], "files the run left");
    } finally {
      el("ex-cancel").click();
      await applyCover(began, false);
    }
  });
}

void run();
