// The page's host calls seen on their way, for the checks and benchmarks that watch them, hold
// one back (a stop point) or answer one themselves: every JSON call to the host goes through
// `through`, which sends it on with `send` or answers in its place.
export type HostCall = { name: string; args: Record<string, unknown> };

export function throughHostCalls(through: (call: HostCall, send: () => Promise<Response>) => Promise<Response>): void {
  const hostFetch = window.fetch.bind(window);
  const ipc = "ipc://localhost/";
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    if (!url.startsWith(ipc) || typeof init?.body !== "string") return hostFetch(input, init);
    const call = { name: decodeURIComponent(url.slice(ipc.length)), args: JSON.parse(init.body) as Record<string, unknown> };
    return through(call, () => hostFetch(input, init));
  };
}
