// Pre-signed object addresses: an HMAC over the method, the key, the expiry and the values of
// the headers the signer fixed, so a client that drops or changes one of them is refused.
import { createHmac, timingSafeEqual } from "node:crypto";

import { isSwitchParam } from "./switches";

export const OBJECT_PREFIX = "/oss/";

export function objectPath(key: string): string {
  return OBJECT_PREFIX + key.split("/").map(encodeURIComponent).join("/");
}

export type Verdict = "ok" | "SignatureDoesNotMatch" | "AccessDenied";

export class Signer {
  constructor(private readonly secret: string) {}

  private mac(method: string, key: string, expires: number, headers: [string, string][]): string {
    const h = createHmac("sha256", this.secret);
    h.update(`${method}\n${key}\n${expires}\n`);
    for (const [n, v] of headers) h.update(`${n}:${v}\n`);
    return h.digest("base64url");
  }

  /**
   * An address for one method on one key, valid for `ttl` seconds (negative: already expired).
   * `headers` are the ones the client must send with exactly these values.
   */
  presign(
    origin: string,
    method: string,
    key: string,
    ttl: number,
    headers: Record<string, string> = {},
  ): string {
    const expires = Math.floor(Date.now() / 1000) + ttl;
    const signed = Object.entries(headers)
      .map(([n, v]): [string, string] => [n.toLowerCase(), v])
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    const q = new URLSearchParams();
    q.set("Expires", String(expires));
    if (signed.length > 0) q.set("SignedHeaders", signed.map(([n]) => n).join(";"));
    q.set("Signature", this.mac(method.toUpperCase(), key, expires, signed));
    return `${origin}${objectPath(key)}?${q.toString()}`;
  }

  /** Checks an incoming request against the address it claims to have been given. */
  verify(method: string, key: string, url: URL, headers: NodeJS.Dict<string | string[]>): Verdict {
    const expires = Number(url.searchParams.get("Expires"));
    const signature = url.searchParams.get("Signature") ?? "";
    if (!Number.isInteger(expires) || signature === "") return "SignatureDoesNotMatch";
    for (const name of url.searchParams.keys()) {
      if (!["Expires", "Signature", "SignedHeaders"].includes(name) && !isSwitchParam(name)) {
        return "SignatureDoesNotMatch";
      }
    }
    const names = (url.searchParams.get("SignedHeaders") ?? "").split(";").filter((n) => n !== "");
    const signed = names.map((n): [string, string] => {
      const v = headers[n];
      return [n, Array.isArray(v) ? v.join(",") : (v ?? "")];
    });
    const want = Buffer.from(this.mac(method, key, expires, signed));
    const got = Buffer.from(signature);
    if (want.length !== got.length || !timingSafeEqual(want, got)) return "SignatureDoesNotMatch";
    if (expires < Date.now() / 1000) return "AccessDenied";
    return "ok";
  }
}
