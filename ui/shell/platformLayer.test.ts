import { afterEach, describe, expect, it, vi } from "vitest";
import { bodyClassesOf, detectDevice, windowsShortcutLabel } from "./platformLayer";

const ua = {
  mac: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)",
  windows: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36",
  linux: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15",
  iphone: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko)",
  android: "Mozilla/5.0 (Linux; Android 14; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 Safari/537.36",
};

/** The module as evaluated on a given device: its flags are fixed at evaluation. */
async function platformOn(userAgent: string, maxTouchPoints = 0) {
  vi.resetModules();
  vi.stubGlobal("navigator", { userAgent, maxTouchPoints });
  return import("./platformLayer");
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.className = "";
  document.body.replaceChildren();
  delete window.vmBack;
});

describe("device flags and body classes", () => {
  it.each([
    ["macOS desktop", ua.mac, 0, { isIos: false, isAndroid: false, isTablet: false, isMac: true, isWindows: false }, ["mac"]],
    ["Macintosh with five touch points", ua.mac, 5, { isIos: true, isAndroid: false, isTablet: true, isMac: false, isWindows: false }, ["ipad", "tablet"]],
    ["Macintosh with one touch point", ua.mac, 1, { isIos: false, isAndroid: false, isTablet: false, isMac: true, isWindows: false }, ["mac"]],
    ["iPhone", ua.iphone, 5, { isIos: true, isAndroid: false, isTablet: true, isMac: false, isWindows: false }, ["ipad", "tablet"]],
    ["Android", ua.android, 5, { isIos: false, isAndroid: true, isTablet: true, isMac: false, isWindows: false }, ["android", "tablet"]],
    ["Windows", ua.windows, 0, { isIos: false, isAndroid: false, isTablet: false, isMac: false, isWindows: true }, ["win"]],
    ["WebKitGTK on Linux", ua.linux, 0, { isIos: false, isAndroid: false, isTablet: false, isMac: false, isWindows: false }, ["other"]],
  ])("%s", (_, agent, touch, flags, classes) => {
    const f = detectDevice(agent, touch, "");
    expect(f).toEqual({ ...flags, isDevServer: false });
    expect(bodyClassesOf(f)).toEqual(classes);
  });

  it("only port 1420 is the development server", () => {
    expect(detectDevice(ua.linux, 0, "1420").isDevServer).toBe(true);
    expect(detectDevice(ua.linux, 0, "14200").isDevServer).toBe(false);
  });

  it("initPlatform marks the body once per device and publishes the back action on touch builds", async () => {
    const saveState = () => {
      const el = document.createElement("span");
      el.id = "save-state";
      el.title = "点左上角红色关闭按钮回到首页";
      document.body.append(el);
      return el;
    };
    const cases = [
      { agent: ua.mac, touch: 0, body: "mac", back: false, tip: "点左上角红色关闭按钮回到首页" },
      { agent: ua.linux, touch: 0, body: "other", back: false, tip: "点右上角的 × 回到首页" },
      { agent: ua.mac, touch: 5, body: "ipad tablet", back: true, tip: "" },
    ];
    for (const c of cases) {
      const p = await platformOn(c.agent, c.touch);
      document.body.className = "";
      delete window.vmBack;
      const el = saveState();
      p.initPlatform();
      expect(document.body.className, c.body).toBe(c.body);
      expect(typeof window.vmBack, c.body).toBe(c.back ? "function" : "undefined");
      expect(el.title, c.body).toBe(c.tip);
      el.remove();
    }
  });
});

describe("joinPath", () => {
  it.each([
    [ua.linux, ["/data/drafts//", "d1", "draft.json"], "/data/drafts/d1/draft.json"],
    [ua.mac, ["/a/\\", "b"], "/a/b"],
    [ua.linux, ["rel", "/b"], "rel//b"],
    [ua.linux, ["/", "x"], "/x"],
    [ua.windows, ["C:\\Users\\u\\", "draft.json"], "C:\\Users\\u\\draft.json"],
    [ua.windows, ["C:\\a", "b", "c"], "C:\\a\\b\\c"],
  ])("%#: %j", async (agent, parts, joined) => {
    const p = await platformOn(agent);
    expect(p.joinPath(parts[0], ...parts.slice(1))).toBe(joined);
  });
});

describe("shortcut labels", () => {
  const rows: Array<[string, string]> = [
    ["⌘B", "Ctrl+B"],
    ["⌃⌘F", "Ctrl+F"],
    ["⇧⌘Z", "Ctrl+Shift+Z"],
    ["⌫", "Delete"],
    ["⌥⇧⌘K", "Ctrl+Alt+Shift+K"],
    ["⌘⌫", "Ctrl+Delete"],
    ["⌘ + 滚轮缩放", "Ctrl + 滚轮缩放"],
    ["撤销 (⌘Z)", "撤销 (Ctrl+Z)"],
    ["空格", "空格"],
  ];

  it.each(rows)("%s reads %s with Windows names", (mac, win) => {
    expect(windowsShortcutLabel(mac)).toBe(win);
  });

  it.each([
    ["Windows", ua.windows, true],
    ["Linux (other)", ua.linux, true],
    ["macOS", ua.mac, false],
  ])("shortcutLabel on %s", async (_, agent, rewrites) => {
    const p = await platformOn(agent);
    for (const [mac, win] of rows) expect(p.shortcutLabel(mac)).toBe(rewrites ? win : mac);
  });

  it("localizeShortcutLabels rewrites titles and every cell of key tables only where Ctrl rules", async () => {
    const build = () => {
      const root = document.createElement("div");
      const b = document.createElement("button");
      b.title = "分割 ⌘B";
      const table = document.createElement("table");
      table.className = "keys";
      const row = table.insertRow();
      row.insertCell().textContent = "⇧⌘Z";
      row.insertCell().textContent = "也可以 ⌘ + 滚轮";
      root.append(b, table);
      return { root, b, row };
    };
    for (const [agent, title, first, second] of [
      [ua.linux, "分割 Ctrl+B", "Ctrl+Shift+Z", "也可以 Ctrl + 滚轮"],
      [ua.mac, "分割 ⌘B", "⇧⌘Z", "也可以 ⌘ + 滚轮"],
    ]) {
      const p = await platformOn(agent);
      const { root, b, row } = build();
      p.localizeShortcutLabels(root);
      expect(b.title).toBe(title);
      expect(row.cells[0].textContent).toBe(first);
      expect(row.cells[1].textContent).toBe(second);
    }
  });
});

describe("font helpers", () => {
  it("cssFontFamily lists the whole alias row, macOS name first, Linux fallback last", async () => {
    const p = await platformOn(ua.linux);
    expect(p.cssFontFamily("SimSun")).toBe('"Songti SC", "SimSun", "Noto Serif CJK SC"');
    expect(p.cssFontFamily("PingFang SC")).toBe('"PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC"');
    expect(p.cssFontFamily("Kaiti SC")).toBe('"Kaiti SC", "KaiTi", "LXGW WenKai"');
    expect(p.cssFontFamily("VMMorvessa")).toBe('"VMMorvessa"');
  });

  it.each([
    ["KaiTi", "Kaiti SC"],
    ["Microsoft YaHei", "PingFang SC"],
    ["Noto Serif CJK SC", "Songti SC"],
    ["Songti SC", "Songti SC"],
    ["VMMorvessa", "VMMorvessa"],
  ])("canonicalFontFamily(%s) = %s", async (name, canonical) => {
    const p = await platformOn(ua.linux);
    expect(p.canonicalFontFamily(name)).toBe(canonical);
  });

  it.each([
    ["Windows", ua.windows, "PingFang SC", "微软雅黑"],
    ["Windows", ua.windows, "Arial", "苹方"],
    ["Linux", ua.linux, "PingFang SC", "苹方"],
    ["macOS", ua.mac, "PingFang SC", "苹方"],
  ])("fontDisplayName on %s of %s", async (_, agent, family, shown) => {
    const p = await platformOn(agent);
    expect(p.fontDisplayName(family, "苹方")).toBe(shown);
  });
});

describe("goBack", () => {
  function dialog(id: string): HTMLDialogElement {
    const d = document.createElement("dialog");
    d.id = id;
    document.body.append(d);
    d.setAttribute("open", "");
    return d;
  }

  it("closes an open dialog, but never the privacy consent", async () => {
    const p = await platformOn(ua.linux);
    const privacy = dialog("dlg-privacy");
    const other = dialog("dlg-confirm");
    expect(p.goBack()).toBe(true);
    expect(other.open).toBe(false);
    expect(p.goBack()).toBe(true);
    expect(privacy.open).toBe(true);
  });

  it("blurs a focused field before asking the back handlers, newest first", async () => {
    const p = await platformOn(ua.linux);
    const field = document.createElement("input");
    document.body.append(field);
    field.focus();
    const asked: string[] = [];
    p.addBackHandler(() => (asked.push("old"), true));
    p.addBackHandler(() => (asked.push("new"), false));
    expect(p.goBack()).toBe(true);
    expect(document.activeElement).not.toBe(field);
    expect(asked).toEqual([]);
    expect(p.goBack()).toBe(true);
    expect(asked).toEqual(["new", "old"]);
  });

  it("is not consumed when no handler takes it", async () => {
    const p = await platformOn(ua.linux);
    p.addBackHandler(() => false);
    expect(p.goBack()).toBe(false);
  });
});
