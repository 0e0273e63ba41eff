// Process-level checks driven by scripts/e2e-edge.sh, one mode per run (?mode=...).
import { invokeUnchecked, listen } from "../../shell/bridge";
import { commands, shellOps } from "../../shell/commands";

const params = new URLSearchParams(location.search);
const mode = params.get("mode");
const marker = params.get("marker") ?? "vm-edge";
const sparse = params.get("sparse") ?? "";
const hang = params.get("hang") ?? "";

/** An ffmpeg run that never ends by itself, recognisable from outside by its marker. */
function endless(): Promise<unknown> {
  return invokeUnchecked("run_ffmpeg", {
    args: ["-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=rate=5:size=32x32", "-metadata", `comment=${marker}`,
      "-progress", "pipe:1", "-f", "null", "-"],
  }).catch(() => undefined);
}

/** Resolves once some run has reported progress, so the runs are really under way. */
function firstProgress(ms: number): Promise<void> {
  return new Promise((resolve) => {
    const off = listen("ffmpeg-progress", () => {
      off();
      resolve();
    });
    setTimeout(resolve, ms);
  });
}

async function main(): Promise<void> {
  switch (mode) {
    case "exit7": {
      // 50 jobs in flight on the worker threads: ffmpeg runs, hashes, transfers that hang, and
      // short runs and refused transfers that keep coming and going through the shared tables.
      const started = firstProgress(10000);
      for (let i = 0; i < 10; i++) void endless();
      for (let i = 0; i < 10; i++) void invokeUnchecked("file_md5", { path: sparse }).catch(() => undefined);
      for (let i = 0; i < 10; i++) void invokeUnchecked("http_get_text", { url: hang }).catch(() => undefined);
      const churn = (call: () => Promise<unknown>): void => {
        void call().catch(() => undefined).then(() => churn(call));
      };
      for (let i = 0; i < 10; i++) churn(() => invokeUnchecked("run_ffmpeg", { args: ["-version"] }));
      for (let i = 0; i < 10; i++) {
        churn(() => invokeUnchecked("http_get_file", { id: `t${i}`, url: "http://127.0.0.1:9/", out: `${sparse}.dl${i}` }));
      }
      await started;
      void invokeUnchecked("cancel_transfer", { id: "t0" });
      await invokeUnchecked("exit_app", { code: 7 });
      break;
    }
    case "orphans": {
      const started = firstProgress(10000);
      for (let i = 0; i < 5; i++) void endless();
      await started;
      console.log("E2E runs started");
      break;
    }
    case "link": {
      // One link over the whole window: the driving script clicks it like a user would.
      const a = document.createElement("a");
      a.href = "http://127.0.0.1:65000/elsewhere.html";
      a.textContent = "elsewhere";
      a.style.cssText = "position:fixed;inset:0;display:block;font-size:40px";
      document.body.append(a);
      const here = location.href;
      console.log("E2E link ready");
      // The click lands; the page must still be this one a while later.
      await new Promise<void>((resolve) => a.addEventListener("click", () => resolve(), { once: true }));
      await new Promise((r) => setTimeout(r, 1000));
      console.log(`E2E link stayed ${location.href === here}`);
      break;
    }
    case "foreign": {
      // Served from 127.0.0.1, which is not the development server's localhost.
      const names = [...Object.keys(commands), ...Object.keys(shellOps).map((op) => `shell.${op}`)];
      let forbidden = 0;
      for (const name of names) {
        // A plain-text body needs no preflight, so the page gets to read the refusal itself.
        const res = await fetch(`ipc://localhost/${name}`, {
          method: "POST",
          body: JSON.stringify({ code: 9 }),
          headers: { "Content-Type": "text/plain" },
        }).catch((e: unknown) => String(e));
        if (typeof res !== "string" && res.status === 403) forbidden++;
        else console.log(`E2E answered ${name} ${typeof res === "string" ? res : res.status}`);
      }
      console.log(`E2E foreign ${forbidden}/${names.length}`);
      break;
    }
  }
}

void main();
