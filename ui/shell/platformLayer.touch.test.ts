// Apart from the other platform tests: touch builds install document listeners for good.
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function iPad() {
  vi.resetModules();
  vi.stubGlobal("navigator", { userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", maxTouchPoints: 5 });
  return import("./platformLayer");
}

describe("long press on touch builds", () => {
  const touch = (type: string, target: Element, x = 10, y = 10) =>
    target.dispatchEvent(new PointerEvent(type, { pointerType: "touch", clientX: x, clientY: y, bubbles: true }));

  it("a still press of 500 ms opens the context menu and swallows the click after it", async () => {
    const p = await iPad();
    vi.useFakeTimers();
    p.initPlatform();
    const row = document.createElement("div");
    const menu = document.createElement("div");
    menu.id = "row-menu";
    const entry = document.createElement("button");
    menu.append(entry);
    const field = document.createElement("input");
    document.body.append(row, menu, field);
    const menus: Element[] = [];
    const clicks: Element[] = [];
    document.addEventListener("contextmenu", (e) => menus.push(e.target as Element));
    document.addEventListener("click", (e) => clicks.push(e.target as Element));

    touch("pointerdown", row);
    vi.advanceTimersByTime(499);
    expect(menus).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(menus).toEqual([row]);
    touch("pointerup", row);
    row.click();
    expect(clicks).toEqual([]);
    row.click();
    expect(clicks).toEqual([row]);

    // A click inside the row menu after a long press goes through.
    touch("pointerdown", row);
    vi.advanceTimersByTime(500);
    entry.click();
    expect(clicks).toEqual([row, entry]);

    menus.length = 0;
    touch("pointerdown", row, 10, 10);
    touch("pointermove", row, 16, 16);
    vi.advanceTimersByTime(600);
    touch("pointerdown", row, 10, 10);
    touch("pointerup", row);
    vi.advanceTimersByTime(600);
    touch("pointerdown", field);
    vi.advanceTimersByTime(600);
    expect(menus).toEqual([]);
  });
});
