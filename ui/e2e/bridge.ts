import { invoke, invokeBytes, invokeRaw, invokeUnchecked, listen, localFileUrl, writeFileBytes } from "../shell/bridge";
import { assert, assertEq, check, fixtureDir, rejection, run, withTimeout } from "./harness";

check("unknown command", async () => {
  assertEq(await rejection(invokeUnchecked("list_draft")), "Command list_draft not found");
});

check("missing key", async () => {
  assertEq(
    await rejection(invoke("read_text", {})),
    "invalid args `path` for command `read_text`: command read_text missing required key path",
  );
});

check("mismatched type", async () => {
  const text = await rejection(invoke("read_text", { path: 5 }));
  assert(text.startsWith("invalid args `path` for command `read_text`: "), text);
  assert(text.includes("string"), text);
});

check("bytes payload for a keyed command", async () => {
  assertEq(
    await rejection(invokeRaw("read_text", new Uint8Array([1, 2, 3]))),
    "invalid args `path` for command `read_text`: command read_text expected a value for key path but the IPC call used a bytes payload",
  );
});

check("exit_app refuses a fraction and the process goes on", async () => {
  const text = await rejection(invoke("exit_app", { code: 1.5 }));
  assert(text.startsWith("invalid args `code` for command `exit_app`: "), text);
  assertEq(await invoke("api_base").then((v) => typeof v), "string");
});

check("malformed JSON body is answered, not fatal", async () => {
  const res = await fetch("ipc://localhost/read_text", {
    method: "POST",
    body: "{",
    headers: { "Content-Type": "application/json" },
  });
  assert(res.status !== 200, `status ${res.status}`);
  assert((await res.text()).length > 0, "empty error text");
  assertEq(await invoke("api_base").then((v) => typeof v), "string");
});

check("media server: token required, ranges answered", async () => {
  const url = localFileUrl(`${fixtureDir}/clip #1 a.mp4`);
  const base = window.__vmHost!.mediaBase;
  const origin = new URL(base).origin;
  const tail = url.slice(base.length);
  assertEq((await fetch(origin + tail)).status, 403, "without token");
  assertEq((await fetch(origin + "/0123456789abcdef0123456789abcdef" + tail)).status, 403, "wrong token");
  assertEq((await fetch(base + "/nonexistent/file.mp4")).status, 404, "missing file");
  const full = await fetch(url);
  assertEq(full.status, 200, "whole file");
  const size = (await full.arrayBuffer()).byteLength;
  const part = await fetch(url, { headers: { Range: "bytes=100-199" } });
  assertEq(part.status, 206, "range status");
  assertEq(part.headers.get("Content-Range"), `bytes 100-199/${size}`, "content range");
  assertEq((await part.arrayBuffer()).byteLength, 100, "range length");
  assertEq((await fetch(url, { headers: { Range: `bytes=${size + 10}-` } })).status, 416, "past the end");
});

check("media server: names holding % and other escapes", async () => {
  const bytes = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
  for (const name of ["p%d.png", "50% 折扣 %25.png", "a+b&c=d?.png"]) {
    const path = `${fixtureDir}/${name}`;
    await writeFileBytes(path, bytes);
    const res = await fetch(localFileUrl(path));
    assertEq(res.status, 200, `${name}: status`);
    assertEq([...new Uint8Array(await res.arrayBuffer())], [...bytes], `${name}: bytes`);
  }
});

check("5 MB raw body round trip", async () => {
  const bytes = new Uint8Array(5 * 1024 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
  const path = `${fixtureDir}/round trip 测试.bin`;
  await writeFileBytes(path, bytes);
  const back = new Uint8Array(await invokeBytes("read_file", { path }));
  assertEq(back.length, bytes.length, "length");
  for (let i = 0; i < bytes.length; i++) if (back[i] !== bytes[i]) throw new Error(`byte ${i} differs`);
});

check("event from a worker thread; sync answers while async runs", async () => {
  const seen: number[] = [];
  const off = listen<number>("ffmpeg-progress", (s) => seen.push(s));
  const run = invoke<{ code: number }>("run_ffmpeg", {
    args: ["-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:rate=25:size=640x360",
      "-c:v", "libx264", "-preset", "veryslow", "-progress", "pipe:1", "-f", "null", "-"],
  });
  // While ffmpeg runs, a synchronous command answers at once.
  const t0 = performance.now();
  await invoke("file_info", { path: fixtureDir });
  const syncMs = performance.now() - t0;
  const result = await withTimeout(run, 60000, "run_ffmpeg");
  off();
  assertEq(result.code, 0, "ffmpeg exit code");
  assert(seen.length > 0, "no ffmpeg-progress event arrived");
  assert(syncMs < 1000, `file_info took ${syncMs} ms while ffmpeg ran`);
});

check("local video with blank and # plays and seeks", async () => {
  const video = document.createElement("video");
  video.muted = true;
  video.src = localFileUrl(`${fixtureDir}/clip #1 a.mp4`);
  document.body.append(video);
  await withTimeout(
    new Promise<void>((resolve, reject) => {
      video.addEventListener("loadedmetadata", () => resolve(), { once: true });
      video.addEventListener("error", () => reject(new Error(`media error ${video.error?.code}`)), { once: true });
    }),
    20000,
    "loadedmetadata",
  );
  assert(Math.abs(video.duration - 10) < 0.2, `duration ${video.duration}`);
  await video.play();
  video.currentTime = 7;
  await withTimeout(
    new Promise<void>((resolve) => video.addEventListener("seeked", () => resolve(), { once: true })),
    20000,
    "seeked",
  );
  assert(Math.abs(video.currentTime - 7) < 0.5, `currentTime ${video.currentTime}`);
  video.pause();
});

void run();
