// Faults a test can inject into a transfer: per request through `standin-*` query parameters
// (left out of every signature), or for every following request through the control path.
import type { IncomingMessage, ServerResponse } from "node:http";

export interface Switches {
  /** GET answers 200 with the whole object even when a Range was asked for. */
  ignoreRanges?: boolean;
  /** Body bytes moved before the stand-in goes silent, keeping the connection open. */
  stallAfter?: number;
  /** Body bytes moved before the stand-in cuts the connection. */
  dropAfter?: number;
  /** Body bytes per second, in either direction. */
  throttle?: number;
}

const QUERY_KEYS: Record<string, keyof Switches> = {
  "standin-ignore-ranges": "ignoreRanges",
  "standin-stall-after": "stallAfter",
  "standin-drop-after": "dropAfter",
  "standin-throttle": "throttle",
};

export function isSwitchParam(name: string): boolean {
  return name.startsWith("standin-");
}

function count(v: unknown): number | undefined {
  const n = typeof v === "string" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) && n >= 0 ? Math.floor(n) : undefined;
}

/** Reads switches from a JSON record; unknown keys and bad values are dropped. */
export function parseSwitches(v: unknown): Switches {
  const out: Switches = {};
  if (typeof v !== "object" || v === null) return out;
  const o = v as Record<string, unknown>;
  if (o.ignoreRanges !== undefined) out.ignoreRanges = o.ignoreRanges === true || o.ignoreRanges === "1";
  for (const k of ["stallAfter", "dropAfter", "throttle"] as const) {
    const n = count(o[k]);
    if (n !== undefined) out[k] = n;
  }
  if (out.throttle === 0) delete out.throttle;
  return out;
}

/** The global switches overlaid with the ones this request's query names. */
export function switchesFor(url: URL, global: Switches): Switches {
  const local: Record<string, string> = {};
  for (const [name, key] of Object.entries(QUERY_KEYS)) {
    const v = url.searchParams.get(name);
    if (v !== null) local[key] = v;
  }
  return { ...global, ...parseSwitches(local) };
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Paces a stream to `throttle` bytes per second from its first byte. */
class Pacer {
  private readonly start = Date.now();
  constructor(private readonly rate: number | undefined) {}
  async wait(moved: number): Promise<void> {
    if (!this.rate) return;
    const due = this.start + (moved / this.rate) * 1000;
    const now = Date.now();
    if (due > now) await sleep(due - now);
  }
}

/** How many bytes may move next before a fault fires, and which one. */
function limit(s: Switches, moved: number): { left: number; fault: "stall" | "drop" | null } {
  let left = Infinity;
  let fault: "stall" | "drop" | null = null;
  if (s.stallAfter !== undefined && s.stallAfter - moved < left) {
    left = s.stallAfter - moved;
    fault = "stall";
  }
  if (s.dropAfter !== undefined && s.dropAfter - moved < left) {
    left = s.dropAfter - moved;
    fault = "drop";
  }
  return { left: Math.max(0, left), fault };
}

export function hasFaults(s: Switches): boolean {
  return s.stallAfter !== undefined || s.dropAfter !== undefined || s.throttle !== undefined;
}

/** Never settles: the stalled side keeps its connection until the peer gives up. */
function stallForever(res: ServerResponse): Promise<void> {
  return new Promise((resolve) => res.on("close", resolve));
}

/**
 * Writes chunks from `source` to the answer with the faults applied. The caller has set the
 * headers; a drop cuts the socket, a stall leaves it open until the client leaves.
 */
export async function sendWithFaults(
  res: ServerResponse,
  source: AsyncIterable<Buffer> | Iterable<Buffer>,
  s: Switches,
): Promise<void> {
  const pacer = new Pacer(s.throttle);
  // Small pieces under a throttle, so the pace is smooth rather than one burst a second.
  const piece = s.throttle ? Math.max(1, Math.min(64 * 1024, Math.floor(s.throttle / 20))) : 64 * 1024;
  let moved = 0;
  const act = async (fault: "stall" | "drop" | null) => {
    if (fault === "drop") {
      // Close after the bytes already written have left, so the client gets exactly those.
      res.socket?.end();
      return;
    }
    res.flushHeaders();
    await stallForever(res);
  };
  const first = limit(s, 0);
  if (first.left === 0 && first.fault) return act(first.fault);
  for await (const chunk of source) {
    let off = 0;
    while (off < chunk.length) {
      const { left, fault } = limit(s, moved);
      const n = Math.min(piece, chunk.length - off, left);
      if (n > 0) {
        const ok = res.write(chunk.subarray(off, off + n));
        off += n;
        moved += n;
        if (!ok) await new Promise<void>((r) => res.once("drain", r));
        if (res.destroyed) return;
        await pacer.wait(moved);
      }
      if (fault && limit(s, moved).left === 0) return act(fault);
    }
  }
  res.end();
}

/**
 * Reads a request body with the faults applied, handing each chunk to `sink`. Resolves true
 * when the whole body arrived, false when a fault ended the request (no answer is due then).
 */
export async function receiveWithFaults(
  req: IncomingMessage,
  res: ServerResponse,
  s: Switches,
  sink: (chunk: Buffer) => Promise<void> | void,
): Promise<boolean> {
  const pacer = new Pacer(s.throttle);
  let moved = 0;
  const fire = async (fault: "stall" | "drop" | null): Promise<boolean> => {
    if (fault === "drop") {
      req.socket.destroy();
      return false;
    }
    // Stop reading: the client's send buffer fills and its upload goes idle.
    req.pause();
    await stallForever(res);
    return false;
  };
  const first = limit(s, 0);
  if (first.left === 0 && first.fault) return fire(first.fault);
  // Leaving the loop must not destroy the request: a stall keeps the connection open.
  for await (const chunk of req.iterator({ destroyOnReturn: false }) as AsyncIterable<Buffer>) {
    const { left, fault } = limit(s, moved);
    const take = chunk.subarray(0, Math.min(chunk.length, left));
    if (take.length > 0) await sink(take);
    moved += take.length;
    if (fault && limit(s, moved).left === 0) return fire(fault);
    await pacer.wait(moved);
  }
  return req.complete;
}
