// The question dialog and the text input dialog, shared by the home, cloud and login pages.
import { element, openModal } from "../modal";
import { reasonText } from "../reason";

/** [label, value]: the value is what `ask` answers when that button is chosen. */
export type AskButton<T> = readonly [label: string, value: T];

/**
 * `safe` is the index of the button that Enter chooses right after opening; a question whose
 * first button deletes, overwrites or quits names its harmless one.
 */
export function ask<T>(
  title: string,
  text: string,
  buttons: readonly AskButton<T>[],
  safe = 0,
): Promise<T | null> {
  const dlg = element<HTMLDialogElement>("dlg-confirm");
  element("cfm-title").textContent = title;
  element("cfm-desc").textContent = text;
  const row = element("cfm-btns");
  const made = buttons.map(([label], i) => {
    const b = document.createElement("button");
    b.textContent = label;
    if (i === 0) b.className = "primary";
    return b;
  });
  row.replaceChildren(...made);
  return new Promise((resolve) => {
    let chosen: { value: T } | null = null;
    const session = openModal(dlg, () => resolve(chosen ? chosen.value : null));
    made.forEach((b, i) =>
      session.on(b, "click", () => {
        chosen = { value: buttons[i][1] };
        session.close();
      }),
    );
    (made[safe] ?? made[0])?.focus();
  });
}

export async function confirmDelete(title: string, text: string, okLabel = "确认删除"): Promise<boolean> {
  return (await ask(title, text, [[okLabel, "ok"], ["取消", "cancel"]] as const, 1)) === "ok";
}

export async function showAlert(title: string, text: string): Promise<void> {
  await ask(title, text, [["知道了", true]]);
}

/** Answers an error text to keep the dialog open, or nothing to accept. */
export type Validator = (text: string) => string | null | undefined | void | Promise<string | null | undefined | void>;

export function promptText(title: string, initial = "", validate?: Validator): Promise<string | null> {
  const dlg = element<HTMLDialogElement>("dlg-input");
  const field = element<HTMLInputElement>("input-value");
  const err = element("input-err");
  const ok = element("input-ok");
  element("input-title").textContent = title;
  err.textContent = "";
  field.value = initial;
  return new Promise((resolve) => {
    let accepted: string | null = null;
    let validating = false;
    const session = openModal(dlg, () => resolve(accepted));
    const submit = async () => {
      // A second Enter while the validator runs would carry out its action twice.
      if (validating) return;
      const text = field.value.trim();
      if (text === "") return;
      if (validate) {
        validating = true;
        let answer: string | null | undefined | void;
        try {
          answer = await validate(text);
        } catch (e) {
          // The action behind the validator failed: the dialog stays open and says why. The
          // actions behind a name field write (a new name, a new folder).
          if (!session.ended) err.textContent = reasonText(e, "write");
          return;
        } finally {
          validating = false;
        }
        if (session.ended) return;
        if (answer) {
          err.textContent = answer;
          return;
        }
      }
      accepted = text;
      session.close();
    };
    session.on(ok, "click", () => void submit());
    session.on(field, "keydown", (e) => {
      // keyCode 229: the Enter that ends an input-method composition.
      if (e.key !== "Enter" || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      void submit();
    });
    field.select();
  });
}

let dataCloseWired = false;

/** Every `data-close` button of a dialog closes it; wired once, the dialogs being fixed markup. */
export function wireDataClose(): void {
  if (dataCloseWired) return;
  dataCloseWired = true;
  for (const b of document.querySelectorAll<HTMLElement>("dialog [data-close]")) {
    const dlg = b.closest("dialog");
    if (dlg) b.addEventListener("click", () => dlg.close());
  }
}
