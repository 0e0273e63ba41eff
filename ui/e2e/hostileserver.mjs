// A service and object store on 127.0.0.1 that do not keep the rules, for the hostile page:
// bodies without end, a byte every two seconds, a connection dropped half way, download answers
// whose documents name materials with ids that climb out of the draft. It prints {origin} once
// listening and ends by itself a while after its last request.
import { createHash } from "node:crypto";
import { createServer } from "node:http";

const idleMs = Number(process.argv[2] ?? 120) * 1000;
const whole = Buffer.from(Array.from({ length: 5000 }, (_, i) => i % 251));
const srt = Buffer.from("1\n00:00:01,000 --> 00:00:02,000\n你好\n");
const md5 = (b) => createHash("md5").update(b).digest("hex");
const srtName = `${md5(srt)}.srt`;
// A waveform for the material: a download copies it to waveform/<material id>.bin.
const wave = Buffer.alloc(700, 7);
const waveName = `${md5(wave)}.wave`;
// Material ids of the documents, by work id.
const ids = { ok: "m-srt", up: "../x", upup: "../../x", dotdot: "..", dot: ".", nul: "a\u0000b", slash: "a/b" };
const seen = [];
let origin = "";
let timer;
const idle = () => {
  clearTimeout(timer);
  timer = setTimeout(() => process.exit(0), idleMs);
};

function document(id) {
  return {
    version: 1,
    name: "敌意",
    materials: [{ id, kind: "srt", name: "字幕.srt", path: "", size: srt.length, duration: 1, md5: srtName.slice(0, 32), waveMd5: waveName.slice(0, 32) }],
    clips: [],
    texts: [],
  };
}

const server = createServer((req, res) => {
  idle();
  const url = new URL(req.url ?? "/", origin);
  seen.push(`${req.method} ${url.pathname}`);
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.setHeader("Access-Control-Allow-Headers", "*");
  res.setHeader("Access-Control-Expose-Headers", "X-Member-Token");
  if (req.method === "OPTIONS") return res.writeHead(204).end();
  const p = url.pathname;
  if (p === "/log") return res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(seen));
  if (p === "/endless") {
    res.writeHead(200, { "Content-Type": "application/octet-stream" });
    const piece = Buffer.alloc(65536, 101);
    const pump = () => {
      while (!res.destroyed && res.write(piece));
      if (!res.destroyed) res.once("drain", pump);
    };
    return pump();
  }
  if (p === "/trickle") {
    res.writeHead(200, { "Content-Length": 1000 });
    const t = setInterval(() => (res.destroyed ? clearInterval(t) : res.write("t")), 2000);
    res.on("close", () => clearInterval(t));
    return;
  }
  if (p === "/whole") return res.writeHead(200, { "Content-Length": whole.length }).end(whole);
  if (p === "/drop") {
    const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? "");
    if (range) {
      const from = Number(range[1]);
      if (from >= whole.length) return res.writeHead(416).end();
      res.writeHead(206, { "Content-Length": whole.length - from, "Content-Range": `bytes ${from}-${whole.length - 1}/${whole.length}` });
      return res.end(whole.subarray(from));
    }
    res.writeHead(200, { "Content-Length": whole.length });
    res.write(whole.subarray(0, 1000), () => setTimeout(() => res.destroy(), 100));
    return;
  }
  if (p === `/media/${waveName}`) return res.writeHead(200, { "Content-Length": wave.length }).end(wave);
  if (p.startsWith("/media/")) return res.writeHead(200, { "Content-Length": srt.length }).end(srt);
  const doc = /^\/doc\/(\w+)\.json$/.exec(p);
  if (doc && doc[1] in ids) return res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(document(ids[doc[1]])));
  const dl = /^\/api\/cut\/spaces\/s1\/works\/w-(\w+)\/download$/.exec(p);
  if (dl && (dl[1] in ids || dl[1] === "big")) {
    const big = dl[1] === "big";
    const answer = {
      work: { name: `作品 ${dl[1]}`, folderId: null },
      version: 1,
      draft: `${origin}/doc/${big ? "ok" : dl[1]}.json`,
      // The "big" work lists its file smaller than it is and serves it without end.
      media: [
        { name: srtName, url: big ? `${origin}/endless` : `${origin}/media/${srtName}`, size: big ? 20 : srt.length },
        { name: waveName, url: `${origin}/media/${waveName}`, size: wave.length },
      ],
    };
    return res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
  }
  res.writeHead(404, { "Content-Type": "application/json" }).end('{"error":"没有"}');
});

server.listen(0, "127.0.0.1", () => {
  origin = `http://127.0.0.1:${server.address().port}`;
  idle();
  console.log(JSON.stringify({ origin, srtName, wholeSize: whole.length }));
});
