// Driven by scripts/e2e-crash.sh, one step per start (?mode=...): each starts a copy, a download
// or an export that the script kills at a chosen moment. The fixture folder (?dir=) holds the
// media, the stand-in's address and login, and what the first step learnt.
import { setLogin, toLoginRecord } from "../../cloud/api";
import { enqueueDownload } from "../../cloud/download";
import type { TransferTask } from "../../cloud/queue";
import { enqueueUpload } from "../../cloud/upload";
import { buildExportJob } from "../../export/job";
import { makeOutputFolder, Staging } from "../../export/outputs";
import { exportAudio, exportVideo, writeSubtitleFile } from "../../export/pipeline";
import { clip, draftWith, material } from "../../export/testkit";
import { createDraft, duplicateDraft, listDrafts, writeCloudLink, writeDraft } from "../../model/library";
import { invoke } from "../../shell/bridge";
import { joinPath } from "../../shell/platformLayer";

const params = new URLSearchParams(location.search);
const mode = params.get("mode");
const dir = params.get("dir") ?? "";
const at = (name: string) => joinPath(dir, name);
const readJson = async <T>(name: string) => JSON.parse(await invoke<string>("read_text", { path: at(name) })) as T;

interface Fixture {
  login: string;
  spaceId: string;
}

async function ended(task: TransferTask): Promise<TransferTask> {
  while (task.state === "waiting" || task.state === "running") await new Promise((r) => setTimeout(r, 50));
  return task;
}

async function source() {
  const src = (await listDrafts()).find((d) => d.draft.name === "源");
  if (!src) throw new Error("no source draft");
  return src;
}

async function main(): Promise<void> {
  const fx = await readJson<Fixture>("standin.json");
  await setLogin(toLoginRecord(JSON.parse(fx.login)));
  switch (mode) {
    case "prepare": {
      // A draft with a sound and a video on its timeline, uploaded: it is linked to a cloud work.
      const sound = material("audio", at("a.mp3"), { duration: 8 });
      const video = material("video", at("v.mp4"), { width: 320, height: 180, hasAudio: false, duration: 8 });
      const d = draftWith({ materials: [sound, video], visual: [clip(video, 0, 8)], audio: [clip(sound, 0, 8)] });
      d.export.res = 360;
      // Uploaded as 云端 (the name a download gives its draft), then renamed here to 源.
      const made = await createDraft("云端");
      await writeDraft(made.dir, { ...d, id: made.draft.id, name: "云端" });
      await invoke("waveform", { path: at("a.mp3"), out: joinPath(made.dir, "waveform", `${sound.id}.bin`) });
      const t = await ended(enqueueUpload(made.dir, "x", fx.spaceId, null));
      if (t.state !== "done") throw new Error(`upload: ${t.error}`);
      const link = JSON.parse(await invoke<string>("read_text", { path: joinPath(made.dir, "cloud.json") })) as { workId: string };
      await invoke("write_text", { path: at("work.json"), content: JSON.stringify({ workId: link.workId }) });
      await writeDraft(made.dir, { ...d, id: made.draft.id, name: "源" });
      break;
    }
    case "copy":
      await duplicateDraft(await source(), "源 副本");
      break;
    case "download": {
      // Not linked here any more: the download makes a new draft.
      const src = await source();
      if (src.cloud) await writeCloudLink(src.dir, null);
      const { workId } = await readJson<{ workId: string }>("work.json");
      const t = await ended(enqueueDownload(fx.spaceId, { id: workId, name: "云端" }));
      if (t.state !== "done") throw new Error(`download: ${t.error}`);
      break;
    }
    case "export": {
      const src = await source();
      // The output folder is new, as the export dialog makes it: a kill mid-run leaves it to the
      // next start.
      const made = await makeOutputFolder(at("out"));
      const job = buildExportJob(src.draft, at("out/成片.mp4"));
      const staging = new Staging();
      const token = { cancelled: false };
      if ((await exportVideo(job, undefined, token, {}, staging)).code !== 0) throw new Error("video");
      if ((await exportAudio(job, at("out/成片.mp3"), "mp3", 128, 44100, undefined, staging)).code !== 0) throw new Error("audio");
      await writeSubtitleFile(src.draft.cues, "srt", at("out/成片.srt"), [], staging);
      await staging.place();
      await made.forget();
      break;
    }
  }
  console.log(`E2E DONE ${mode}`);
  await invoke("exit_app", { code: 0 });
}

main().catch(async (e: unknown) => {
  console.log(`E2E FAIL ${mode}: ${e instanceof Error ? e.message : String(e)}`);
  await invoke("exit_app", { code: 1 });
});
