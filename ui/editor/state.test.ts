import { beforeEach, describe, expect, it } from "vitest";
import { showStatus } from "./state";

// The toast's one line as the layout measures it: the text's own width against the box's.
function layout(el: HTMLElement, box: number, perChar: number): void {
  Object.defineProperty(el, "clientWidth", { configurable: true, get: () => box });
  Object.defineProperty(el, "scrollWidth", { configurable: true, get: () => Math.max(box, el.textContent!.length * perChar) });
}

beforeEach(() => {
  document.body.innerHTML = `<span id="ed-status" class="toast"></span>
    <dialog id="dlg-msg"><p id="msg-text"></p><button id="msg-ok" data-close>知道了</button></dialog>`;
  layout(document.getElementById("ed-status")!, 200, 12);
});

describe("status messages", () => {
  const dlg = () => document.getElementById("dlg-msg") as HTMLDialogElement;
  const whole = () => document.getElementById("msg-text")!.textContent;

  it.each([
    ["a message that fits stays in the toast alone", "已关联：a.mp4", false],
    ["a message cut by the toast is shown whole in a dialog", "建不了文件夹：/home/user/只读的文件夹/下面/导出: Permission denied (os error 13)", true],
  ])("%s", (_, text, dialog) => {
    showStatus(text);
    expect(document.getElementById("ed-status")!.textContent).toBe(text);
    expect(dlg().open).toBe(dialog);
    if (dialog) expect(whole()).toBe(text);
  });

  it("a second long message while the first is open replaces its text", () => {
    showStatus("第一条很长很长很长很长很长很长很长很长很长很长很长很长的消息");
    showStatus("第二条很长很长很长很长很长很长很长很长很长很长很长很长的消息");
    expect(dlg().open).toBe(true);
    expect(whole()).toBe("第二条很长很长很长很长很长很长很长很长很长很长很长很长的消息");
  });
});
