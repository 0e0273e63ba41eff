// The editor's three splitters and the panel sizes they keep in local storage.

export interface EditorLayout {
  left: number;
  right: number;
  tl: number;
  [key: string]: unknown;
}

type SizeKey = "left" | "right" | "tl";

export const LAYOUT_KEY = "editorLayout";
export const LAYOUT_DEFAULTS: Readonly<Record<SizeKey, number>> = { left: 380, right: 320, tl: 290 };
const BOUNDS: Readonly<Record<SizeKey, readonly [number, number]>> = {
  left: [240, 720],
  right: [260, 640],
  tl: [150, 900],
};
/** Title bar and the least room the stage needs above the timeline. */
const TOP_RESERVE = 46 + 220;

function isSizeKey(k: string | undefined): k is SizeKey {
  return k === "left" || k === "right" || k === "tl";
}

/** The stored sizes over the defaults; other stored keys ride along and are written back. */
export function readEditorLayout(storage: Pick<Storage, "getItem"> | null = safeStorage()): EditorLayout {
  try {
    const text = storage?.getItem(LAYOUT_KEY);
    const stored: unknown = JSON.parse(text ?? "{}");
    if (stored && typeof stored === "object" && !Array.isArray(stored)) {
      return { ...LAYOUT_DEFAULTS, ...(stored as Record<string, unknown>) } as EditorLayout;
    }
  } catch {
    // Unreadable storage or text: the defaults.
  }
  return { ...LAYOUT_DEFAULTS };
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/**
 * The timeline height that is applied: never more than the window leaves for it. The stored
 * height stays as the user set it, so a larger window gets it back.
 */
export function appliedTimelineHeight(stored: number, innerHeight: number): number {
  return Math.min(stored, Math.max(BOUNDS.tl[0], innerHeight - TOP_RESERVE));
}

export function clampSize(key: SizeKey, v: number): number {
  const [lo, hi] = BOUNDS[key];
  return Math.round(Math.min(hi, Math.max(lo, v)));
}

function num(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

let layout: EditorLayout = { ...LAYOUT_DEFAULTS };

export function currentLayout(): EditorLayout {
  return layout;
}

function apply(editor: HTMLElement): void {
  const tl = appliedTimelineHeight(num(layout.tl, LAYOUT_DEFAULTS.tl), window.innerHeight);
  editor.style.setProperty("--left-w", `${num(layout.left, LAYOUT_DEFAULTS.left)}px`);
  editor.style.setProperty("--right-w", `${num(layout.right, LAYOUT_DEFAULTS.right)}px`);
  editor.style.setProperty("--tl-h", `${tl}px`);
}

function store(): void {
  try {
    window.localStorage.setItem(LAYOUT_KEY, JSON.stringify(layout));
  } catch {
    // Sizes are not kept when storage refuses; the panel still works.
  }
}

export function initSplitters(editor: HTMLElement): void {
  layout = readEditorLayout();
  apply(editor);
  window.addEventListener("resize", () => apply(editor));
  for (const el of editor.querySelectorAll<HTMLElement>("[data-split]")) {
    const key = el.dataset.split;
    if (!isSizeKey(key)) continue;
    el.title = key === "tl" ? "拖动调高矮，双击恢复" : "拖动调宽窄，双击恢复";
    el.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      try {
        el.setPointerCapture(e.pointerId);
      } catch {
        // Without capture the drag still follows while the pointer stays over the page.
      }
      el.classList.add("drag");
      const x0 = e.clientX;
      const y0 = e.clientY;
      // A dragged timeline starts from what is shown, not from a stored height the window cuts.
      const start =
        key === "tl"
          ? appliedTimelineHeight(num(layout.tl, LAYOUT_DEFAULTS.tl), window.innerHeight)
          : num(layout[key], LAYOUT_DEFAULTS[key]);
      const move = (ev: PointerEvent) => {
        const delta = key === "left" ? ev.clientX - x0 : key === "right" ? x0 - ev.clientX : y0 - ev.clientY;
        layout[key] = clampSize(key, start + delta);
        apply(editor);
      };
      const up = () => {
        el.classList.remove("drag");
        el.removeEventListener("pointermove", move);
        el.removeEventListener("pointerup", up);
        el.removeEventListener("pointercancel", up);
        store();
      };
      el.addEventListener("pointermove", move);
      el.addEventListener("pointerup", up);
      el.addEventListener("pointercancel", up);
    });
    el.addEventListener("dblclick", () => {
      layout[key] = LAYOUT_DEFAULTS[key];
      apply(editor);
      store();
    });
  }
}
