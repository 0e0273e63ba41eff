// The privacy policy arrives as a web page from the network. Only its text and a small set of
// text-structure elements are carried over, each made afresh without any attribute: nothing of
// the page can run, load, link or style itself inside this page, which can call the host.

/** Elements kept (without attributes), their children sanitised in turn. */
const kept = new Set([
  "h1", "h2", "h3", "h4", "h5", "h6",
  "p", "br", "hr", "blockquote", "pre",
  "ul", "ol", "li", "dl", "dt", "dd",
  "em", "strong", "b", "i", "u", "s", "small", "sub", "sup", "mark", "code",
  "table", "caption", "thead", "tbody", "tfoot", "tr", "th", "td",
]);

/** Elements dropped together with everything inside them. */
const dropped = new Set([
  "script", "style", "link", "meta", "base", "template", "noscript", "title", "head",
  "iframe", "frame", "frameset", "object", "embed", "applet", "portal", "fencedframe",
  "img", "picture", "source", "video", "audio", "track", "canvas", "map", "area",
  "svg", "math", "form", "input", "button", "select", "textarea", "option", "datalist", "output",
  "dialog", "slot",
]);

function copyChildren(from: Node, to: Node, doc: Document): void {
  for (const child of Array.from(from.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      to.appendChild(doc.createTextNode(child.textContent ?? ""));
    } else if (child.nodeType === Node.ELEMENT_NODE) {
      const tag = (child as Element).localName.toLowerCase();
      // Elements of other namespaces (SVG, MathML) are dropped whatever their local name.
      if ((child as Element).namespaceURI !== "http://www.w3.org/1999/xhtml" || dropped.has(tag)) continue;
      if (kept.has(tag)) {
        const made = doc.createElement(tag);
        copyChildren(child, made, doc);
        to.appendChild(made);
      } else {
        // Links, containers and anything unknown give up their element, keep their text.
        copyChildren(child, to, doc);
      }
    }
    // Comments, processing instructions and the like are dropped.
  }
}

/**
 * The first `main` of an HTML text as a fragment of this document, or an error when the page
 * has none. The text is parsed in an inert document: nothing in it runs or loads.
 */
export function policyFragment(html: string, doc: Document = document): DocumentFragment {
  const parsed = new DOMParser().parseFromString(html, "text/html");
  const main = parsed.querySelector("main");
  if (!main) throw new Error("页面里没有正文");
  const out = doc.createDocumentFragment();
  copyChildren(main, out, doc);
  return out;
}
