// The cloud trash: days left, restoring and purging works, restoring deleted spaces, and the
// question shown when an upload does not fit into its space.
import { cloudApi, currentLogin, type QuotaDetails, type Space, type Work } from "./api";
import { once, sameAs, whileOpen } from "../shell/current";
import { ask, confirmDelete, showAlert } from "../shell/confirm";
import { cloud, forSpaceShown, page, selectSpace } from "./spacestate";
import { errorText, formatSize, timeOf } from "./spacetext";

const DAY = 86_400_000;

/** Days before the service removes a work trashed at `deletedAt`; null when that time is unreadable. */
export function trashDaysLeft(deletedAt: unknown, now = Date.now()): number | null {
  const t = timeOf(deletedAt);
  if (t === null) return null;
  return Math.max(0, 30 - Math.floor((now - t) / DAY));
}

export function trashDaysText(deletedAt: unknown, now = Date.now()): string {
  const n = trashDaysLeft(deletedAt, now);
  return n === null ? "清除时间未知" : `${n} 天后清除`;
}

export async function restoreWorks(works: readonly Work[]): Promise<void> {
  const space = cloud.loadedSpace;
  if (!space || works.length === 0) return;
  const sid = space.id;
  await page.run(async () => {
    for (const w of works) await cloudApi.restoreWork(sid, w.id);
  });
}

export async function purgeWorks(works: readonly Work[]): Promise<void> {
  const space = cloud.loadedSpace;
  if (!space || works.length === 0) return;
  const sid = space.id;
  const total = works.reduce((n, w) => n + (Number.isFinite(w.size) ? (w.size as number) : 0), 0);
  const title = works.length === 1 ? `彻底删除「${works[0]!.name}」？` : `彻底删除这 ${works.length} 个作品？`;
  const text = `马上从云空间删掉，不能恢复，腾出 ${formatSize(total)}。本机已经下载的草稿不受影响。`;
  const same = forSpaceShown();
  if (!(await confirmDelete(title, text, "彻底删除")) || !same.current()) return;
  await page.run(async () => {
    for (const w of works) await cloudApi.purgeWork(sid, w.id);
  });
}

/** A deleted space clicked in the side bar: asks, then restores; a click while that runs does nothing. */
export const restoreDeletedSpace = once(async (s: Space): Promise<void> => {
  const login = whileOpen(currentLogin);
  // Restoring removes nothing, so Enter may choose it.
  const ok = await ask(
    `恢复「${s.name}」？`,
    "恢复会占用一个公共空间名额，数量不能超过当前档位上限。邀请码已经作废，要拉人得重新生成。",
    [["恢复", true], ["取消", false]],
  );
  if (!ok || !login.current()) return;
  try {
    await cloudApi.restoreSpace(s.id);
    if (!login.current()) return;
    selectSpace(s.id);
  } catch (e) {
    if (!login.current()) return;
    await showAlert("恢复空间", errorText(e));
  }
  page.showView();
});

export function quotaText(space: Space | undefined, message: string, d: QuotaDetails): string {
  if (!space) return message;
  const advice = space.role === "owner" ? "或者联系站长加大空间" : "或者请所有者联系站长加大空间";
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const left = Math.max(0, num(d.quota) - num(d.used));
  return `这次要上传 ${formatSize(num(d.need))}，空间还剩 ${formatSize(left)}（共 ${formatSize(num(d.quota))}）。可以删掉不用的作品，回收站里的也占容量，可以彻底删除；${advice}。`;
}

export async function showQuotaDialog(spaceId: string, message: string, details: QuotaDetails): Promise<void> {
  const space = cloud.spaces.find((s) => s.id === spaceId);
  const name = space ? space.name : "空间";
  const login = sameAs(currentLogin);
  const choice = await ask(`「${name}」空间不够了`, quotaText(space, message, details), [["知道了", "ok"], ["打开回收站", "trash"]] as const);
  // Another login's space is not opened.
  if (choice !== "trash" || !login.current()) return;
  selectSpace(spaceId);
  cloud.trash = true;
  page.showView();
}
