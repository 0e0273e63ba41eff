// Objects kept on disk (a 1 GiB upload must not sit in memory), one file per key named by the
// key's hash, with a small record of its MD5 beside it.
import { createHash, randomBytes, type Hash } from "node:crypto";
import { createReadStream, mkdirSync, type ReadStream } from "node:fs";
import { open, readFile, rename, rm, stat, writeFile, type FileHandle } from "node:fs/promises";
import { join } from "node:path";

export interface ObjectMeta {
  size: number;
  md5: string;
}

export function validKey(key: string): boolean {
  const bytes = Buffer.byteLength(key);
  return bytes > 0 && bytes <= 1023 && !/[\x00-\x1f]/.test(key) && !key.startsWith("/");
}

/** One incoming object, written to a scratch file until it is committed. */
export class Incoming {
  private readonly md5: Hash = createHash("md5");
  size = 0;

  constructor(
    private readonly store: ObjectStore,
    private readonly key: string,
    private readonly fh: FileHandle,
    private readonly tmp: string,
  ) {}

  async write(chunk: Buffer): Promise<void> {
    this.md5.update(chunk);
    this.size += chunk.length;
    let off = 0;
    while (off < chunk.length) off += (await this.fh.write(chunk, off)).bytesWritten;
  }

  digest(): Buffer {
    return this.md5.copy().digest();
  }

  /** Drops the scratch file; after a commit there is nothing left to drop. */
  async abort(): Promise<void> {
    await this.fh.close().catch(() => undefined);
    await rm(this.tmp, { force: true });
  }

  /** Puts the object in place; false when `forbidOverwrite` and the key already exists. */
  async commit(forbidOverwrite: boolean): Promise<boolean> {
    await this.fh.close();
    // Checked again here: another upload of the same key may have landed meanwhile.
    if (forbidOverwrite && (await this.store.meta(this.key))) {
      await rm(this.tmp, { force: true });
      return false;
    }
    await this.store.place(this.key, this.tmp, { size: this.size, md5: this.digest().toString("hex") });
    return true;
  }
}

export class ObjectStore {
  private readonly objects: string;
  private readonly scratch: string;

  constructor(dir: string) {
    this.objects = join(dir, "objects");
    this.scratch = join(dir, "tmp");
    mkdirSync(this.objects, { recursive: true });
    mkdirSync(this.scratch, { recursive: true });
  }

  private file(key: string): string {
    return join(this.objects, createHash("sha256").update(key).digest("hex"));
  }

  async meta(key: string): Promise<ObjectMeta | null> {
    try {
      const m = JSON.parse(await readFile(this.file(key) + ".json", "utf8")) as ObjectMeta;
      // The data file is the truth for the size; the record only carries the digest.
      const st = await stat(this.file(key));
      return { size: st.size, md5: m.md5 };
    } catch {
      return null;
    }
  }

  async begin(key: string): Promise<Incoming> {
    const tmp = join(this.scratch, randomBytes(12).toString("hex"));
    return new Incoming(this, key, await open(tmp, "w"), tmp);
  }

  async place(key: string, tmp: string, meta: ObjectMeta): Promise<void> {
    const f = this.file(key);
    await rename(tmp, f);
    await writeFile(f + ".json.tmp", JSON.stringify({ key, ...meta }));
    await rename(f + ".json.tmp", f + ".json");
  }

  /** Stores a small object whole (the service's own documents). */
  async putBytes(key: string, bytes: Buffer): Promise<void> {
    const incoming = await this.begin(key);
    try {
      await incoming.write(bytes);
      await incoming.commit(false);
    } finally {
      await incoming.abort();
    }
  }

  /** Removes an object; false when there was none. */
  async remove(key: string): Promise<boolean> {
    const had = (await this.meta(key)) !== null;
    await rm(this.file(key) + ".json", { force: true });
    await rm(this.file(key), { force: true });
    return had;
  }

  /** Bytes `start`..`end` (inclusive) of a stored object. */
  read(key: string, start: number, end: number): ReadStream {
    return createReadStream(this.file(key), { start, end, highWaterMark: 256 * 1024 });
  }
}
