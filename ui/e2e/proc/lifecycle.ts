// Process-level checks driven by scripts/e2e-lifecycle.sh, one mode per run (?mode=...).
import { askDialog, currentWindow, invoke, openDialog, saveDialog, videoDir } from "../../shell/bridge";

const mode = new URLSearchParams(location.search).get("mode");

async function main(): Promise<void> {
  switch (mode) {
    case "exit3":
      await invoke("exit_app", { code: 3 });
      break;
    case "close":
      // Nothing listens for the close request: the window goes and the process ends with 0.
      await currentWindow.close();
      break;
    case "close-prevented": {
      let asked = 0;
      currentWindow.onCloseRequested((ev) => {
        asked++;
        if (asked === 1) ev.preventDefault();
      });
      await currentWindow.close();
      // The first request was refused: the page is still here a moment later.
      await new Promise((r) => setTimeout(r, 1500));
      console.log(`E2E still alive after refused close (asked ${asked})`);
      // The second is let through: the window is destroyed.
      await currentWindow.close();
      break;
    }
    case "dialogs": {
      // The driving script answers each dialog by its title.
      const yes = await askDialog("继续吗？", { title: "vm-ask" });
      const no = await askDialog("继续吗？", { title: "vm-ask" });
      const opened = await openDialog({ title: "vm-open", filters: [{ name: "视频", extensions: ["mp4"] }] });
      const saved = await saveDialog({ title: "vm-save", defaultPath: "/tmp/vm-save-target.txt" });
      const videos = await videoDir();
      console.log(`E2E dialogs ${JSON.stringify({ yes, no, opened, saved, videos: videos.length > 0 })}`);
      await invoke("exit_app", { code: 0 });
      break;
    }
    case "selftest":
      console.log(`E2E selftest_config ${JSON.stringify(await invoke("selftest_config"))}`);
      await invoke("exit_app", { code: 0 });
      break;
  }
}

void main();
