import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { frameSize } from "../model/draft";
import { store } from "../model/store";
import type { Draft, Selection } from "../model/types";
import { clip, cue, material, openDraft, text } from "../edits/testkit";
import { getImageScale } from "../edits/importer";
import { defaultBg, defaultSubtitleStyle, sizeUnitPx } from "../model/style";
import { player } from "../playback/player";
import { measureTextBox } from "../playback/textrender";
import { Inspector, knobAngle } from "./inspector";

// Text is measured by the engine's canvas, which the test DOM lacks: a fixed box stands in.
vi.mock("../playback/textrender", async (original) => ({
  ...(await original<object>()),
  measureTextBox: vi.fn(() => ({ x: 0, y: 0, w: 400, h: 100 })),
}));

let sel: Selection | null = null;
let insp: Inspector;
let root: HTMLElement;
let unlisten: () => void;

const q = <T extends Element = HTMLInputElement>(s: string) => root.querySelector<T>(s)!;
const field = (key: string, type = "number") => q(`input[data-f="${key}"][type="${type}"]`);
const sub = () => store.draft.subtitleStyle;

function choose(s: Selection | null): void {
  sel = s;
  insp.refresh(true);
}

function type(el: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  el.value = value;
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

function openPop(key: string): HTMLElement {
  q<HTMLButtonElement>(`[data-pop="${key}"]`).click();
  return q<HTMLElement>(`[data-popfor="${key}"]`);
}

function load(parts: Partial<Draft> = {}): void {
  openDraft({
    materials: [material("m", "video", 30), { ...material("img", "image", 0), width: 640, height: 360 }],
    visual: [clip("v", 0, 10, { scale: 1, x: 0, y: 0, materialId: "m" }), clip("p", 10, 5, { scale: 1, x: 0, y: 0, materialId: "img" })],
    audio: [clip("a", 0, 10)],
    cues: [cue("q1", 1, 3, "<b>x</b>"), cue("q2", 4, 6, "乙")],
    texts: [text("t1", 0, 5)],
    ...parts,
  });
  store.draft.materials[0].hasAudio = true;
}

beforeEach(() => {
  document.body.innerHTML = `<aside id="inspector"></aside>`;
  root = document.getElementById("inspector")!;
  insp = new Inspector();
  insp.attach(root, () => sel);
  unlisten = store.on((kind) => insp.refresh(kind !== "edit"));
  sel = null;
  load();
  insp.refresh(true);
});

afterEach(() => unlisten());

describe("what the panel shows", () => {
  it("a new draft's subtitle style: 字号 7, 粗细 40, X 0, Y −477, preset 讲义红字白边", () => {
    expect(field("sizeUnits").value).toBe("7");
    expect(field("strokeUnits").value).toBe("40");
    expect(field("posX").value).toBe("0");
    expect(field("posY").value).toBe("-477");
    const on = [...root.querySelectorAll<HTMLElement>("[data-preset].on")].map((b) => b.title);
    expect(on).toEqual(["讲义红字白边"]);
    expect(q<HTMLTextAreaElement>("textarea").disabled).toBe(true);
  });

  it("a cue's text is a control value, never markup", () => {
    choose({ kind: "cue", id: "q1" });
    expect(q<HTMLTextAreaElement>('textarea[data-f="text"]').value).toBe("<b>x</b>");
    expect(root.querySelector("textarea b, .tbox b")).toBeNull();
  });

  it.each([
    { what: "outline opacity 0 shows 0", style: { strokeOpacity: 0 }, key: "strokeOpacity", shown: "0" },
    { what: "background offset 0 shows 0", style: { bg: { ...defaultBg, offY: 0 } }, key: "bg.offY", shown: "0" },
    { what: "absent offset shows the middle", style: { bg: { on: true } }, key: "bg.offX", shown: "50" },
    { what: "a size that is text shows the default", style: { fontSizeRel: "big" }, key: "sizeUnits", shown: "7" },
    { what: "a size of null shows the default", style: { fontSizeRel: null }, key: "sizeUnits", shown: "7" },
    { what: "rotation absent shows 0", style: { rotation: undefined }, key: "rotation", shown: "0" },
    { what: "a broken background object shows the defaults", style: { bg: "yes" }, key: "bg.radius", shown: "30" },
  ])("stored values are shown as drawn: $what", ({ style, key, shown }) => {
    load({ subtitleStyle: { ...defaultSubtitleStyle, ...style } as never });
    insp.refresh(true);
    expect(field(key).value).toBe(shown);
  });

  it("a style of bad values renders, shows sound colours, and a change writes back only that field", () => {
    const bad = { ...defaultSubtitleStyle, color: "url(javascript:x)", strokeColor: 5, fontSizeRel: -3, letterSpacing: "wide", mystery: { a: 1 } };
    load({ subtitleStyle: bad as never });
    expect(() => insp.refresh(true)).not.toThrow();
    expect(q<HTMLElement>('[data-pop="color"]').title).toBe(defaultSubtitleStyle.color);
    type(field("letter"), "12");
    expect(sub()).toEqual({ ...bad, letterSpacing: 0.12 });
  });

  it("a missing style renders the defaults and never throws", () => {
    load({ subtitleStyle: null as never });
    expect(() => insp.refresh(true)).not.toThrow();
    expect(field("sizeUnits").value).toBe("7");
    type(field("posX"), "96");
    expect(sub().x).toBeCloseTo(0.1);
  });
});

describe("changes", () => {
  it("a slider drag is one undo step that restores the size exactly; keys name the field and the selection", () => {
    const before = sub().fontSizeRel;
    const undoDepth = store.undoStack.length;
    for (const v of ["8", "9.5", "11", "12"]) type(field("sizeUnits", "range"), v);
    expect(sub().fontSizeRel).toBeCloseTo((12 * sizeUnitPx) / 1080);
    expect(field("sizeUnits").value).toBe("12");
    expect(store.undoStack.length).toBe(undoDepth + 1);
    expect(store.lastKey).toBe("insp:sub:sizeUnits");
    store.undo();
    expect(sub().fontSizeRel).toBe(before);
    expect(field("sizeUnits").value).toBe("7");

    choose({ kind: "cue", id: "q2" });
    type(openPop("color").querySelector<HTMLInputElement>("input.hex")!, "#123456");
    expect(store.lastKey).toBe("insp:q2:color");
    expect(sub().color).toBe("#123456");
  });

  it.each([
    { hex: "#12345", stored: "#AA4936" },
    { hex: "red", stored: "#AA4936" },
    { hex: "#00ff00", stored: "#00FF00" },
    { hex: "#00FF00 ", stored: "#AA4936" },
  ])("colour $hex stores $stored", ({ hex, stored }) => {
    const depth = store.undoStack.length;
    type(openPop("color").querySelector<HTMLInputElement>("input.hex")!, hex);
    expect(sub().color).toBe(stored);
    expect(store.undoStack.length).toBe(depth + (stored === "#AA4936" ? 0 : 1));
    if (stored !== "#AA4936") {
      expect(q<HTMLElement>('[data-pop="color"]').title).toBe(stored);
      expect(q<HTMLInputElement>('input[type="color"][data-f="color"]').value).toBe(stored.toLowerCase());
    }
  });

  it("a palette colour is stored and closes the popover; the palette is made only when opened", () => {
    expect(root.querySelectorAll("[data-pick]").length).toBe(0);
    const pop = openPop("strokeColor");
    expect(pop.querySelectorAll("[data-pick]").length).toBe(24);
    pop.querySelector<HTMLButtonElement>('[data-pick="#FFDE00"]')!.click();
    expect(sub().strokeColor).toBe("#FFDE00");
    expect(pop.hidden).toBe(true);
  });

  it.each([
    { key: "volume", typed: "-50", sel: { kind: "audio", id: "a" }, read: (d: Draft) => d.audio[0].volume, stored: 0 },
    { key: "volume", typed: "900", sel: { kind: "visual", id: "v" }, read: (d: Draft) => d.visual[0].volume, stored: 2 },
    { key: "strokeOpacity", typed: "150", sel: null, read: (d: Draft) => d.subtitleStyle.strokeOpacity, stored: 1 },
    { key: "bg.opacity", typed: "-1", sel: null, read: (d: Draft) => d.subtitleStyle.bg?.opacity, stored: 0 },
    { key: "sizeUnits", typed: "0", sel: null, read: (d: Draft) => d.subtitleStyle.fontSizeRel, stored: sizeUnitPx / 1080 },
    { key: "rotation", typed: "400", sel: null, read: (d: Draft) => d.subtitleStyle.rotation, stored: 180 },
    { key: "vscale", typed: "1", sel: { kind: "visual", id: "v" }, read: (d: Draft) => d.visual[0].scale, stored: 0.05 },
    { key: "posX", typed: "5000", sel: null, read: (d: Draft) => d.subtitleStyle.x, stored: 5000 / 960 },
    { key: "letter", typed: "-30", sel: null, read: (d: Draft) => d.subtitleStyle.letterSpacing, stored: -0.3 },
  ] as const)("typed $typed into $key is stored within the control's range: $stored", ({ key, typed, sel: s, read, stored }) => {
    choose(s as Selection | null);
    const box = field(key);
    type(box, typed);
    expect(read(store.draft)).toBeCloseTo(stored);
    box.dispatchEvent(new Event("change", { bubbles: true }));
    expect(Number(box.value)).toBeCloseTo(key === "posX" || key === "letter" ? Number(typed) : stored * (key === "sizeUnits" ? 1080 / sizeUnitPx : key === "rotation" ? 1 : 100));
  });

  it("empty or non-numeric text commits nothing, and leaving the box shows the stored value", () => {
    const depth = store.undoStack.length;
    type(field("sizeUnits"), "");
    type(field("posY"), "abc");
    expect(store.undoStack.length).toBe(depth);
    field("posY").dispatchEvent(new Event("change", { bubbles: true }));
    expect(field("posY").value).toBe("-477");
  });

  it("steppers: 字号 99.5 up gives 100, 字间距 0 down gives −1", () => {
    field("sizeUnits").value = "99.5";
    q<HTMLButtonElement>('input[data-f="sizeUnits"][type="number"]').closest(".numw")!.querySelector<HTMLButtonElement>('[data-step="1"]')!.click();
    expect(field("sizeUnits").value).toBe("100");
    expect(sub().fontSizeRel).toBeCloseTo((100 * sizeUnitPx) / 1080);
    field("letter").closest(".numw")!.querySelector<HTMLButtonElement>('[data-step="-1"]')!.click();
    expect(sub().letterSpacing).toBeCloseTo(-0.01);
  });

  it("preset 无 turns the outline off, sets white, dims 描边 and is the one marked", () => {
    q<HTMLButtonElement>('[data-preset="0"]').click();
    expect(sub().strokeOn).toBe(false);
    expect(sub().color).toBe("#FFFFFF");
    expect(q<HTMLElement>('[data-sec="stroke"]').classList.contains("off")).toBe(true);
    expect([...root.querySelectorAll<HTMLElement>("[data-preset].on")].map((b) => b.dataset.preset)).toEqual(["0"]);
    q<HTMLButtonElement>('[data-preset="3"]').click();
    expect(sub()).toMatchObject({ color: "#FFDE00", strokeOn: true, strokeColor: "#000000", strokeRel: 0.1 });
  });

  it("toggles, text alignment and section resets", () => {
    q<HTMLButtonElement>('[data-toggle="bold"]').click();
    expect(sub().bold).toBe(true);
    expect(q<HTMLElement>('[data-toggle="bold"]').classList.contains("on")).toBe(true);
    q<HTMLButtonElement>('[data-set-align="left"]').click();
    expect(sub().align).toBe("left");
    q<HTMLButtonElement>('[data-reset="bg"]').click();
    expect(sub().bg).toEqual({ ...defaultBg, on: false });
    type(field("posY"), "0");
    q<HTMLButtonElement>('[data-reset="pos"]').click();
    expect(sub()).toMatchObject({ scale: 1, rotation: 0, x: 0, y: defaultSubtitleStyle.y });
  });

  it("a background change writes the whole background; the check box follows the section", () => {
    const box = q<HTMLInputElement>('input[data-f="bg.on"]');
    box.checked = true;
    box.dispatchEvent(new Event("input", { bubbles: true }));
    expect(sub().bg).toEqual({ ...defaultBg, on: true });
    expect(q<HTMLElement>('[data-sec="bg"]').classList.contains("off")).toBe(false);
  });

  it("a text item edits its own style and text", () => {
    choose({ kind: "text", id: "t1" });
    type(q<HTMLTextAreaElement>('textarea[data-f="text"]'), "标题");
    type(field("tscale", "range"), "150");
    expect(store.draft.texts[0]).toMatchObject({ text: "标题", style: { scale: 1.5 } });
    expect(sub().scale).toBeUndefined();
    expect(store.lastKey).toBe("insp:t1:tscale");
  });

  it("clips: the 79 % chip, the decibel line, and a picture's scale remembered for the next one", () => {
    choose({ kind: "visual", id: "v" });
    q<HTMLButtonElement>('[data-act="scale79"]').click();
    expect(store.draft.visual[0].scale).toBe(0.79);
    expect(field("vscale").value).toBe("79");
    type(field("volume"), "50");
    expect(q<HTMLElement>('[data-out="db"]').textContent).toBe("-6.0 dB");
    type(field("volume"), "0");
    expect(q<HTMLElement>('[data-out="db"]').textContent).toBe("-∞ dB");
    choose({ kind: "visual", id: "p" });
    q<HTMLButtonElement>('[data-act="scale79"]').click();
    expect(getImageScale()).toBe(0.79);
    q<HTMLButtonElement>('[data-act="scale100"]').click();
    expect(getImageScale()).toBe(1);
    expect(root.querySelector('[data-sec="vol"]')).toBeNull();
  });
});

describe("frame alignment", () => {
  it("text: the sample is the cue under the playhead, else 字幕样例; 顶对齐 moves only y", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({} as never);
    const measured = vi.mocked(measureTextBox);
    measured.mockClear();
    void player.seek(20);
    q<HTMLButtonElement>('[data-align="top"]').click();
    expect(measured.mock.calls[0][1]).toBe("字幕样例");
    expect(sub().x).toBe(0);
    expect(sub().y).toBeGreaterThan(0.8);
    void player.seek(5);
    choose({ kind: "cue", id: "q1" }); // the selected cue is not the sample
    q<HTMLButtonElement>('[data-align="right"]').click();
    expect(measured.mock.calls[1][1]).toBe("乙");
    expect(sub().x).toBeCloseTo(1 - 400 / frameSize(store.draft.ratio, store.draft.export.res).W);
    vi.restoreAllMocks();
  });

  it.each([
    { edge: "left", key: "x", value: -0.5 },
    { edge: "right", key: "x", value: 0.5 },
    { edge: "top", key: "y", value: 0.5 },
    { edge: "bottom", key: "y", value: -0.5 },
    { edge: "hcenter", key: "x", value: 0 },
  ] as const)("a picture at half size, $edge: $key = $value", ({ edge, key, value }) => {
    store.commit("edit", (d) => Object.assign(d.visual[1], { scale: 0.5, x: 0.3, y: 0.3 }));
    choose({ kind: "visual", id: "p" });
    q<HTMLButtonElement>(`[data-align="${edge}"]`).click();
    expect(store.draft.visual[1][key]).toBeCloseTo(value);
  });
});

describe("keeping the panel", () => {
  it("typing in the cue list updates the text box without rebuilding the panel", () => {
    choose({ kind: "cue", id: "q1" });
    const swatch = q('[data-pop="color"]');
    openPop("color");
    store.commit("edit", (d) => void (d.cues[0].text = "新字"), "cue-text:q1");
    expect(q<HTMLTextAreaElement>('textarea[data-f="text"]').value).toBe("新字");
    expect(q('[data-pop="color"]')).toBe(swatch);
  });

  it("an edit leaves a field that has the focus as typed", () => {
    const box = field("posX");
    box.focus();
    box.value = "12";
    store.commit("edit", (d) => void (d.subtitleStyle.x = 0.5));
    expect(box.value).toBe("12");
    box.blur();
    insp.refresh(false);
    expect(field("posX").value).toBe("480");
  });

  it("folded sections stay folded across selections", () => {
    q<HTMLButtonElement>('[data-fold="stroke"]').click();
    choose({ kind: "text", id: "t1" });
    expect(q<HTMLElement>('[data-sec="stroke"]').classList.contains("folded")).toBe(true);
    expect(q<HTMLElement>('[data-fold="stroke"]').textContent).toBe("▼");
  });

  it("the knob: straight below its centre is 90°, left is 180°", () => {
    expect(knobAngle(10, 10, 10, 30)).toBe(90);
    expect(knobAngle(10, 10, 0, 10)).toBe(180);
    expect(knobAngle(10, 10, 10, 0)).toBe(-90);
  });
});
