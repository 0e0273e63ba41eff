// @vitest-environment node
import { createHash } from "node:crypto";
import { request } from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { parseRange } from "./objects";
import { Standin } from "./server";

let standin: Standin;
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "vm-standin-test-"));
  standin = new Standin({ dataDir: dir, secret: "test" });
  await standin.listen(0);
});
afterAll(async () => {
  await standin.close();
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => {
  standin.switches = {};
  standin.log = [];
});

const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => (i * 7) % 256));
// fetch wants a plain ArrayBuffer-backed view.
const body = (b: Buffer) => new Uint8Array(b);
const md5 = (b: Buffer) => createHash("md5").update(b).digest();

async function seed(key: string, content: Buffer): Promise<void> {
  const r = await fetch(`${standin.origin}/_standin/objects/${key}`, { method: "PUT", body: body(content) });
  expect(r.status).toBe(200);
}

const code = (xml: string) => /<Code>([^<]*)<\/Code>/.exec(xml)?.[1];

describe("ranges", () => {
  it.each([
    ["bytes=0-", 10, { start: 0, end: 9 }],
    ["bytes=4-", 10, { start: 4, end: 9 }],
    ["bytes=2-5", 10, { start: 2, end: 5 }],
    ["bytes=2-50", 10, { start: 2, end: 9 }],
    ["bytes=-3", 10, { start: 7, end: 9 }],
    ["bytes=10-", 10, "unsatisfiable"],
    ["bytes=0-", 0, "unsatisfiable"],
    ["bytes=5-2", 10, null],
    ["bytes=1-2,4-5", 10, null],
    ["items=1-2", 10, null],
    [undefined, 10, null],
  ] as const)("%s of %i bytes", (header, size, want) => {
    expect(parseRange(header, size)).toEqual(want);
  });
});

describe("pre-signed addresses", () => {
  it("admit the signed method and key until they expire", async () => {
    await seed("s/a", bytes);
    const good = standin.signer.presign(standin.origin, "GET", "s/a", 60);
    expect(Buffer.from(await (await fetch(good)).arrayBuffer())).toEqual(bytes);

    const cases: [string, number, string][] = [
      [standin.signer.presign(standin.origin, "GET", "s/a", -1), 403, "AccessDenied"],
      [good.replace("/s/a?", "/s/b?"), 403, "SignatureDoesNotMatch"],
      [good + "&extra=1", 403, "SignatureDoesNotMatch"],
      [standin.signer.presign(standin.origin, "PUT", "s/a", 60), 403, "SignatureDoesNotMatch"],
      [standin.signer.presign(standin.origin, "GET", "s/none", 60), 404, "NoSuchKey"],
    ];
    for (const [url, status, c] of cases) {
      const r = await fetch(url);
      expect(r.status).toBe(status);
      expect(r.headers.get("content-type")).toBe("application/xml");
      expect(code(await r.text())).toBe(c);
    }
  });

  it("bind the headers the signer fixed", async () => {
    const url = standin.signer.presign(standin.origin, "PUT", "s/h", 60, { "Content-Type": "video/mp4" });
    const wrong = await fetch(url, { method: "PUT", body: body(bytes), headers: { "Content-Type": "video/webm" } });
    expect(code(await wrong.text())).toBe("SignatureDoesNotMatch");
    const right = await fetch(url, { method: "PUT", body: body(bytes), headers: { "Content-Type": "video/mp4" } });
    expect(right.status).toBe(200);
  });
});

describe("objects", () => {
  it("serve ranges, and 416 past the end", async () => {
    await seed("r/a", bytes);
    const url = standin.signer.presign(standin.origin, "GET", "r/a", 60);
    const part = await fetch(url, { headers: { Range: "bytes=990-" } });
    expect(part.status).toBe(206);
    expect(part.headers.get("content-range")).toBe("bytes 990-999/1000");
    expect(Buffer.from(await part.arrayBuffer())).toEqual(bytes.subarray(990));
    const past = await fetch(url, { headers: { Range: "bytes=1000-" } });
    expect(past.status).toBe(416);
    expect(past.headers.get("content-range")).toBe("bytes */1000");
    const ignored = await fetch(url + "&standin-ignore-ranges=1", { headers: { Range: "bytes=990-" } });
    expect(ignored.status).toBe(200);
    expect((await ignored.arrayBuffer()).byteLength).toBe(1000);
  });

  it("check the digest and the overwrite guard of a PUT", async () => {
    const put = (key: string, headers: Record<string, string>) =>
      fetch(standin.signer.presign(standin.origin, "PUT", key, 60), { method: "PUT", body: body(bytes), headers });
    const cases: [string, Record<string, string>, number, string | undefined][] = [
      ["p/a", { "Content-MD5": md5(bytes).toString("base64") }, 200, undefined],
      ["p/b", { "Content-MD5": md5(Buffer.from("x")).toString("base64") }, 400, "BadDigest"],
      ["p/c", { "Content-MD5": "not base64" }, 400, "InvalidDigest"],
      ["p/a", { "x-oss-forbid-overwrite": "true" }, 409, "FileAlreadyExists"],
      ["p/a", { "x-oss-forbid-overwrite": "false" }, 200, undefined],
    ];
    for (const [key, headers, status, c] of cases) {
      const r = await put(key, headers);
      expect(r.status).toBe(status);
      expect(code(await r.text())).toBe(c);
    }
    const stored = await (await fetch(`${standin.origin}/_standin/objects/p/a`)).json();
    expect(stored).toEqual({ size: 1000, md5: md5(bytes).toString("hex") });
    expect((await fetch(`${standin.origin}/_standin/objects/p/b`)).status).toBe(404);
  });

  it("refuse a bad address before a waiting client sends its body", async () => {
    const url = new URL(standin.signer.presign(standin.origin, "PUT", "e/a", -1));
    const outcome = await new Promise<string>((resolve, reject) => {
      const req = request(url, { method: "PUT", headers: { Expect: "100-continue", "Content-Length": 1000 } });
      req.on("continue", () => resolve("continue"));
      req.on("response", (res) => resolve(String(res.statusCode)));
      req.on("error", reject);
      req.flushHeaders();
    });
    expect(outcome).toBe("403");
  });
});

describe("switches", () => {
  it("cut the connection after the given bytes, per request or for all", async () => {
    await seed("w/a", bytes);
    const url = standin.signer.presign(standin.origin, "GET", "w/a", 60);
    const received = async (u: string) => {
      const r = await fetch(u);
      let n = 0;
      try {
        for await (const c of r.body as unknown as AsyncIterable<Uint8Array>) n += c.length;
      } catch {
        // the cut shows as an error of the body stream
      }
      return n;
    };
    expect(await received(url + "&standin-drop-after=300")).toBe(300);
    await fetch(`${standin.origin}/_standin/switches`, { method: "PUT", body: JSON.stringify({ dropAfter: 100 }) });
    expect(await received(url)).toBe(100);
    await fetch(`${standin.origin}/_standin/switches`, { method: "DELETE" });
    expect(await received(url)).toBe(1000);
  });

  it("log the requests outside the control paths", async () => {
    await fetch(`${standin.origin}/_standin/reply?status=204`);
    await fetch(`${standin.origin}/oss/x?Expires=1&Signature=a`, { headers: { "X-Seen": "yes" } });
    const log = await (await fetch(`${standin.origin}/_standin/requests`)).json();
    expect(log).toHaveLength(1);
    expect(log[0].headers).toContainEqual(["X-Seen", "yes"]);
  });
});
