// Upload and download of a draft holding one large file, through the transfer queue and the real
// host, against the stand-in; driven by bench/cloud.sh, which times curl on the same file.
import { setLogin, toLoginRecord } from "../ui/cloud/api";
import { enqueueDownload } from "../ui/cloud/download";
import { taskList, type TransferTask } from "../ui/cloud/queue";
import { enqueueUpload } from "../ui/cloud/upload";
import { createDraft, deleteDraftForever, writeDraft } from "../ui/model/library";
import { invoke } from "../ui/shell/bridge";

const q = new URLSearchParams(location.search);

async function ended(t: TransferTask): Promise<void> {
  while (t.state === "waiting" || t.state === "running") await new Promise((r) => setTimeout(r, 20));
  if (t.state !== "done") throw new Error(`${t.kind}: ${t.state} ${t.error}`);
}

async function main(): Promise<void> {
  // The development server may reload the page once while it prepares the modules; a reload in
  // the middle would leave the host's transfer running and spoil the next run's figures.
  await new Promise((r) => setTimeout(r, 5000));
  if (q.has("warm")) return;
  await setLogin(toLoginRecord(JSON.parse(q.get("login")!)));
  const file = q.get("file")!;
  const d = await createDraft("bench");
  d.draft.materials = [{ id: "m", kind: "audio", name: "big.mp3", path: file, size: 0, duration: 1 }];
  await writeDraft(d.dir, d.draft);
  let t0 = performance.now();
  const up = enqueueUpload(d.dir, "bench", q.get("space")!, null);
  let hashEnd = 0;
  let putStart = 0;
  let putEnd = 0;
  const watch = setInterval(() => {
    const now = performance.now();
    if (!hashEnd && up.step.startsWith("正在检查云端")) hashEnd = now;
    if (!putStart && up.step.startsWith("正在上传")) putStart = now;
    if (!putEnd && up.step.startsWith("正在提交")) putEnd = now;
  }, 5);
  await ended(up);
  clearInterval(watch);
  const upTotal = (performance.now() - t0) / 1000;
  const hash = hashEnd ? (hashEnd - t0) / 1000 : 0;
  const link = JSON.parse(await invoke<string>("read_text", { path: `${d.dir}/cloud.json` }));
  await deleteDraftForever(d);
  t0 = performance.now();
  const down = enqueueDownload(q.get("space")!, { id: link.workId, name: "bench" });
  let getStart = 0;
  let getEnd = 0;
  const watchDown = setInterval(() => {
    const now = performance.now();
    if (!getStart && down.step.startsWith("正在下载 ")) getStart = now;
    if (!getEnd && down.total > 0 && down.cur >= down.total) getEnd = now;
  }, 5);
  await ended(down);
  clearInterval(watchDown);
  const downTotal = (performance.now() - t0) / 1000;
  const get = getStart && getEnd ? (getEnd - getStart) / 1000 : 0;
  const put = putStart && putEnd ? (putEnd - putStart) / 1000 : 0;
  console.log(`BENCH ${JSON.stringify({ upload: upTotal, uploadHashing: hash, put, download: downTotal, get, tasks: taskList.length })}`);
}

main()
  .catch((e) => console.log(`BENCH error ${e instanceof Error ? e.message : String(e)}`))
  .finally(() => void invoke("exit_app", { code: 0 }));
