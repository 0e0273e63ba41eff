/// <reference types="node" />
// Starts the stand-in and prints one JSON line {"port":N,"origin":"..."} on standard output.
//   tsx tools/standin/main.ts [--port N] [--data DIR] [--secret S] [--tls-cert PEM --tls-key PEM]
//                             [--cors-origin ORIGIN]... [--exit-on-stdin-close]
//                             [--exit-after-idle SECONDS] [--strict]
// Without --data the objects live in a fresh temporary folder that is removed on exit and the
// service's records only in memory; with it both are kept there across runs. --strict answers
// exactly the client's contract and nothing more.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";

import { Standin } from "./server";

const { values } = parseArgs({
  options: {
    port: { type: "string", default: "0" },
    data: { type: "string" },
    secret: { type: "string" },
    "tls-cert": { type: "string" },
    "tls-key": { type: "string" },
    "cors-origin": { type: "string", multiple: true },
    "exit-on-stdin-close": { type: "boolean", default: false },
    "exit-after-idle": { type: "string" },
    strict: { type: "boolean", default: false },
  },
});

const ownData = values.data === undefined;
const dataDir = values.data ?? mkdtempSync(join(tmpdir(), "vm-standin-"));
const tls =
  values["tls-cert"] && values["tls-key"]
    ? { cert: readFileSync(values["tls-cert"]), key: readFileSync(values["tls-key"]) }
    : undefined;

const standin = new Standin({ dataDir, secret: values.secret, tls, persist: !ownData, corsOrigins: values["cors-origin"], strict: values.strict });
const port = await standin.listen(Number(values.port));
process.stdout.write(JSON.stringify({ port, origin: standin.origin }) + "\n");

let ending = false;
const stop = () => {
  if (ending) return;
  ending = true;
  void standin.close().finally(() => {
    if (ownData) rmSync(dataDir, { recursive: true, force: true });
    process.exit(0);
  });
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
// A test that spawns the stand-in keeps our standard input open; when the test ends, however
// it ends, the pipe closes and the stand-in goes with it.
if (values["exit-on-stdin-close"]) {
  process.stdin.on("end", stop);
  process.stdin.on("close", stop);
  process.stdin.resume();
}
// For a stand-in started in the background (end-to-end fixtures): it goes by itself once no
// request has been open for the given time.
if (values["exit-after-idle"] !== undefined) {
  const idleMs = Number(values["exit-after-idle"]) * 1000;
  let open = 0;
  let timer: NodeJS.Timeout | undefined;
  const arm = () => {
    clearTimeout(timer);
    if (open === 0) timer = setTimeout(stop, idleMs);
  };
  const track = (_req: unknown, res: import("node:http").ServerResponse) => {
    open++;
    clearTimeout(timer);
    res.on("close", () => {
      open--;
      arm();
    });
  };
  for (const event of ["request", "checkContinue", "checkExpectation"]) standin.server.on(event, track);
  arm();
}
