// Real key presses on the shared dialogs, driven by scripts/e2e-dialogkeys.sh: each step logs
// "E2E ready N" and waits; the script then presses the keys of that step with xdotool.
import { invoke } from "../../shell/bridge";
import { ask, confirmDelete, promptText, wireDataClose } from "../../shell/confirm";
import { pickFolder } from "../../shell/folderdlg";
import { showRowMenu } from "../../shell/rowmenu";
import { onEditorKey } from "../../editor/commands";
import { askSameName } from "../../cloud/actions";
import { askConflict } from "../../cloud/upload";
import { loadSkeleton, settle } from "../skeleton";

async function main(): Promise<void> {
  await loadSkeleton();
  wireDataClose();
  const results: unknown[] = [];
  // A step that says itself when it is ready gets its number; the others are announced below.
  const steps: Array<((n: number) => Promise<unknown>) & { announces?: boolean }> = [
    () => ask("键", "", [["好", "ok"], ["取消", "no"]]),
    () => ask("键", "", [["好", "ok"], ["取消", "no"]]),
    () => promptText("名字", ""),
    () => promptText("名字", "旧"),
    () =>
      pickFolder({
        title: "移动到",
        root: ["本地草稿"],
        folders: () => [],
        initial: null,
        recentKey: "vm.e2e.keys",
        prompt: promptText,
      }),
    () => confirmDelete("删除草稿", ""),
    // Questions whose first button drops another member's version: Enter keeps it.
    () => askConflict({ version: 3, updatedBy: { name: "小红" } }),
    () => askSameName("剧组 › 第一季", "同名"),
    Object.assign(async (n: number) => {
      const row = document.createElement("div");
      document.body.append(row);
      showRowMenu(new MouseEvent("contextmenu", { clientX: 40, clientY: 40 }), row, [["del", "删除"]], () => {});
      console.log(`E2E ready ${n}`);
      // Room for a busy machine's keys; the menu going ends the wait at once.
      for (let i = 0; i < 400 && document.getElementById("row-menu"); i++) await settle(50);
      return document.getElementById("row-menu") === null ? "closed" : "open";
    }, { announces: true }),
    // The editor's help: Ctrl+/ opens it ("E2E help open N" once it is, for the script's
    // Escape), Escape closes it.
    Object.assign(async (n: number) => {
      document.getElementById("home")!.hidden = true;
      document.getElementById("editor")!.hidden = false;
      document.addEventListener("keydown", onEditorKey);
      const help = document.getElementById("dlg-help") as HTMLDialogElement;
      let opened = false;
      const seen = new MutationObserver(() => {
        if (!help.open || opened) return;
        opened = true;
        console.log(`E2E help open ${n}`);
      });
      seen.observe(help, { attributes: true, attributeFilter: ["open"] });
      console.log(`E2E ready ${n}`);
      for (let i = 0; i < 400 && !(opened && !help.open); i++) await settle(50);
      seen.disconnect();
      return `help ${opened ? "opened" : "never opened"}, ${help.open ? "still open" : "closed"}`;
    }, { announces: true }),
  ];
  for (const [i, step] of steps.entries()) {
    const done = step(i + 1);
    // The step's dialog is open now.
    if (!step.announces) console.log(`E2E ready ${i + 1}`);
    results.push(await done);
  }
  console.log(`E2E keys ${JSON.stringify(results)}`);
  await invoke("exit_app", { code: 0 });
}

void main();
