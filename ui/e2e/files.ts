import { invoke, invokeBytes, invokeRaw, writeFileBytes } from "../shell/bridge";
import { assert, assertEq, check, fixtureDir, rejection, run } from "./harness";
import type { DraftEntry } from "../shell/commands";

// The same pattern as files.setup.sh, whose md5sum the page compares with file_md5.
function pattern(n: number): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = Math.imul(i, 2654435761) >>> 24;
  return b;
}

function sameBytes(a: ArrayBuffer, b: Uint8Array): boolean {
  const x = new Uint8Array(a);
  if (x.length !== b.length) return false;
  for (let i = 0; i < x.length; i++) if (x[i] !== b[i]) return false;
  return true;
}

const big = pattern(1024 * 1024 + 1);

check("write_file, read_file and file_md5 on a path with blanks and non-ASCII letters", async () => {
  const path = `${fixtureDir}/素材 文件 ü ä.bin`;
  assertEq(await writeFileBytes(path, big), null, "write answer");
  assert(sameBytes(await invokeBytes("read_file", { path }), big), "read_file gave other bytes");
  const expected = await invoke<string>("read_text", { path: `${fixtureDir}/pattern.md5` });
  assertEq(await invoke<string>("file_md5", { path }), expected, "md5");
  const info = await invoke<{ exists: boolean; size: number }>("file_info", { path });
  assertEq([info.exists, info.size], [true, big.length], "file_info");
});

check("x-path is decoded by the host exactly as sent", async () => {
  // A '%' without two hex digits and a '+' stay as written; %2B becomes '+'.
  const header = `${encodeURIComponent(fixtureDir)}%2Fx%2Gy%2B+z%+1`;
  await invokeRaw("write_file", new Uint8Array([1, 2, 3]), { "x-path": header });
  const back = new Uint8Array(await invokeBytes("read_file", { path: `${fixtureDir}/x%2Gy++z%+1` }));
  assertEq(Array.from(back), [1, 2, 3], "bytes");
});

check("file errors reach the page as the host's texts", async () => {
  const missing = `${fixtureDir}/no folder/a.bin`;
  assertEq(
    await rejection(writeFileBytes(missing, new Uint8Array([1]))),
    `${missing}: No such file or directory (os error 2)`,
  );
  assertEq(await rejection(invokeRaw("write_file", new Uint8Array([1]))), "缺少 x-path");
  assertEq(
    await rejection(invoke("read_text", { path: `${fixtureDir}/latin1.txt` })),
    `${fixtureDir}/latin1.txt: stream did not contain valid UTF-8`,
  );
  assertEq(
    await rejection(invoke("file_md5", { path: missing })),
    `${missing}: No such file or directory (os error 2)`,
  );
});

check("copy_draft and remove_draft on the real drafts root", async () => {
  const root = await invoke<string>("drafts_root");
  const stamp = Date.now();
  const src = `${root}/e2e 草稿 ${stamp}`;
  const dst = `${root}/e2e 副本 ${stamp}`;
  const json = JSON.stringify({ id: `e2e ${stamp}`, name: "端到端" });
  await invoke("write_text_atomic", { path: `${src}/draft.json`, content: json });
  await invoke("make_dir", { path: `${src}/media` });
  await writeFileBytes(`${src}/media/clip 1.bin`, big);

  assertEq(await invoke("copy_draft", { src, dst }), null, "copy answer");
  const listed = await invoke<DraftEntry[]>("list_drafts");
  const copy = listed.find((e) => e.dir === dst);
  assert(copy, `copy not listed among ${JSON.stringify(listed.map((e) => e.dir))}`);
  assertEq([copy.json, copy.cloud, copy.trash], [json, null, null], "listed copy");
  assert(listed.some((e) => e.dir === src), "source not listed");
  const expected = await invoke<string>("read_text", { path: `${fixtureDir}/pattern.md5` });
  assertEq(await invoke<string>("file_md5", { path: `${dst}/media/clip 1.bin` }), expected, "copied media");

  assertEq(await rejection(invoke("copy_draft", { src, dst })), `已存在: ${dst}`);
  assertEq(await rejection(invoke("copy_draft", { src, dst: `${dst}/deeper` })), `不是草稿目录: ${dst}/deeper`);
  assertEq(await rejection(invoke("remove_draft", { dir: `${root}/..` })), `不是草稿目录: ${root}/..`);
  assertEq((await invoke<{ exists: boolean }>("file_info", { path: root })).exists, true, "root kept");

  assertEq(await invoke("remove_draft", { dir: dst }), null, "remove answer");
  assertEq((await invoke<{ exists: boolean }>("file_info", { path: dst })).exists, false, "copy gone");
  await invoke("remove_draft", { dir: src });
  const after = await invoke<DraftEntry[]>("list_drafts");
  assert(!after.some((e) => e.dir === src || e.dir === dst), "drafts still listed after removal");
  assertEq(await rejection(invoke("remove_draft", { dir: src })), "No such file or directory (os error 2)");
});

/** A JSON text of about `size` bytes that says which call of which pair wrote it. */
function body(pair: number, call: string, size: number): string {
  return JSON.stringify({ pair, call, pad: call.repeat(size) });
}

check("two writes of one file sent without waiting end with the one sent last; reads racing them find whole texts", async () => {
  // One body is over 64 KiB, which the host reads off its main loop, so without an order the
  // later small call would be applied first.
  const path = `${fixtureDir}/race/draft.json`;
  const failed: string[] = [];
  const wrong: string[] = [];
  let reads = 0;
  let torn = 0;
  let racing = true;
  const reader = (async () => {
    while (racing) {
      let text: string;
      try {
        text = await invoke<string>("read_text", { path });
      } catch {
        continue; // before the first write
      }
      reads++;
      try {
        JSON.parse(text);
      } catch {
        torn++;
      }
    }
  })();
  for (const longFirst of [true, false]) {
    for (let pair = 0; pair < 100; pair++) {
      const first = body(pair, "a", longFirst ? 200 * 1024 : 100);
      const second = body(pair, "b", longFirst ? 100 : 200 * 1024);
      const sent = [first, second].map((content) =>
        invoke("write_text_atomic", { path, content }).catch((e: unknown) => void failed.push(String(e))),
      );
      await Promise.all(sent);
      // Both answered: the last one sent is what the file holds.
      const held = await invoke<string>("read_text", { path });
      if (held !== second) wrong.push(`${longFirst ? "long then short" : "short then long"} ${pair}: ${held === first ? "the first sent" : "other"}`);
    }
  }
  racing = false;
  await reader;
  assert(failed.length === 0, `${failed.length} of 400 writes failed, the first: ${failed[0]}`);
  assert(wrong.length === 0, `${wrong.length} of 200 pairs did not end with the last sent: ${wrong.slice(0, 3).join("; ")}`);
  assert(reads > 0, "no read raced the writes");
  assertEq(torn, 0, `unparsable reads of ${reads}`);
});

void run();
