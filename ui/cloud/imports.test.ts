// The space page's modules depend on each other in one direction only: a circle among them
// would let a part reach back into the page's state from underneath it.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const uiRoot = resolve(__dirname, "..");

/**
 * Every relative module a source file names (static imports, re-exports and dynamic imports),
 * without a ".ts" or ".js" ending: both name the same module.
 */
export function importsOf(source: string): string[] {
  const out = new Set<string>();
  const text = source.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
  for (const m of text.matchAll(/\b(?:import|export)\b[^;"'`]*?\bfrom\s*["']([^"']+)["']/g)) out.add(m[1]!);
  for (const m of text.matchAll(/\bimport\s*\(\s*["']([^"']+)["']\s*\)/g)) out.add(m[1]!);
  for (const m of text.matchAll(/^\s*import\s*["']([^"']+)["']/gm)) out.add(m[1]!);
  return [...out].filter((p) => p.startsWith(".")).map((p) => p.replace(/\.[jt]s$/, ""));
}

/** The import graph of a folder's own modules (tests left out), keyed by file name. */
function folderGraph(folder: string): Map<string, string[]> {
  const dir = join(uiRoot, folder);
  const files = readdirSync(dir).filter((f) => f.endsWith(".ts") && !f.endsWith(".test.ts"));
  const graph = new Map<string, string[]>();
  for (const f of files) {
    const deps = importsOf(readFileSync(join(dir, f), "utf8"))
      .filter((p) => p.startsWith("./") && !p.slice(2).includes("/"))
      .map((p) => `${p.slice(2)}.ts`)
      .filter((d) => files.includes(d));
    graph.set(f, deps);
  }
  return graph;
}

/** One circle of the graph as the list of its files (first repeated at the end), or null. */
export function findCycle(graph: Map<string, string[]>): string[] | null {
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (n: string): string[] | null => {
    state.set(n, "open");
    path.push(n);
    for (const d of graph.get(n) ?? []) {
      if (state.get(d) === "open") return [...path.slice(path.indexOf(d)), d];
      if (!state.has(d)) {
        const c = visit(d);
        if (c) return c;
      }
    }
    path.pop();
    state.set(n, "done");
    return null;
  };
  for (const n of [...graph.keys()].sort()) {
    if (state.has(n)) continue;
    const c = visit(n);
    if (c) return c;
  }
  return null;
}

describe("module directions", () => {
  it("finds circles, including ones closed by a dynamic import or a re-export", () => {
    const g = (edges: Record<string, string[]>) => new Map(Object.entries(edges));
    expect(findCycle(g({ "a.ts": ["b.ts"], "b.ts": ["c.ts"], "c.ts": [] }))).toBeNull();
    expect(findCycle(g({ "a.ts": ["b.ts"], "b.ts": ["c.ts"], "c.ts": ["a.ts"] }))).toEqual(["a.ts", "b.ts", "c.ts", "a.ts"]);
    expect(importsOf('import { x } from "./a";\nexport { y } from "./b";\nconst z = await import("./c");\nimport type { T } from "./d";')).toEqual(["./a", "./b", "./d", "./c"]);
    expect(importsOf('// import { x } from "./a";\nimport {\n  p,\n  q,\n} from "./e";')).toEqual(["./e"]);
    expect(importsOf('import { x } from "./a.js";\nexport * from "./b.ts";\nimport("../editor/editor.js");')).toEqual(["./a", "./b", "../editor/editor"]);
  });

  it("the cloud page's modules import in one direction only", () => {
    const graph = folderGraph("cloud");
    expect(graph.get("spaces.ts")).toContain("actions.ts");
    expect(findCycle(graph)).toBeNull();
  });

  it("the space page's parts import neither the page nor each other's owner back", () => {
    const graph = folderGraph("cloud");
    for (const part of ["actions.ts", "settings.ts", "trash.ts", "spacestate.ts", "spacetext.ts"]) expect(graph.get(part), part).not.toContain("spaces.ts");
    for (const low of ["spacestate.ts", "spacetext.ts"]) for (const part of ["actions.ts", "settings.ts", "trash.ts"]) expect(graph.get(low), low).not.toContain(part);
  });

  it("the export is handed the editor's close, never imports the editor's controller", () => {
    const dir = join(uiRoot, "export");
    for (const f of readdirSync(dir).filter((x) => x.endsWith(".ts") && !x.endsWith(".test.ts")))
      expect(importsOf(readFileSync(join(dir, f), "utf8")), f).not.toContain("../editor/editor");
  });
});
