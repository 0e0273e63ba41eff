import { beforeEach, describe, expect, it } from "vitest";
import { store } from "../model/store";
import { cue, openDraft } from "../edits/testkit";
import { player } from "../playback/player";
import { cueList } from "../timeline/cuelist";
import { findNext } from "./subtitles";
import { getSelection, select } from "./state";

const status = () => document.getElementById("ed-status")!.textContent;

beforeEach(() => {
  document.body.innerHTML = `<span id="ed-status"></span><input id="cue-find" /><ol id="cue-list"></ol>`;
  cueList.attach(document.getElementById("cue-list") as HTMLOListElement, { getSelection, select, status: () => {} });
  openDraft({ cues: [cue("a", 1, 3, "甲乙"), cue("b", 4, 6, "乙丙"), cue("c", 7, 9, "丙")] });
  cueList.render();
  select(null);
  void player.seek(3.5);
});

describe("finding a cue", () => {
  it("Enter moves on after the current cue and wraps around", () => {
    const found: string[] = [];
    for (let k = 0; k < 4; k++) {
      findNext(" 乙 ");
      found.push(getSelection()?.id ?? "-");
    }
    expect(found).toEqual(["a", "b", "a", "b"]);
    expect(status()).toBe("第 2 条（00:04.0）");
    expect(document.activeElement?.id).toBe("cue-find");
  });

  it("starts after the selected cue; a text found nowhere is named", () => {
    select({ kind: "cue", id: "b" });
    findNext("乙");
    expect(getSelection()?.id).toBe("a");
    findNext("丁");
    expect(getSelection()?.id).toBe("a");
    expect(status()).toBe("没找到「丁」");
    findNext("   ");
    expect(status()).toBe("没找到「丁」");
    expect(store.draft.cues).toHaveLength(3);
  });
});
