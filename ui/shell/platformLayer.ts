// Device detection, body classes and the small platform helpers the page modules share.
// The desktop build on Linux reports neither Mac nor Windows: its body class is `other`, and it
// follows the Windows rules for shortcut labels, browser keys and the context menu, but keeps
// the native window decorations (no page-drawn window buttons).
import { currentWindow } from "./bridge";
import { closeRowMenu, isRowMenuOpen } from "./rowmenu";

export interface DeviceFlags {
  isIos: boolean;
  isAndroid: boolean;
  isTablet: boolean;
  isMac: boolean;
  isWindows: boolean;
  isDevServer: boolean;
}

export type PlatformClass = "mac" | "win" | "ipad" | "android" | "other";

export function detectDevice(userAgent: string, touchPoints: number, port: string): DeviceFlags {
  // iPadOS presents itself as a Mac; only the touch points give it away.
  const isIos = /iPad|iPhone/.test(userAgent) || (userAgent.includes("Mac") && touchPoints > 1);
  const isAndroid = userAgent.includes("Android");
  return {
    isIos,
    isAndroid,
    isTablet: isIos || isAndroid,
    isMac: userAgent.includes("Mac") && !isIos,
    isWindows: userAgent.includes("Windows"),
    isDevServer: port === "1420",
  };
}

export function platformClassOf(f: DeviceFlags): PlatformClass {
  if (f.isIos) return "ipad";
  if (f.isAndroid) return "android";
  if (f.isMac) return "mac";
  if (f.isWindows) return "win";
  return "other";
}

export function bodyClassesOf(f: DeviceFlags): string[] {
  const classes: string[] = [platformClassOf(f)];
  if (f.isTablet) classes.push("tablet");
  return classes;
}

const device = detectDevice(
  typeof navigator === "undefined" ? "" : navigator.userAgent,
  typeof navigator === "undefined" ? 0 : navigator.maxTouchPoints || 0,
  typeof location === "undefined" ? "" : location.port,
);

export const { isIos, isAndroid, isTablet, isMac, isWindows, isDevServer } = device;
export const platformClass: PlatformClass = platformClassOf(device);
/** Ctrl in place of ⌘ in labels and keys, and the browser's own keys held back. */
export const usesWindowsRules = platformClass === "win" || platformClass === "other";

export const pathSep = isWindows ? "\\" : "/";

export function joinPath(first: string, ...rest: string[]): string {
  return [first.replace(/[/\\]+$/, ""), ...rest].join(pathSep);
}

const modifierRun = /([⌃⌘⌥⇧]+)(\S)/gu;

/** The macOS glyph label written with Windows key names. */
export function windowsShortcutLabel(text: string): string {
  return text
    .replace(modifierRun, (_, mods: string, key: string) => {
      const names: string[] = [];
      if (mods.includes("⌃") || mods.includes("⌘")) names.push("Ctrl");
      if (mods.includes("⌥")) names.push("Alt");
      if (mods.includes("⇧")) names.push("Shift");
      return `${names.join("+")}+${key}`;
    })
    .replaceAll("⌘ +", "Ctrl +")
    .replaceAll("⌫", "Delete");
}

export function shortcutLabel(text: string): string {
  return usesWindowsRules ? windowsShortcutLabel(text) : text;
}

export function localizeShortcutLabels(root: ParentNode = document): void {
  if (!usesWindowsRules) return;
  for (const el of root.querySelectorAll<HTMLElement>("[title]")) el.title = shortcutLabel(el.title);
  // The descriptions name keys too ("也可以 ⌘ + 滚轮"), not only the key column.
  for (const cell of root.querySelectorAll<HTMLTableCellElement>("table.keys td")) {
    cell.textContent = shortcutLabel(cell.textContent ?? "");
  }
}

export interface FontAlias {
  mac: string;
  windows: string;
  /** The name Chinese Windows shows for the family. */
  windowsZh: string;
  /** What Debian installs in its place (fonts-noto-cjk, fonts-lxgw-wenkai). */
  linux: string;
}

export const fontAliases: readonly FontAlias[] = [
  { mac: "PingFang SC", windows: "Microsoft YaHei", windowsZh: "微软雅黑", linux: "Noto Sans CJK SC" },
  { mac: "Songti SC", windows: "SimSun", windowsZh: "宋体", linux: "Noto Serif CJK SC" },
  { mac: "Kaiti SC", windows: "KaiTi", windowsZh: "楷体", linux: "LXGW WenKai" },
];

/** Stored styles always name the macOS family. */
export function canonicalFontFamily(name: string): string {
  return fontAliases.find((a) => a.windows === name || a.linux === name)?.mac ?? name;
}

export function cssFontFamily(name: string): string {
  const row = fontAliases.find((a) => a.mac === name || a.windows === name || a.linux === name);
  const names = row ? [row.mac, row.windows, row.linux] : [name];
  return names.map((n) => `"${n}"`).join(", ");
}

export function fontDisplayName(family: string, label: string): string {
  if (!isWindows) return label;
  return fontAliases.find((a) => a.mac === family)?.windowsZh ?? label;
}

const backHandlers: Array<() => boolean> = [];

export function addBackHandler(fn: () => boolean): void {
  backHandlers.push(fn);
}

const textEntry =
  'textarea, [contenteditable=""], [contenteditable="true"], input:not([type]), ' +
  "input[type=text], input[type=search], input[type=number], input[type=email], " +
  "input[type=password], input[type=tel], input[type=url]";

/** Inside a text input, a text area or an editable element. */
function inTextEntry(el: EventTarget | null): boolean {
  return el instanceof Element && el.closest(textEntry) !== null;
}

export function goBack(): boolean {
  const open = [...document.querySelectorAll<HTMLDialogElement>("dialog[open]")];
  const other = open.filter((d) => d.id !== "dlg-privacy");
  if (other.length > 0) {
    other[other.length - 1].close();
    return true;
  }
  // The privacy consent cannot be left by going back.
  if (open.length > 0) return true;
  if (isRowMenuOpen()) {
    closeRowMenu();
    return true;
  }
  const focused = document.activeElement;
  if (
    focused instanceof HTMLElement &&
    (focused instanceof HTMLTextAreaElement ||
      focused.isContentEditable ||
      (focused instanceof HTMLInputElement && !focused.readOnly))
  ) {
    focused.blur();
    return true;
  }
  for (let i = backHandlers.length - 1; i >= 0; i--) if (backHandlers[i]()) return true;
  return false;
}

export function safeAreaTop(): number {
  if (!isIos) return 0;
  const probe = document.createElement("div");
  probe.style.cssText = "position:fixed;visibility:hidden;padding-top:env(safe-area-inset-top)";
  document.body.append(probe);
  const px = parseFloat(getComputedStyle(probe).paddingTop);
  probe.remove();
  return Number.isFinite(px) ? px : 0;
}

declare global {
  interface Window {
    vmBack?: () => boolean;
  }
}

const longPressMs = 500;
const longPressSlopPx = 8;

function isLongPressExempt(el: Element): boolean {
  return inTextEntry(el) || el.closest("canvas") !== null;
}

function initLongPress(): void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let fired = false;
  let startX = 0;
  let startY = 0;
  let target: Element | null = null;
  let lastDownWasTouch = false;
  const cancel = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  const opts = { capture: true };
  document.addEventListener(
    "pointerdown",
    (e) => {
      lastDownWasTouch = e.pointerType === "touch";
      if (!lastDownWasTouch) return;
      cancel();
      fired = false;
      startX = e.clientX;
      startY = e.clientY;
      target = e.target instanceof Element ? e.target : null;
      if (target && isLongPressExempt(target)) return;
      timer = setTimeout(() => {
        timer = undefined;
        fired = true;
        const at = target?.isConnected ? target : document.elementFromPoint(startX, startY);
        at?.dispatchEvent(
          new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: startX, clientY: startY }),
        );
      }, longPressMs);
    },
    opts,
  );
  document.addEventListener(
    "pointermove",
    (e) => {
      if (timer !== undefined && Math.hypot(e.clientX - startX, e.clientY - startY) > longPressSlopPx) cancel();
    },
    opts,
  );
  document.addEventListener(
    "pointerup",
    () => {
      cancel();
      // The click of the releasing finger comes after pointerup; keep the mark until it has passed.
      if (fired) setTimeout(() => (fired = false), 400);
    },
    opts,
  );
  document.addEventListener("pointercancel", cancel, opts);
  document.addEventListener(
    "click",
    (e) => {
      if (!fired) return;
      fired = false;
      if (e.target instanceof Element && e.target.closest("#row-menu")) return;
      e.preventDefault();
      e.stopPropagation();
    },
    opts,
  );
  if (isAndroid) {
    // Android raises its own contextmenu on a long touch; only the synthetic one may act.
    document.addEventListener(
      "contextmenu",
      (e) => {
        if (!e.isTrusted || !lastDownWasTouch || inTextEntry(e.target)) return;
        e.preventDefault();
        e.stopPropagation();
      },
      opts,
    );
  }
}

function blockBrowserKeys(): void {
  document.addEventListener(
    "keydown",
    (e) => {
      const k = e.key.toLowerCase();
      const ctrl = e.ctrlKey && !e.altKey;
      let block = false;
      if (k === "f5" || k === "f3" || k === "f7") block = true;
      else if (k === "f12") block = !isDevServer;
      else if (ctrl && !e.shiftKey && k.length === 1 && "rpfguhjont".includes(k)) block = true;
      else if (ctrl && e.shiftKey && ["r", "p", "i", "j", "c", "delete"].includes(k)) {
        block = !(isDevServer && ["i", "j", "c"].includes(k));
      } else if (e.altKey && (k === "arrowleft" || k === "arrowright")) block = true;
      // Only the browser's default action goes; the page's own handlers still see the key.
      if (block) e.preventDefault();
    },
    true,
  );
  document.addEventListener(
    "contextmenu",
    (e) => {
      if (!inTextEntry(e.target)) e.preventDefault();
    },
    true,
  );
}

const svgNs = "http://www.w3.org/2000/svg";

type WindowIcon = "min" | "max" | "restore" | "close";

function windowIcon(kind: WindowIcon): SVGSVGElement {
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("width", "10");
  svg.setAttribute("height", "10");
  svg.setAttribute("viewBox", "0 0 10 10");
  const add = (tag: string, attrs: Record<string, string>) => {
    const el = document.createElementNS(svgNs, tag);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    svg.append(el);
  };
  const line = { fill: "none", stroke: "currentColor", "stroke-width": "1" };
  if (kind === "min") add("path", { d: "M0 5.5H10", ...line, "shape-rendering": "crispEdges" });
  else if (kind === "max") add("rect", { x: "0.5", y: "0.5", width: "9", height: "9", ...line, "shape-rendering": "crispEdges" });
  else if (kind === "restore") {
    add("rect", { x: "0.5", y: "2.5", width: "7", height: "7", ...line });
    add("path", { d: "M2.5 2.5V0.5H9.5V7.5H7.5", ...line });
  } else add("path", { d: "M0 0L10 10M10 0L0 10", ...line });
  return svg;
}

function initWindowButtons(): void {
  const maxButtons: HTMLButtonElement[] = [];
  for (const holder of document.querySelectorAll<HTMLElement>(".win-ctl")) {
    const make = (w: "min" | "max" | "close", title: string) => {
      const b = document.createElement("button");
      b.dataset.w = w;
      b.title = title;
      if (w === "close") b.className = "close";
      b.append(windowIcon(w));
      holder.append(b);
      return b;
    };
    make("min", "最小化");
    maxButtons.push(make("max", "最大化"));
    make("close", "关闭");
    holder.addEventListener("click", (e) => {
      const w = (e.target as Element).closest<HTMLElement>("[data-w]")?.dataset.w;
      if (w === "min") void currentWindow.minimize();
      else if (w === "max") void currentWindow.toggleMaximize();
      else if (w === "close") void currentWindow.close();
    });
    // The title bar's drag region would turn a double click into maximise or restore.
    holder.addEventListener("dblclick", (e) => e.stopPropagation());
  }
  const sync = async () => {
    const maximized = await currentWindow.isMaximized();
    for (const b of maxButtons) {
      b.replaceChildren(windowIcon(maximized ? "restore" : "max"));
      b.title = maximized ? "向下还原" : "最大化";
    }
  };
  void sync();
  currentWindow.onResized(() => void sync());
}

export function initPlatform(): void {
  document.body.classList.add(...bodyClassesOf(device));
  const saveState = document.getElementById("save-state");
  if (isTablet) {
    window.vmBack = goBack;
    initLongPress();
    if (saveState) saveState.title = "";
  }
  localizeShortcutLabels();
  if (usesWindowsRules) {
    blockBrowserKeys();
    // The close button sits at the top right on Windows and on the usual Linux window managers.
    if (saveState) saveState.title = "点右上角的 × 回到首页";
  }
  if (isWindows) initWindowButtons();
}
