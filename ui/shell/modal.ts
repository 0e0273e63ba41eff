// One call's hold on a fixed dialog of the base markup. The dialogs are reused for every call,
// so every listener a call adds goes when its dialog closes, and a close event left over from
// an earlier call never reaches a later one.

export function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing #${id} in the page markup`);
  return el as T;
}

/** Sets a text only when it changed: each replacement lays the page out again at the next read. */
export function setText(e: HTMLElement, text: string): void {
  if (e.textContent !== text) e.textContent = text;
}

export interface ModalSession {
  /** Adds a listener that lives until the dialog closes. */
  on<K extends keyof HTMLElementEventMap>(
    target: HTMLElement,
    type: K,
    fn: (e: HTMLElementEventMap[K]) => void,
  ): void;
  /** Closes the dialog and ends the call at once. */
  close(): void;
  readonly ended: boolean;
}

const holders = new WeakMap<HTMLDialogElement, () => void>();

export function openModal(dlg: HTMLDialogElement, onEnd: () => void): ModalSession {
  // A call that still holds this dialog ends as if it had been cancelled.
  holders.get(dlg)?.();
  if (dlg.open) dlg.close();

  const removers: Array<() => void> = [];
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    holders.delete(dlg);
    for (const remove of removers) remove();
    onEnd();
  };
  const session: ModalSession = {
    on(target, type, fn) {
      const listener = fn as EventListener;
      target.addEventListener(type, listener);
      removers.push(() => target.removeEventListener(type, listener));
    },
    close() {
      if (dlg.open) dlg.close();
      end();
    },
    get ended() {
      return ended;
    },
  };
  holders.set(dlg, end);
  // Escape, a data-close button or the back action: the close event is queued, so by the time it
  // arrives the dialog may already be open again for a later call.
  session.on(dlg, "close", () => {
    if (!dlg.open) end();
  });
  dlg.showModal();
  return session;
}
