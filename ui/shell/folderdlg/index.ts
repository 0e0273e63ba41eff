// The folder picker of the local library and the cloud spaces, with its recent locations.
import { element, openModal } from "../modal";
import type { Validator } from "../confirm";

export interface PickableFolder {
  id: string;
  name: string;
  parentId: string | null;
}

export interface PickFolderOptions {
  title: string;
  okLabel?: string;
  /** Path labels of the root, e.g. ["云空间", spaceName]. */
  root: readonly string[];
  /** Read again at every redraw, so folders made meanwhile show up. */
  folders: () => readonly PickableFolder[];
  initial: string | null;
  ban?: ReadonlySet<string>;
  recentKey: string;
  /** Makes a folder; answers null on success or an error text. */
  mkdir?: (name: string, parentId: string | null) => Promise<string | null> | string | null;
  prompt: (title: string, initial: string, validate: Validator) => Promise<string | null>;
}

const recentMax = 3;

/** Recent locations, newest first; null is the root. */
export function readRecent(key: string): Array<string | null> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(localStorage.getItem(key) ?? "");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.map((e) => (typeof e === "string" && e !== "" ? e : null));
}

export function pushRecent(key: string, id: string | null): void {
  const stored = id ?? "";
  const list = [stored, ...readRecent(key).map((e) => e ?? "").filter((e) => e !== stored)];
  try {
    localStorage.setItem(key, JSON.stringify(list.slice(0, recentMax)));
  } catch {
    // A full or unavailable storage only costs the shortcut.
  }
}

/** Ancestors of a folder from the top down to the folder itself; a cycle ends the chain. */
export function folderPath(byId: ReadonlyMap<string, PickableFolder>, id: string): PickableFolder[] {
  const chain: PickableFolder[] = [];
  const seen = new Set<string>();
  for (let f = byId.get(id); f && !seen.has(f.id); f = f.parentId === null ? undefined : byId.get(f.parentId)) {
    seen.add(f.id);
    chain.unshift(f);
  }
  return chain;
}

export function isValidTarget(
  byId: ReadonlyMap<string, PickableFolder>,
  id: string | null,
  ban: ReadonlySet<string> = new Set(),
): boolean {
  if (id === null) return true;
  if (!byId.has(id)) return false;
  return folderPath(byId, id).every((f) => !ban.has(f.id));
}

function folderIcon(size: "sm" | "md"): HTMLElement {
  const icon = document.createElement("span");
  icon.className = `ficon ${size}`;
  return icon;
}

export function pickFolder(options: PickFolderOptions): Promise<string | null | undefined> {
  const ban = options.ban ?? new Set<string>();
  const dlg = element<HTMLDialogElement>("dlg-loc");
  const recentBox = element("loc-recent");
  const chips = element("loc-chips");
  const crumbs = element("loc-crumbs");
  const list = element("loc-list");
  const mkdirBtn = element("loc-mkdir");
  const okBtn = element("loc-ok");
  const cancelBtn = element("loc-cancel");

  let byId = new Map<string, PickableFolder>();
  const reload = () => {
    byId = new Map(options.folders().map((f) => [f.id, f]));
  };
  reload();
  let current = isValidTarget(byId, options.initial, ban) ? options.initial : null;

  element("loc-title").textContent = options.title;
  if (options.okLabel !== undefined) okBtn.textContent = options.okLabel;
  mkdirBtn.hidden = !options.mkdir;

  const go = (id: string | null) => {
    reload();
    if (!isValidTarget(byId, id, ban)) return;
    current = id;
    draw();
  };
  const pathText = (id: string | null) =>
    [...options.root, ...(id === null ? [] : folderPath(byId, id).map((f) => f.name))].join("/");

  // Every name here comes from the user or from other members of a space: text only.
  const draw = () => {
    reload();
    const recent = readRecent(options.recentKey).filter((id) => isValidTarget(byId, id, ban));
    recentBox.hidden = recent.length === 0;
    chips.replaceChildren(
      ...recent.map((id) => {
        const chip = document.createElement("button");
        chip.className = "loc-chip";
        chip.append(folderIcon("sm"), pathText(id));
        chip.addEventListener("click", () => go(id));
        return chip;
      }),
    );

    const parts: Node[] = [];
    const link = (label: string, id: string | null) => {
      const a = document.createElement("a");
      a.className = "loc-link";
      a.textContent = label;
      a.addEventListener("click", () => go(id));
      return a;
    };
    const sep = () => {
      const s = document.createElement("span");
      s.className = "loc-sep";
      s.textContent = "/";
      return s;
    };
    options.root.forEach((label, i) => {
      if (i > 0) parts.push(sep());
      if (i < options.root.length - 1) {
        const plain = document.createElement("span");
        plain.textContent = label;
        parts.push(plain);
      } else parts.push(link(label, null));
    });
    for (const f of current === null ? [] : folderPath(byId, current)) parts.push(sep(), link(f.name, f.id));
    crumbs.replaceChildren(...parts);

    const children = options.folders().filter((f) => (f.parentId ?? null) === current && !ban.has(f.id));
    if (children.length === 0) {
      const empty = document.createElement("div");
      empty.className = "loc-empty";
      empty.textContent = "这里没有文件夹";
      list.replaceChildren(empty);
    } else {
      list.replaceChildren(
        ...children.map((f) => {
          const row = document.createElement("div");
          row.className = "loc-row";
          const name = document.createElement("span");
          name.className = "loc-name";
          name.textContent = f.name;
          const chevron = document.createElement("span");
          chevron.className = "loc-chev";
          row.append(folderIcon("md"), name, chevron);
          row.addEventListener("click", () => go(f.id));
          return row;
        }),
      );
    }
  };

  return new Promise((resolve) => {
    let result: string | null | undefined;
    const session = openModal(dlg, () => resolve(result));
    session.on(okBtn, "click", () => {
      result = current;
      pushRecent(options.recentKey, current);
      session.close();
    });
    session.on(cancelBtn, "click", () => session.close());
    const mkdir = options.mkdir;
    if (mkdir) {
      session.on(mkdirBtn, "click", async () => {
        const parent = current;
        await options.prompt("新建文件夹", "", (name) => mkdir(name, parent));
        if (!session.ended) draw();
      });
    }
    draw();
  });
}
