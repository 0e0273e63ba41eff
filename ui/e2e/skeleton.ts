// Puts the page's real markup (the body of index.html, without its scripts) and stylesheet into
// a test page, so checks run against the same elements and theme as the program.
export async function loadSkeleton(): Promise<void> {
  const html = await (await fetch("/index.html")).text();
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const s of doc.querySelectorAll("script")) s.remove();
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = "/style/main.css";
  const loaded = new Promise((resolve) => link.addEventListener("load", resolve, { once: true }));
  document.head.append(link);
  document.body.replaceChildren(...[...doc.body.childNodes].map((n) => document.importNode(n, true)));
  await loaded;
}

/** Lets queued events (a dialog's close event, a timer) run. */
export function settle(ms = 0): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
