import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { promptText } from "./index";

const markup = readFileSync(join(__dirname, "../../index.html"), "utf8");
const parsed = new DOMParser().parseFromString(markup.replace(/<(link|script)\b[^>]*>(<\/script>)?/g, ""), "text/html");
document.body.replaceChildren(document.importNode(parsed.getElementById("dlg-input")!, true));
const $ = (id: string) => document.getElementById(id)!;

describe("the text dialog", () => {
  it("an action that fails behind the validator says why and keeps the dialog open; a second try goes through", async () => {
    let tries = 0;
    const answer = promptText("新建文件夹", "", async () => {
      if (++tries === 1) throw new Error("No space left on device (os error 28)");
    });
    ($("input-value") as HTMLInputElement).value = "讲义";
    $("input-ok").click();
    await expect.poll(() => $("input-err").textContent).toBe("磁盘空间不足");
    expect(($("dlg-input") as HTMLDialogElement).open).toBe(true);
    $("input-ok").click();
    await expect(answer).resolves.toBe("讲义");
    expect(tries).toBe(2);
  });
});
