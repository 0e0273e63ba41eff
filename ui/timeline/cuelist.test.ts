import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { store } from "../model/store";
import type { Selection } from "../model/types";
import { cue, openDraft } from "../edits/testkit";
import { CueList, cueEditKeys, cueStartLabel, formatTenths } from "./cuelist";
import { fakePlayer, type FakePlayer } from "./testkit";

describe("time formats", () => {
  it.each([
    [0, "00:00"],
    [59.99, "00:59"],
    [61, "01:01"],
    [3599.9, "59:59"],
    [3600, "1:00:00"],
    [3725.9, "1:02:05"],
    [36000, "10:00:00"],
  ])("cueStartLabel(%s) is %s", (s, want) => {
    expect(cueStartLabel(s)).toBe(want);
  });

  it.each([
    [0, "00:00.0"],
    [12.34, "00:12.3"],
    [12.36, "00:12.4"],
    [59.94, "00:59.9"],
    [59.96, "01:00.0"],
    [3599.96, "1:00:00.0"],
    [3725.96, "1:02:06.0"],
  ])("formatTenths(%s) is %s", (s, want) => {
    expect(formatTenths(s)).toBe(want);
  });
});

function key(k: string, init: KeyboardEventInit & { keyCode?: number } = {}): KeyboardEvent {
  return new KeyboardEvent("keydown", { key: k, cancelable: true, ...init } as KeyboardEventInit);
}

describe("cue keys", () => {
  let pl: FakePlayer;
  let input: HTMLInputElement;
  let log: string[];
  const actions = {
    open: (id: string, caret?: number) => log.push(`open ${id} ${caret}`),
    close: () => log.push("close"),
    status: (t: string) => log.push(`status ${t}`),
  };

  beforeEach(() => {
    openDraft({ cues: [cue("a", 0, 4, "第一条"), cue("b", 12, 15, "你好世界"), cue("c", 15, 20, "hello")] });
    pl = fakePlayer(13);
    log = [];
    input = document.createElement("input");
    document.body.append(input);
  });
  afterEach(() => input.remove());

  const cues = () => store.draft.cues.map((c) => [c.start, c.end, c.text]);

  it.each([
    { what: "Tab toggles play", id: "b", ev: () => key("Tab"), taken: true, log: [], player: ["toggle"] },
    { what: "Shift+Tab plays the cue to its end", id: "b", ev: () => key("Tab", { shiftKey: true }), taken: true, log: [], player: ["seek 12", "play 15"] },
    { what: "ArrowDown opens the next cue at its end", id: "a", ev: () => key("ArrowDown"), taken: true, log: ["open b 4"], player: ["seek 12"] },
    { what: "Enter does the same", id: "a", ev: () => key("Enter"), taken: true, log: ["open b 4"], player: ["seek 12"] },
    { what: "Shift+Enter too", id: "a", ev: () => key("Enter", { shiftKey: true }), taken: true, log: ["open b 4"], player: ["seek 12"] },
    { what: "Enter in the last cue does nothing else", id: "c", ev: () => key("Enter"), taken: true, log: [], player: [] },
    { what: "ArrowUp opens the previous cue", id: "b", ev: () => key("ArrowUp"), taken: true, log: ["open a 3"], player: ["seek 0"] },
    { what: "ArrowUp in the first cue", id: "a", ev: () => key("ArrowUp"), taken: true, log: [], player: [] },
    { what: "Escape closes", id: "b", ev: () => key("Escape"), taken: true, log: ["close"], player: [] },
    { what: "mod+Enter is not a cue key", id: "a", ev: () => key("Enter", { ctrlKey: true }), taken: false, log: [], player: [] },
    { what: "an input method's Enter (key code 229)", id: "a", ev: () => key("Enter", { keyCode: 229 }), taken: false, log: [], player: [] },
    { what: "Enter while composing", id: "a", ev: () => key("Enter", { isComposing: true }), taken: false, log: [], player: [] },
    { what: "a cue that no longer exists", id: "gone", ev: () => key("Enter"), taken: false, log: [], player: [] },
    { what: "a letter", id: "a", ev: () => key("x"), taken: false, log: [], player: [] },
  ])("$what", ({ id, ev, taken, log: wantLog, player }) => {
    const e = ev();
    expect(cueEditKeys(e, id, input, actions, pl)).toBe(taken);
    expect(e.defaultPrevented).toBe(taken);
    expect(log).toEqual(wantLog);
    expect(pl.calls).toEqual(player);
  });

  it("Shift+Tab while playing pauses before it seeks", () => {
    pl.playing = true;
    cueEditKeys(key("Tab", { shiftKey: true }), "b", input, actions, pl);
    expect(pl.calls).toEqual(["pause", "seek 12", "play 15"]);
  });

  it("mod+B splits at the playhead when it lies inside, keeping the caret's text cut", () => {
    input.value = "你好世界";
    input.setSelectionRange(1, 1);
    pl.time = 13.5;
    expect(cueEditKeys(key("b", { ctrlKey: true }), "b", input, actions, pl)).toBe(true);
    expect(cues()).toEqual([[0, 4, "第一条"], [12, 13.5, "你"], [13.5, 15, "好世界"], [15, 20, "hello"]]);
    expect(log).toEqual([`open ${store.draft.cues[2].id} 0`]);
  });

  it("mod+B splits at the caret's share when the playhead is outside; the caret counts characters", () => {
    // Two characters outside the basic plane: four UTF-16 units, caret after the first character.
    store.commit("edit", (d) => (d.cues[1].text = "😀😀你好"));
    input.value = "😀😀你好";
    input.setSelectionRange(2, 2);
    pl.time = 30;
    cueEditKeys(key("B", { metaKey: true }), "b", input, actions, pl);
    expect(cues()[1]).toEqual([12, 12.75, "😀"]);
    expect(cues()[2]).toEqual([12.75, 15, "😀你好"]);
  });

  it("mod+B that cannot split says why", () => {
    input.value = "你好世界";
    input.setSelectionRange(4, 4);
    pl.time = 30;
    const before = cues();
    const e = key("b", { ctrlKey: true });
    cueEditKeys(e, "b", input, actions, pl);
    expect(e.defaultPrevented).toBe(true);
    expect(cues()).toEqual(before);
    expect(log).toEqual(["status 拆不开：播放头不在这条里，光标也不在文字中间"]);
  });

  it("mod+J merges with the next cue and puts the caret where the texts meet", () => {
    input.value = "你好世界";
    cueEditKeys(key("j", { ctrlKey: true }), "b", input, actions, pl);
    expect(cues()).toEqual([[0, 4, "第一条"], [12, 20, "你好世界hello"]]);
    expect(log).toEqual(["open b 4"]);
  });

  it("mod+J on the last cue does nothing but take the key", () => {
    const e = key("j", { ctrlKey: true });
    expect(cueEditKeys(e, "c", input, actions, pl)).toBe(true);
    expect(e.defaultPrevented).toBe(true);
    expect(cues()).toHaveLength(3);
    expect(log).toEqual([]);
  });
});

describe("cue list", () => {
  let pl: FakePlayer;
  let list: HTMLOListElement;
  let scroller: HTMLDivElement;
  let sel: Selection | null;
  let status: string[];
  let cl: CueList;

  function mount(tablet = false): void {
    pl = fakePlayer(0);
    cl = new CueList(pl, tablet);
    // No layout here: every row counts as in view. The real engine's filling is checked end to end.
    cl.visibleRows = () => [0, store.draft.cues.length];
    cl.attach(list, {
      getSelection: () => sel,
      select: (s) => {
        sel = s;
        cl.markSelection();
      },
      status: (t) => status.push(t),
    });
    cl.render();
  }

  beforeEach(() => {
    openDraft({ cues: [cue("a", 0, 2, "一"), cue("b", 2, 4, "<b>二</b>"), cue("c", 3725.9, 3727, " ")] });
    scroller = document.createElement("div");
    scroller.style.overflowY = "auto";
    list = document.createElement("ol");
    list.id = "cue-list";
    scroller.append(list);
    document.body.append(scroller);
    sel = null;
    status = [];
  });
  afterEach(() => {
    scroller.remove();
    vi.restoreAllMocks();
  });

  const row = (id: string) => list.querySelector<HTMLLIElement>(`li[data-id="${id}"]`)!;
  const input = (id: string) => row(id).querySelector<HTMLInputElement>("input.tx")!;
  const type = (id: string, value: string) => {
    input(id).value = value;
    input(id).dispatchEvent(new Event("input", { bubbles: true }));
  };

  it("builds one row per cue from text, never from markup", () => {
    mount();
    expect([...list.children].map((li) => (li as HTMLElement).dataset.id)).toEqual(["a", "b", "c"]);
    const b = row("b");
    expect(b.querySelector("button.n.mono b")!.textContent).toBe("2");
    expect(b.querySelector("button.n i")!.textContent).toBe("00:02");
    expect((b.querySelector("button.n") as HTMLButtonElement).title).toBe("从这条开始播放");
    expect((b.querySelector("button.n") as HTMLButtonElement).tabIndex).toBe(-1);
    expect(input("b").value).toBe("<b>二</b>");
    expect(b.querySelector("input b")).toBeNull();
    expect(input("b").spellcheck).toBe(false);
    expect(row("c").querySelector("i")!.textContent).toBe("1:02:05");
    expect(row("c").classList.contains("empty")).toBe(true);
    expect(list.querySelector(".del")).toBeNull();
  });

  it("on desktops only rows near view have controls and a box; they stand where all rows would", () => {
    openDraft({ cues: Array.from({ length: 30 }, (_, i) => cue(`r${i}`, i * 2, i * 2 + 1, i === 25 ? "x" : "字")) });
    let view: [number, number] = [10, 15];
    mount();
    cl.visibleRows = () => view;
    cl.fillVisible();
    const h = (n: number) => (n ? `calc(var(--cue-row-h, 34px) * ${n})` : "");
    const boxed = () =>
      [...list.children].flatMap((li, i) => {
        const el = li as HTMLElement;
        return el.childElementCount ? [[i, el.style.marginTop, el.style.marginBottom]] : [];
      });
    expect(boxed()).toEqual([[10, h(10), ""], [11, "", ""], [12, "", ""], [13, "", ""], [14, "", h(15)]]);
    // The field being typed in keeps its box when the list scrolls away from it.
    input("r12").focus();
    view = [20, 23];
    cl.fillVisible();
    expect(boxed()).toEqual([[12, h(12), ""], [20, h(7), ""], [21, "", ""], [22, "", h(7)]]);
    // An edit empties a row without controls: it is marked all the same, and unmarked again.
    store.commit("edit", (d) => (d.cues[25].text = " "));
    cl.update();
    expect(row("r25").classList.contains("empty")).toBe(true);
    store.commit("edit", (d) => (d.cues[25].text = "y"));
    cl.update();
    expect(row("r25").classList.contains("empty")).toBe(false);
    // A row far from view gets its box before it is scrolled to; after a rebuild the rows stand
    // at their new places.
    const scrolled: string[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(function (this: HTMLElement) {
      scrolled.push(`${this.dataset.id} ${this.childElementCount > 0}`);
    });
    cl.reveal("r2");
    expect(scrolled).toEqual(["r2 true"]);
    expect(boxed()[0]).toEqual([2, h(2), ""]);
    store.commit("structure", (d) => d.cues.splice(0, 1));
    cl.render();
    expect(boxed()).toEqual([[11, h(11), ""], [20, h(8), ""], [21, "", ""], [22, "", h(6)]]);
  });

  it("a rebuild keeps the focused row, its caret and the scroll offset, without seeking", () => {
    mount();
    const scrolled: string[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(function (this: HTMLElement, arg?: boolean | ScrollIntoViewOptions) {
      scrolled.push(`${this.dataset.id} ${typeof arg === "object" ? arg.block : arg}`);
    });
    input("b").focus();
    input("b").setSelectionRange(2, 2);
    // The playhead lies in another cue: the rebuild lights it but must not scroll to it.
    pl.time = 1;
    pl.calls = [];
    scroller.scrollTop = 40;
    store.commit("structure", (d) => d.cues.push(cue("z", 5000, 5001, "新")));
    cl.render();
    expect(list.children).toHaveLength(4);
    expect(document.activeElement).toBe(input("b"));
    expect(input("b").selectionStart).toBe(2);
    expect(scroller.scrollTop).toBe(40);
    expect(row("z").querySelector("b")!.textContent).toBe("4");
    expect(pl.calls).toEqual([]);
    expect(row("a").classList.contains("on")).toBe(true);
    expect(scrolled).toEqual(["b nearest"]);
  });

  it("a rebuild keeps the rows of cues that stay, renumbers them and moves the marks", () => {
    mount();
    pl.time = 2.5;
    cl.highlight(pl.time);
    sel = { kind: "cue", id: "b" };
    cl.markSelection();
    const kept = { a: row("a"), b: row("b"), c: row("c") };
    // Split a in two, drop c, and let the playhead's cue change: what an undo or a split does.
    store.commit("structure", (d) => {
      d.cues.splice(2, 1);
      d.cues[0].end = 1;
      d.cues.splice(1, 0, cue("a2", 1, 2, "一半"));
    });
    pl.time = 1.5;
    cl.render();
    expect([...list.children].map((li) => (li as HTMLElement).dataset.id)).toEqual(["a", "a2", "b"]);
    expect(row("a")).toBe(kept.a);
    expect(row("b")).toBe(kept.b);
    expect(kept.c.isConnected).toBe(false);
    expect(row("b").querySelector("b")!.textContent).toBe("3");
    expect(input("a2").value).toBe("一半");
    expect([...list.querySelectorAll(".on")].map((li) => (li as HTMLElement).dataset.id)).toEqual(["a2"]);
    expect([...list.querySelectorAll(".sel")].map((li) => (li as HTMLElement).dataset.id)).toEqual(["b"]);
    // Another draft: none of the old rows stay.
    openDraft({ cues: [cue("x", 0, 1, "新")] });
    cl.render();
    expect([...list.children].map((li) => (li as HTMLElement).dataset.id)).toEqual(["x"]);
    expect(kept.a.isConnected).toBe(false);
  });

  it("update refreshes rows in place but never overwrites the field being typed in", () => {
    mount();
    const before = row("a");
    input("b").focus();
    input("b").value = "正在打字";
    store.commit("edit", (d) => {
      d.cues[0].text = "  ";
      d.cues[1].text = "别处来的";
      d.cues[1].start = 2.5;
    });
    cl.update();
    expect(row("a")).toBe(before);
    expect(input("a").value).toBe("  ");
    expect(row("a").classList.contains("empty")).toBe(true);
    expect(input("b").value).toBe("正在打字");
    input("b").blur();
    cl.update();
    expect(input("b").value).toBe("别处来的");
  });

  it("a rebuild shows the draft's text in the field being typed in, caret kept where it fits, but not an input method's", () => {
    mount();
    input("b").focus();
    input("b").value = "一二三四五";
    input("b").dispatchEvent(new Event("input", { bubbles: true }));
    input("b").setSelectionRange(4, 4);
    // What an undo, or a merge into this cue, leaves: another text than the field holds.
    store.undo();
    cl.render();
    expect([input("b").value, input("b").selectionStart]).toEqual(["<b>二</b>", 4]);
    expect(document.activeElement).toBe(input("b"));
    store.redo();
    cl.render();
    expect([input("b").value, input("b").selectionStart]).toEqual(["一二三四五", 4]);
    store.undo();
    input("b").dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    input("b").value = "一二三四五ni";
    cl.render();
    expect(input("b").value).toBe("一二三四五ni");
  });

  it("split and merge keys open the field with the new text before the next key, however late the views follow", () => {
    // The views follow the store a frame later; the keys bring them up to date themselves.
    let settled = 0;
    mount();
    cl.hooks.settle = () => {
      settled++;
      cl.render();
    };
    const typeAt = (ch: string) => {
      const el = document.activeElement as HTMLInputElement;
      const at = el.selectionStart!;
      el.value = el.value.slice(0, at) + ch + el.value.slice(at);
      el.setSelectionRange(at + 1, at + 1);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    };
    const press = (k: string) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
    store.commit("edit", (d) => (d.cues[0].text = "甲乙"));
    cl.update();
    input("a").focus();
    input("a").setSelectionRange(1, 1);
    pl.time = 30;
    press("b");
    const second = store.draft.cues[1].id;
    expect(cl.focusedId()).toBe(second);
    expect(input(second).selectionStart).toBe(0);
    expect(input("a").value).toBe("甲");
    typeAt("x");
    input(second).setSelectionRange(2, 2);
    press("j");
    expect(cl.focusedId()).toBe(second);
    expect([input(second).value, input(second).selectionStart]).toEqual(["x乙<b>二</b>", 2]);
    typeAt("y");
    expect(store.draft.cues.map((c) => c.text)).toEqual(["甲", "x乙y<b>二</b>", " "]);
    expect(settled).toBe(2);
  });

  it("typing sets the text; typing in another cue is another undo step", () => {
    mount();
    input("a").focus();
    type("a", "一一");
    type("a", "一一一");
    input("b").focus();
    type("b", "");
    expect(store.draft.cues.map((c) => c.text)).toEqual(["一一一", "", " "]);
    expect(row("b").classList.contains("empty")).toBe(true);
    expect(store.undoStack).toHaveLength(2);
    expect(sel).toEqual({ kind: "cue", id: "b" });
    expect(row("b").classList.contains("sel")).toBe(true);
    expect(row("a").classList.contains("sel")).toBe(false);
  });

  it("nothing is set while an input method composes; its end counts once", () => {
    mount();
    input("a").focus();
    input("a").dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    type("a", "ni");
    expect(store.draft.cues[0].text).toBe("一");
    input("a").value = "你";
    input("a").dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "你" }));
    expect(store.draft.cues[0].text).toBe("你");
  });

  it("typing on a locked cue track springs back with the locked message", () => {
    mount();
    store.commit("edit", (d) => (d.trackLock.cue = true));
    const undo = store.undoStack.length;
    input("a").focus();
    type("a", "改了");
    expect(input("a").value).toBe("一");
    expect(store.draft.cues[0].text).toBe("一");
    expect(store.undoStack).toHaveLength(undo);
    expect(status).toEqual(["字幕轨锁住了，先点轨道头的锁解开"]);
  });

  it("focus selects the cue and seeks only when the playhead is outside it", () => {
    mount();
    pl.time = 3;
    input("b").focus();
    expect(pl.calls).toEqual([]);
    input("a").focus();
    expect(pl.calls).toEqual(["seek 0"]);
    expect(sel).toEqual({ kind: "cue", id: "a" });
  });

  it("the playing row is lit and followed, unless a field is being edited", () => {
    mount();
    const scrolled: string[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(function (this: HTMLElement) {
      scrolled.push(this.dataset.id ?? "");
    });
    cl.highlight(2.5);
    expect(row("b").classList.contains("on")).toBe(true);
    expect(scrolled).toEqual(["b"]);
    cl.highlight(2.7);
    expect(scrolled).toEqual(["b"]);
    input("a").focus();
    scrolled.length = 0;
    cl.highlight(0.5);
    expect(row("a").classList.contains("on")).toBe(true);
    expect(row("b").classList.contains("on")).toBe(false);
    expect(scrolled).toEqual([]);
    cl.highlight(10);
    expect(list.querySelector(".on")).toBeNull();
    expect(cl.playingId).toBe("");
  });

  it("the number button selects, seeks to the start and plays when paused", () => {
    mount();
    (row("b").querySelector("button.n") as HTMLButtonElement).click();
    expect(sel).toEqual({ kind: "cue", id: "b" });
    expect(pl.calls).toEqual(["seek 2", "play"]);
    pl.calls = [];
    (row("a").querySelector("button.n") as HTMLButtonElement).click();
    expect(pl.calls).toEqual(["seek 0"]);
  });

  it("focusCue scrolls the row into view, focuses and places the caret; focusedId answers it", () => {
    mount();
    cl.focusCue("b", 1, false);
    expect(document.activeElement).toBe(input("b"));
    expect(input("b").selectionStart).toBe(1);
    expect(cl.focusedId()).toBe("b");
    cl.focusCue("a");
    expect(input("a").selectionStart).toBe(1);
  });

  describe("on tablets", () => {
    it("only the selected row can be typed in, and it alone shows the delete button", () => {
      mount(true);
      expect(input("a").readOnly).toBe(true);
      expect(input("a").tabIndex).toBe(-1);
      sel = { kind: "cue", id: "a" };
      cl.markSelection();
      expect(input("a").readOnly).toBe(false);
      expect(input("a").tabIndex).toBe(0);
      sel = { kind: "cue", id: "b" };
      cl.markSelection();
      expect(input("a").readOnly).toBe(true);
      expect(row("b").querySelector<HTMLButtonElement>("button.del")!.title).toBe("删除这条");
    });

    it("a tap on another row's text selects it and seeks; on the selected row it starts editing", () => {
      mount(true);
      input("b").dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      input("b").click();
      expect(sel).toEqual({ kind: "cue", id: "b" });
      expect(pl.calls).toEqual(["seek 2"]);
      expect(document.activeElement).not.toBe(input("b"));
      input("b").dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      input("b").click();
      expect(document.activeElement).toBe(input("b"));
    });

    it("deleting selects the cue now at that place, or the one before the deleted last", () => {
      mount(true);
      const del = (id: string) => row(id).querySelector<HTMLButtonElement>("button.del")!.click();
      del("a");
      expect(store.draft.cues.map((c) => c.id)).toEqual(["b", "c"]);
      expect(sel).toEqual({ kind: "cue", id: "b" });
      cl.render();
      del("c");
      expect(sel).toEqual({ kind: "cue", id: "b" });
      expect(pl.calls.at(-1)).toBe("seek 2");
      cl.render();
      del("b");
      expect(sel).toBeNull();
    });

    it("deleting on a locked track only says so", () => {
      mount(true);
      store.commit("edit", (d) => (d.trackLock.cue = true));
      row("a").querySelector<HTMLButtonElement>("button.del")!.click();
      expect(store.draft.cues).toHaveLength(3);
      expect(status).toEqual(["字幕轨锁住了，先点轨道头的锁解开"]);
    });
  });
});
