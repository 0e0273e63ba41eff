// The draft's cover picture, cover.png in its folder.
import { invokeBytes } from "../shell/bridge";
import { joinPath } from "../shell/platformLayer";

export function coverPath(dir: string): string {
  return joinPath(dir, "cover.png");
}

/** An object address of the folder's cover.png, or null when it cannot be read. */
export async function loadCoverUrl(dir: string): Promise<string | null> {
  try {
    const bytes = await invokeBytes("read_file", { path: coverPath(dir) });
    return URL.createObjectURL(new Blob([bytes], { type: "image/png" }));
  } catch {
    return null;
  }
}
