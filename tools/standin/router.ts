/// <reference types="node" />
// A small method + path router; each part of the stand-in adds its own routes to one table.
import type { IncomingMessage, ServerResponse } from "node:http";

import type { Switches } from "./switches";

export interface Request {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  /** Captures of the route's pattern, still percent-encoded. */
  params: string[];
  /** The client sent `Expect: 100-continue` and waits for a go-ahead before its body. */
  expectContinue: boolean;
  /** Sends `100 Continue` when the client waits for it; call before reading the body. */
  goAhead: () => void;
  /** Faults to inject into this request's body, in either direction. */
  switches: Switches;
}

export type Handler = (r: Request) => Promise<void> | void;

interface Route {
  methods: string[];
  pattern: RegExp;
  handler: Handler;
}

export class Router {
  private routes: Route[] = [];

  add(methods: string | string[], pattern: RegExp, handler: Handler): void {
    this.routes.push({ methods: Array.isArray(methods) ? methods : [methods], pattern, handler });
  }

  /** The route for a path, or whether the path is known under another method. */
  find(method: string, path: string): { handler: Handler; params: string[] } | "method" | null {
    let known = false;
    for (const r of this.routes) {
      const m = r.pattern.exec(path);
      if (!m) continue;
      known = true;
      if (!r.methods.includes(method)) continue;
      const params = m.slice(1).map((p) => (p === undefined ? "" : p));
      return { handler: r.handler, params };
    }
    return known ? "method" : null;
  }
}
