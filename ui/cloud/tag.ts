// The cloud mark of a local draft in the home list: where its work lies and how it stands.
import { h } from "./dom";
import { isWorkBusy } from "./queue";
import { needsSync, type LocalDraft } from "../model/library";
import { currentSpace, folderPathText, spaceName } from "./spacestate";

export function cloudTag(d: LocalDraft): Node | null {
  const link = d.cloud;
  if (!link) return null;
  const space = currentSpace();
  const work = space && space.id === link.spaceId ? space.works.find((w) => w.id === link.workId) : undefined;
  const busy = isWorkBusy(link.workId);
  let where: string;
  if (space && space.id === link.spaceId) {
    // A work registered by a transfer still running may be newer than the space as last loaded.
    if (!work) where = busy ? folderPathText(link.folderId) : `${space.name}（已删除）`;
    else where = work.deletedAt ? `${space.name} 回收站` : folderPathText(work.folderId);
  } else where = spaceName(link.spaceId) ?? "云空间";
  let tag: HTMLElement | null = null;
  if (busy) tag = h("span", { class: "tag busy", text: "传输中" });
  else if (needsSync(d)) tag = h("span", { class: "tag warn", text: "未上传" });
  else if (work && work.version > link.version) tag = h("span", { class: "tag new", text: "云端有新版本" });
  const box = document.createDocumentFragment();
  if (tag) box.append(tag);
  box.append(h("span", { class: "muted small", title: "对应云空间的作品", text: `☁︎ ${where}` }));
  return box;
}
