// The home list's rows as tests look them up: by the name shown in each row.

export function rows(): HTMLTableRowElement[] {
  return [...document.getElementById("draft-rows")!.querySelectorAll<HTMLTableRowElement>("tr")];
}

export function rowNames(): string[] {
  return rows().map((r) => r.querySelector(".name")?.textContent ?? r.textContent ?? "");
}

export function row(name: string): HTMLTableRowElement {
  const r = rows().find((x) => x.querySelector(".name")?.textContent === name);
  if (!r) throw new Error(`no row named ${name} in ${JSON.stringify(rowNames())}`);
  return r;
}
