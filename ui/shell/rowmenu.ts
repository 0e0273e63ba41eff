// The context menu of a table row, shared by the local drafts list and the cloud lists.

/** [action, label]; "del" is drawn as destructive. */
export type RowMenuItem = readonly [action: string, label: string];

const menuId = "row-menu";
const edgePx = 4;
let closersInstalled = false;

export function isRowMenuOpen(): boolean {
  return document.getElementById(menuId) !== null;
}

export function closeRowMenu(): void {
  document.getElementById(menuId)?.remove();
  for (const row of document.querySelectorAll(".ctx")) row.classList.remove("ctx");
}

function installClosers(): void {
  closersInstalled = true;
  document.addEventListener(
    "pointerdown",
    (e) => {
      const menu = document.getElementById(menuId);
      if (menu && !(e.target instanceof Node && menu.contains(e.target))) closeRowMenu();
    },
    true,
  );
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") closeRowMenu();
  });
  window.addEventListener("blur", closeRowMenu);
  // Scrolling does not bubble; the capture phase sees the scroll of any element.
  document.addEventListener("scroll", closeRowMenu, true);
}

export function showRowMenu(
  event: MouseEvent,
  row: Element,
  items: readonly RowMenuItem[],
  onAction: (action: string) => void,
): void {
  event.preventDefault();
  closeRowMenu();
  if (items.length === 0) return;
  if (!closersInstalled) installClosers();

  const menu = document.createElement("div");
  menu.id = menuId;
  menu.className = "ct-menu row-menu";
  for (const [action, label] of items) {
    const b = document.createElement("button");
    b.dataset.act = action;
    // Labels may carry names from files or other users: text only.
    b.textContent = label;
    if (action === "del") b.className = "danger";
    menu.append(b);
  }
  document.body.append(menu);
  row.classList.add("ctx");

  const { width, height } = menu.getBoundingClientRect();
  menu.style.left = `${Math.min(event.clientX, window.innerWidth - width - edgePx)}px`;
  menu.style.top = `${Math.min(event.clientY, window.innerHeight - height - edgePx)}px`;

  menu.addEventListener("click", (e) => {
    closeRowMenu();
    const act = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-act]")?.dataset.act : undefined;
    if (act !== undefined) onAction(act);
  });
}
