// What no page of ours would send, sent to every command and shell operation: each is answered
// with one line, nothing blocks, and the host keeps answering.
import { pendingFolder, runDownload } from "../cloud/download";
import { newTask } from "../cloud/queue";
import { invoke, invokeUnchecked, localFileUrl } from "../shell/bridge";
import { commands, shellOps } from "../shell/commands";
import { assert, assertEq, check, fixtureDir, rejection, run, withTimeout } from "./harness";

const names = Object.keys(commands);
const ops = Object.keys(shellOps).map((op) => `shell.${op}`);
const fifo = `${fixtureDir}/pipe`;
const huge = `${fixtureDir}/huge.bin`;
const tone = `${fixtureDir}/tone.wav`;

async function post(name: string, body: string): Promise<{ status: number; text: string }> {
  const res = await fetch(`ipc://localhost/${name}`, {
    method: "POST",
    body,
    headers: { "Content-Type": "application/json" },
  });
  return { status: res.status, text: await res.text() };
}

async function alive(): Promise<void> {
  assertEq(typeof (await withTimeout(invoke("api_base"), 10000, "api_base")), "string", "api_base");
}

/** A refusal: one line of text, in time. */
async function refused(p: Promise<unknown>, what: string): Promise<string> {
  const text = await withTimeout(rejection(p), 20000, what);
  assert(text.length > 0 && !text.includes("\n"), `${what}: not one line: ${JSON.stringify(text)}`);
  return text;
}

check("60,000 levels of nesting to every command and shell operation", async () => {
  const deep = "[".repeat(60000) + "]".repeat(60000);
  for (const name of [...names, ...ops]) {
    const { status, text } = await post(name, deep);
    assert(status !== 200, `${name}: status ${status}`);
    assert(text.includes("nested deeper"), `${name}: ${text}`);
  }
  await alive();
});

// Commands that take no keys would simply run; every other one meets a wrongly typed key first.
const takesNoKeys = new Set([
  "selftest_config", "app_data_dir", "drafts_root", "make_temp_dir", "list_drafts", "encoders",
  "cancel_ffmpeg", "api_base", "auth_load", "open_icp_query",
]);
const wrong = {
  code: "x", path: {}, src: [], dst: 1, dir: null, content: 7, args: 5, out: {}, start: "s",
  duration: "d", url: 1, id: 2, headers: 3, fullscreen: "yes", title: 1, directory: "x",
  multiple: 1, filters: "mp4", defaultPath: [], message: {}, okLabel: 2, cancelLabel: false,
};

check("wrongly typed arguments to every command and shell operation", async () => {
  for (const name of names.filter((n) => !takesNoKeys.has(n))) {
    await refused(invokeUnchecked(name, wrong), name);
  }
  const withKeys = ["window.setFullscreen", "dialog.open", "dialog.save", "dialog.ask", "dialog.message"];
  for (const op of withKeys) {
    const text = await refused(invokeUnchecked(`shell.${op}`, wrong), op);
    assert(text.startsWith("invalid args `"), `${op}: ${text}`);
  }
  assert(
    (await refused(invokeUnchecked("shell.window.setFullscreen", { fullscreen: "yes" }), "setFullscreen")).includes(
      "type must be boolean",
    ),
    "setFullscreen text",
  );
  await alive();
});

const pathCalls = (path: string): [string, Record<string, unknown>][] => [
  ["read_text", { path }],
  ["read_file", { path }],
  ["write_text", { path, content: "x" }],
  ["file_md5", { path }],
  ["probe", { path }],
  ["waveform", { path, out: `${fixtureDir}/w.bin` }],
  ["decode_pcm", { path, start: 0, duration: 1 }],
  ["http_put_file", { id: "p", url: "http://127.0.0.1:1/", headers: {}, path }],
];

check("a NUL byte in a path is refused by every file and media command", async () => {
  const cut = `${tone}\u0000.txt`;
  for (const [name, args] of [
    ...pathCalls(cut),
    ["http_get_file", { id: "g", url: "http://127.0.0.1:1/", out: `${fixtureDir}/dl\u0000x` }],
    ["waveform", { path: tone, out: `${fixtureDir}/w.bin\u0000x` }],
    ["remove_file", { path: cut }],
    ["make_dir", { path: cut }],
  ] as [string, Record<string, unknown>][]) {
    const text = await refused(invokeUnchecked(name, args), name);
    assert(text.includes("NUL"), `${name}: ${text}`);
  }
  await alive();
});

check("a FIFO is refused without blocking", async () => {
  for (const [name, args] of pathCalls(fifo)) await refused(invokeUnchecked(name, args), name);
  const res = await withTimeout(fetch(`${window.__vmHost!.mediaBase}${fifo}`), 10000, "media server");
  assertEq(res.status, 404, "media server status");
  await alive();
});

check("a sparse 1 TiB file: reads refused as too large, the host answering throughout", async () => {
  for (const name of ["read_text", "read_file"]) {
    const text = await refused(invokeUnchecked(name, { path: huge }), name);
    assert(text.includes("File too large"), `${name}: ${text}`);
  }
  // Hashing a terabyte of holes takes long on a worker; meanwhile everything else answers.
  void invokeUnchecked("file_md5", { path: huge }).catch(() => undefined);
  for (const name of ["probe", "waveform", "decode_pcm"]) {
    const args = { path: huge, out: `${fixtureDir}/w.bin`, start: 0, duration: 1 };
    await withTimeout(invokeUnchecked(name, args).catch(() => undefined), 60000, name);
  }
  await alive();
});

check("commands answer POST only", async () => {
  for (const name of ["make_temp_dir", "exit_app", "shell.window.close"]) {
    const res = await fetch(`ipc://localhost/${name}`);
    assertEq(res.status, 405, `${name} by GET`);
  }
  await alive();
});

check("a link to another address does not replace the page", async () => {
  const here = location.href;
  const a = document.createElement("a");
  a.href = "http://127.0.0.1:65000/elsewhere.html";
  a.textContent = "elsewhere";
  document.body.append(a);
  a.click();
  await new Promise((r) => setTimeout(r, 500));
  assertEq(location.href, here, "location");
  await alive();
});

// ---- transfers against a hostile server of our own (ui/e2e/hostileserver.mjs) -----------------

interface Hostile {
  origin: string;
  srtName: string;
  wholeSize: number;
}
const hostile: Hostile = JSON.parse((await (await fetch(localFileUrl(`${fixtureDir}/hostile.json`))).text()).split("\n")[0]!);
const dl = `${fixtureDir}/dl`;
const exists = async (path: string) => (await invoke<{ exists: boolean; size: number }>("file_info", { path })).exists;
const sizeOf = async (path: string) => (await invoke<{ exists: boolean; size: number }>("file_info", { path })).size;
const seen = async () => (await (await fetch(`${hostile.origin}/log`)).json()) as string[];

// One byte every 2 s under the real minimum rate: started first, judged last, so the minute it
// takes runs beside the other checks.
const trickleStart = performance.now();
const trickle = rejection(invoke("http_get_file", { id: "e2e-trickle", url: `${hostile.origin}/trickle`, out: `${dl}/trickle.bin`, max: 1000 }));

check("an answer past its listed size stops with an error and leaves no file", async () => {
  const out = `${dl}/endless.bin`;
  const text = await withTimeout(rejection(invoke("http_get_file", { id: "e2e-endless", url: `${hostile.origin}/endless`, out, max: 220 })), 30000, "endless");
  assertEq(text, "下载的内容比预期的大，已停止下载");
  assertEq([await exists(out), await exists(`${out}.part`)], [false, false], "files left");
});

check("a dropped download resumes from its partial file; a normal one lands whole", async () => {
  const out = `${dl}/drop.bin`;
  const first = await withTimeout(rejection(invoke("http_get_file", { id: "e2e-drop", url: `${hostile.origin}/drop`, out, max: hostile.wholeSize })), 30000, "drop");
  assert(first.startsWith("网络错误："), first);
  const kept = await sizeOf(`${out}.part`);
  assert(kept > 0 && kept < hostile.wholeSize, `partial file of ${kept} bytes`);
  assertEq(await invoke("http_get_file", { id: "e2e-drop-2", url: `${hostile.origin}/drop`, out, max: hostile.wholeSize }), null);
  assertEq(await sizeOf(out), hostile.wholeSize, "resumed file");
  assertEq(await exists(`${out}.part`), false, "partial file after the resume");
  const ranged = (await seen()).filter((r) => r === "GET /drop");
  assertEq(ranged.length, 2, "requests for /drop");
  assertEq(await invoke("http_get_file", { id: "e2e-whole", url: `${hostile.origin}/whole`, out: `${dl}/whole.bin`, max: hostile.wholeSize }), null);
  assertEq(await invoke<string>("file_md5", { path: `${dl}/whole.bin` }), await invoke<string>("file_md5", { path: out }), "same bytes");
});

check("material ids that would leave their folder are refused before any media is fetched", async () => {
  const root = await invoke<string>("drafts_root");
  for (const work of ["up", "upup", "dotdot", "dot", "nul", "slash"]) {
    const before = (await seen()).length;
    const task = newTask("down", { name: work, spaceId: "s1", run: async () => {} });
    const text = await withTimeout(rejection(runDownload(task, "s1", `w-${work}`)), 30000, work);
    assertEq(text, "工程文件打不开，请让上传的人重新上传", `${work}: error`);
    const asked = (await seen()).slice(before);
    assert(!asked.some((r) => r.startsWith("GET /media/")), `${work}: media fetched: ${asked.join(", ")}`);
  }
  for (const outside of [`${root}/x.bin`, `${root}/../x.bin`]) assertEq(await exists(outside), false, outside);
  assertEq((await invoke<unknown[]>("list_drafts")).length, 0, "drafts written");
});

check("a listed size passed fails the download and leaves no part of the file; a sound one lands", async () => {
  const task = newTask("down", { name: "big", spaceId: "s1", run: async () => {} });
  const text = await withTimeout(rejection(runDownload(task, "s1", "w-big")), 30000, "big");
  assertEq(text, "字幕.srt 比云端登记的大小还大，已停止下载");
  const first = pendingFolder("w-big");
  assert(first, "no folder for the failed download");
  const media = `${first}/media/${hostile.srtName}`;
  assertEq([await exists(media), await exists(`${media}.part`)], [false, false], "left of the refused file");
  const ok = newTask("down", { name: "ok", spaceId: "s1", run: async () => {} });
  await withTimeout(runDownload(ok, "s1", "w-ok"), 30000, "ok");
  assertEq(await invoke<string>("file_md5", { path: `${ok.dir}/media/${hostile.srtName}` }), hostile.srtName.slice(0, 32), "media file");
  const drafts = await invoke<{ dir: string }[]>("list_drafts");
  assertEq(drafts.length, 1, "drafts");
});

check(
  "one byte every 2 s is stalled within 150 s, its partial file no larger than listed",
  async () => {
    const left = 150_000 - (performance.now() - trickleStart);
    const text = await withTimeout(trickle, Math.max(0, left), "trickle");
    assert(text.startsWith("网络错误："), text);
    const part = `${dl}/trickle.bin.part`;
    assert((await sizeOf(part)) <= 1000, "partial file larger than listed");
  },
  { deadlineMs: 160_000 },
);

void run();
