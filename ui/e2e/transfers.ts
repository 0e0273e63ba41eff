// Transfers through the real bridge against the stand-in: arguments, answers, error texts and
// `transfer-progress` events as the page sees them.
import { invoke, listen, localFileUrl } from "../shell/bridge";
import { assert, assertEq, check, fixtureDir, rejection, run, withTimeout } from "./harness";

interface Fixture {
  origin: string;
  get: string;
  put: string;
  size: number;
}
interface TransferProgress {
  id: string;
  done: number;
  total: number;
}

const fixture: Fixture = await (await fetch(localFileUrl(`${fixtureDir}/standin.json`))).json();
const events: TransferProgress[] = [];
listen<TransferProgress>("transfer-progress", (e) => events.push(e));
const eventsOf = (id: string) => events.filter((e) => e.id === id);
// Events and answers travel by different ways; give the last event a moment to arrive.
const settle = () => new Promise((r) => setTimeout(r, 200));

check("a download lands in its file and reports progress under its id", async () => {
  const out = `${fixtureDir}/down/obj.bin`;
  assertEq(await invoke("http_get_file", { id: "e2e-get", url: fixture.get, out }), null);
  await settle();
  const ev = eventsOf("e2e-get");
  assert(ev.length > 0, "no progress events");
  const last = ev[ev.length - 1]!;
  assertEq(Object.keys(last), ["id", "done", "total"], "event keys");
  assertEq([last.done, last.total], [fixture.size, fixture.size], "last event");
  assertEq((await (await fetch(localFileUrl(out))).arrayBuffer()).byteLength, fixture.size, "file size");
});

check("an upload answers HttpResult, whatever the status", async () => {
  const path = `${fixtureDir}/obj.bin`;
  const headers = { "Content-Type": "video/mp4" };
  const ok = await invoke<{ status: number; body: string }>("http_put_file", { id: "e2e-put", url: fixture.put, headers, path });
  assertEq(Object.keys(ok), ["status", "body"], "result keys");
  assertEq(ok, { status: 200, body: "" });
  const again = await invoke<{ status: number; body: string }>("http_put_file", {
    id: "e2e-put-2",
    url: fixture.put,
    headers: { ...headers, "x-oss-forbid-overwrite": "true" },
    path,
  });
  assertEq(again.status, 409, "status");
  assert(again.body.includes("<Code>FileAlreadyExists</Code>"), again.body);
});

check("failures reach the page as their texts", async () => {
  const text404 = await rejection(invoke("http_get_text", { url: `${fixture.origin}/_standin/reply?status=404&body=gone` }));
  assertEq(text404, "下载失败（HTTP 404）：gone");
  const crlf = await rejection(
    invoke("http_put_file", { id: "e2e-crlf", url: fixture.put, headers: { "X-A": "a\r\nX-B: c" }, path: `${fixtureDir}/obj.bin` }),
  );
  assert(crlf.startsWith("网络错误："), crlf);
});

check("cancel_transfer from the page stops a stalled download", async () => {
  const job = invoke("http_get_file", { id: "e2e-stall", url: `${fixture.get}&standin-stall-after=0`, out: `${fixtureDir}/stall.bin` });
  await new Promise((r) => setTimeout(r, 300));
  assertEq(await invoke("cancel_transfer", { id: "e2e-stall" }), null);
  assertEq(await withTimeout(rejection(job), 10000, "cancelled download"), "已取消");
});

check("service address and login store", async () => {
  assert(String(await invoke("api_base")).endsWith("/api/cut"), "api_base");
  assertEq(await invoke("auth_save", { content: '{"token":"t"}' }), null);
  assertEq(await invoke("auth_load"), '{"token":"t"}');
  assertEq(await invoke("auth_save", { content: null }), null);
  assertEq(await invoke("auth_load"), null);
});

void run();
