// Space settings (name, capacity, invitation, members, delete or leave), joining by code or
// link, and new public spaces. Member names, nicknames and the join preview come from other
// people: every one of them is set as text.
import { BAD_ANSWER, cloudApi, currentLogin, currentUser, displayName, isId, isObject, type Invite, type Member, type Space } from "./api";
import { byId, h } from "./dom";
import { formatCloudTime } from "./sync";
import { confirmDelete, showAlert } from "../shell/confirm";
import { Latest, once, sameAs, type Ticket } from "../shell/current";
import { cloud, mergeSpaceInfo, ownedSharedCount, page, selectSpace, sharedSpaceLimit, type LoadedSpace } from "./spacestate";
import { capPercent, errorText, formatSize, peopleIcon, textLength, timeOf } from "./spacetext";

type Mode = "all" | "members" | "invite";
type Days = 1 | 7 | 30 | null;

const set = {
  mode: "all" as Mode,
  space: null as LoadedSpace | null,
  members: [] as Member[],
  invite: null as Invite | null,
  days: 7 as Days,
  /** Which showing of the dialog this is: a new one on every open and every close. */
  showing: 0,
};

/** An answer about the settings dialog lands only in the showing it was asked in, for that login. */
const sameShowing = (): Ticket => sameAs(() => set.showing, currentLogin);

const DAY = 86_400_000;

export function inviteChipDays(invite: Invite | null, now = Date.now()): Days {
  if (!invite) return 7;
  const t = timeOf(invite.expiresAt);
  if (invite.expiresAt === null || invite.expiresAt === undefined || invite.expiresAt === "") return null;
  if (t === null) return 7;
  const d = (t - now) / DAY;
  return d <= 1 ? 1 : d <= 7 ? 7 : 30;
}

export function extractInviteCode(text: string): string {
  return /\d{8}/.exec(text.replace(/[\s-]/g, ""))?.[0] ?? "";
}

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.style.position = "fixed";
    area.style.left = "-9999px";
    document.body.append(area);
    area.select();
    try {
      return document.execCommand("copy");
    } catch {
      return false;
    } finally {
      area.remove();
    }
  }
}

function setErr(id: string, text: string): void {
  const el = byId(id);
  if (!el) return;
  el.textContent = text;
  el.hidden = text === "";
}

function toMembers(v: unknown): Member[] {
  const list = (v as { members?: unknown })?.members;
  if (!Array.isArray(list)) throw new Error(BAD_ANSWER);
  return list
    .filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null && typeof (m as { id?: unknown }).id === "string")
    .map((m) => ({
      id: m.id as string,
      name: m.name === null ? null : String(m.name ?? ""),
      tail: typeof m.tail === "string" ? m.tail : undefined,
      owner: m.owner === true,
      joinedAt: typeof m.joinedAt === "string" ? m.joinedAt : undefined,
    }));
}

/** The invitation of an answer; null only where the service says there is none. */
function toInvite(v: unknown, noneAllowed = false): Invite | null {
  const r = isObject(v) ? v.invite : undefined;
  if (r === null && noneAllowed) return null;
  const code = isObject(r) ? r.code : undefined;
  if (!isObject(r) || typeof code !== "string" || code === "") throw new Error(BAD_ANSWER);
  const i = r;
  return { code, url: String(i.url ?? ""), expiresAt: typeof i.expiresAt === "string" ? i.expiresAt : null, uses: Number.isFinite(i.uses) ? (i.uses as number) : 0 };
}

// ---- settings dialog ----------------------------------------------------------------------------

export async function openSpaceSettings(mode: Mode = "all"): Promise<void> {
  const space = cloud.loadedSpace;
  if (!space) return;
  Object.assign(set, { mode, space, members: [], invite: null, days: 7, showing: set.showing + 1 });
  inviteChanges.drop();
  setErr("set-err", "");
  renderSettings();
  const dlg = byId<HTMLDialogElement>("dlg-space")!;
  if (!dlg.open) dlg.showModal();
  const ticket = sameShowing();
  // 生成邀请码 is offered before the code is read: a code made meanwhile is newer than the read,
  // which must not bring the old (now void) one back.
  const inviteRead = inviteChanges.start(() => set.showing, currentLogin);
  try {
    const [members, invite] = await Promise.all([
      space.kind === "shared" ? cloudApi.members(space.id) : null,
      space.kind === "shared" && space.role === "owner" ? cloudApi.invite(space.id) : null,
    ]);
    if (!ticket.current()) return;
    set.members = members === null ? [] : toMembers(members);
    const code = invite === null ? null : toInvite(invite, true);
    if (inviteRead.current()) {
      set.invite = code;
      set.days = inviteChipDays(set.invite);
    }
  } catch (e) {
    if (!ticket.current()) return; // another space's error stays out of this dialog
    setErr("set-err", errorText(e));
  }
  renderSettings();
}

function mayEdit(s: Space): boolean {
  return s.role === "owner" && s.enabled !== false;
}

function section(label: string, ...children: (Node | null)[]): HTMLElement {
  return h("div", { class: "set-sec" }, h("div", { class: "set-label muted small", text: label }), ...children);
}

function leftColumn(s: LoadedSpace): HTMLElement {
  const edit = mayEdit(s);
  const parts: HTMLElement[] = [];
  if (set.mode !== "invite") {
    const input = h("input", { id: "set-name", maxlength: 20, disabled: !edit });
    input.value = s.name;
    parts.push(section("空间名称", h("div", { class: "set-row" }, input, edit ? h("button", { "data-set": "rename", disabled: settingsChange.running(), text: "保存" }) : null)));
    const pct = capPercent(s.used, s.quota);
    parts.push(
      h(
        "div",
        { class: "set-sec" },
        h("div", { class: "set-label muted small" }, h("span", { text: "容量" }), h("span", { text: ` 按所有者的档位（${s.plan ?? ""}）` })),
        h("div", { class: pct >= 95 ? "cap-track full" : "cap-track" }, h("div", { class: "cap-fill", style: `width:${pct}%` })),
        h(
          "div",
          { class: "small" },
          h("span", { text: `已用 ${formatSize(s.used)}` }),
          h("span", { class: "muted", text: ` 共 ${formatSize(s.quota)}${s.kind === "shared" ? ` · 最多 ${s.maxMembers} 人` : ""}` }),
        ),
      ),
    );
  }
  if (s.kind === "shared" && s.role === "owner") {
    const k = Math.max(0, s.maxMembers - s.members);
    const block = h("div", { class: "set-sec invite" }, h("div", { class: "set-row" }, h("b", { text: "邀请成员" }), h("span", { class: "muted small", text: k === 0 ? "人满了" : `还能加 ${k} 人` })));
    const inv = set.invite;
    const enabled = s.enabled !== false;
    if (inv) {
      const code = inv.code.length > 4 ? `${inv.code.slice(0, 4)} ${inv.code.slice(4)}` : inv.code;
      block.append(
        h("div", { class: "set-row" }, h("span", { class: "muted small", text: "邀请码" }), h("span", { id: "set-code", class: "inv-code", text: code }), h("button", { class: "primary", "data-copy": "code", text: COPY })),
        h("div", { class: "set-row" }, h("span", { class: "muted small", text: "链接" }), h("span", { id: "set-url", class: "inv-url mono", title: inv.url, text: inv.url }), h("button", { "data-copy": "url", text: COPY })),
        h(
          "div",
          { class: "set-row" },
          h("span", { class: "muted small", text: "有效期" }),
          ...([[1, "1 天"], [7, "7 天"], [30, "30 天"], [0, "长期"]] as const).map(([d, t]) =>
            h("button", { class: (d === 0 ? set.days === null : set.days === d) ? "chip on" : "chip", "data-days": d, disabled: !enabled, text: t }),
          ),
        ),
      );
      const t = timeOf(inv.expiresAt);
      const expired = t !== null && t < Date.now();
      const status = inv.expiresAt ? (t === null ? "到期时间未知" : expired ? "已经过期了" : `${formatCloudTime(t)} 到期`) : "长期有效";
      block.append(
        h(
          "div",
          { class: "set-row muted small" },
          h("span", { id: "inv-status", class: expired ? "bad" : "", text: status }),
          h("span", { text: ` · 已有 ${inv.uses} 人用这个码加入` }),
          enabled ? h("button", { class: "link danger", "data-iv": "renew", disabled: settingsChange.running(), text: "作废，换一个新码" }) : null,
        ),
      );
    } else {
      block.append(h("div", { class: "set-row" }, h("span", { class: "muted", text: "还没有邀请码。" }), enabled ? h("button", { class: "primary", "data-iv": "new", disabled: settingsChange.running(), text: "生成邀请码" }) : null));
    }
    block.append(
      h("p", {
        class: "muted small",
        text: "把码或链接发给对方。对方用手机号登录 cut 后，在左边「云空间」下面点「加入空间」，输码或粘贴链接就能加入。有效期内多人可用，满员就加不进来。",
      }),
    );
    parts.push(block);
  } else if (s.kind === "shared") {
    parts.push(h("p", { class: "muted small", text: `所有者是 ${displayName(s.owner) || "（已注销）"}。要邀请别人，请找所有者要邀请码。` }));
  } else {
    parts.push(h("p", { class: "muted small", text: "私人空间只有你自己，不能邀请别人、不能删除。要和别人一起用，可以在左边「云空间」下面新建一个公共空间。" }));
  }
  return h("div", { id: "set-left", class: "set-col" }, ...parts);
}

function joinedText(m: Member): string {
  if (m.owner) return "建立者";
  const t = timeOf(m.joinedAt);
  if (t === null) return "加入时间未知";
  const d = new Date(t);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} 加入`;
}

function rightColumn(s: LoadedSpace): HTMLElement {
  const col = h("div", { id: "set-right", class: "set-col" });
  if (s.kind !== "shared") return col;
  const me = currentUser()?.id;
  const edit = mayEdit(s);
  col.append(h("div", { class: "set-row" }, h("b", { text: `成员 ${s.members}/${s.maxMembers}` }), h("span", { class: "muted small", text: "昵称是各人自己起的，后面是手机号后四位" })));
  for (const m of set.members) {
    const name = m.name === null ? "已注销的用户" : m.name;
    const row = h(
      "div",
      { class: "mem", "data-mid": m.id },
      h("span", { class: "mem-av", text: m.name ? ([...m.name][0] ?? "?") : "?" }),
      h(
        "div",
        { class: "mem-main" },
        h("div", {}, h("span", { class: "mem-name", text: name }), m.id === me ? h("span", { text: "（我）" }) : null, m.owner ? h("span", { class: "tag", text: "所有者" }) : null),
        h("div", { class: "muted small", text: `尾号 ${m.tail || "----"} · ${joinedText(m)}` }),
      ),
    );
    if (edit && !m.owner && m.id !== me) {
      row.append(h("button", { "data-mem": "transfer", "data-id": m.id, disabled: settingsChange.running(), text: "转让给他" }),
        h("button", { class: "danger", "data-mem": "remove", "data-id": m.id, disabled: settingsChange.running(), text: "移除" }),);
    }
    col.append(row);
  }
  if (s.role === "owner") col.append(h("p", { class: "muted small", text: "转让后你变成普通成员，容量和人数按新所有者的档位算。" }));
  return col;
}

export function renderSettings(): void {
  const dlg = byId<HTMLDialogElement>("dlg-space");
  const s = set.space;
  if (!dlg || !s) return;
  dlg.className = ["sp", "sp-wide", s.kind !== "shared" ? "one" : "", set.mode === "members" ? "m-members" : "", set.mode === "invite" ? "m-invite" : ""].filter(Boolean).join(" ");
  const foot: (Node | null)[] = [];
  if (set.mode === "all" && s.kind === "shared") {
    if (s.role === "owner") foot.push(h("button", { class: "danger", "data-set": "delete", text: "删除空间" }), h("span", { class: "muted", text: "删除后放回收站 30 天，期间你和站长都能恢复" }));
    else foot.push(h("button", { class: "danger", "data-set": "leave", text: "退出空间" }));
  }
  const err = byId("set-err")?.textContent ?? "";
  dlg.replaceChildren(
    h(
      "div",
      { class: "set-head" },
      h("b", { id: "set-title", text: set.mode === "members" ? "成员" : set.mode === "invite" ? "邀请成员" : "空间设置" }),
      h("span", { id: "set-kind", class: "space-tag", text: s.kind === "shared" ? "公共空间" : "私人空间" }),
      h("span", { class: "grow" }),
      h("button", { class: "set-x", "data-set": "done", title: "关闭", text: "✕" }),
    ),
    h("div", { class: "set-body" }, set.mode === "members" ? null : leftColumn(s), set.mode === "invite" ? null : rightColumn(s)),
    h("div", { id: "set-err", class: "bad small", hidden: err === "", text: err }),
    h("div", { id: "set-foot" }, ...foot, h("span", { class: "grow" }), h("button", { "data-set": "done", text: "完成" })),
  );
}

/** Runs a step of the dialog; its error is shown only in the showing it belongs to. True when
 *  the step succeeded and its answer is still about what the dialog shows. */
async function guarded(ticket: Ticket, step: () => Promise<void>): Promise<boolean> {
  setErr("set-err", "");
  try {
    await step();
    return ticket.current();
  } catch (e) {
    if (ticket.current()) setErr("set-err", errorText(e));
    return false;
  }
}

function close(): void {
  const dlg = byId<HTMLDialogElement>("dlg-space");
  if (dlg?.open) dlg.close();
}

function memberName(id: string): { who: string; name: string } {
  const m = set.members.find((x) => x.id === id);
  return { who: displayName(m ? { name: m.name, tail: m.tail } : null), name: m?.name || "对方" };
}

const COPY = "复制";
const copyTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

async function copyInvite(b: HTMLElement): Promise<void> {
  const text = b.dataset.copy === "code" ? set.invite?.code : set.invite?.url;
  if (!text) return;
  const copied = await copyText(text);
  // The label always goes back to 复制, however often it was clicked meanwhile.
  clearTimeout(copyTimers.get(b));
  b.textContent = copied ? "已复制" : "复制不了";
  copyTimers.set(b, setTimeout(() => (b.textContent = COPY), 1500));
}

// Changes of the invitation (the chips, a new code) go out one at a time in the order asked; one
// overtaken by a newer click before its turn is not sent at all, and only the newest one's answer
// is shown: the last chip clicked wins, in the dialog and on the service.
const inviteChanges = new Latest();
let inviteQueue: Promise<void> = Promise.resolve();

function changeInvite(send: () => Promise<unknown>, days?: Days): Promise<void> {
  const ticket = inviteChanges.start(() => set.showing, currentLogin);
  const turn = inviteQueue.then(async () => {
    if (!ticket.current()) return;
    const done = await guarded(ticket, async () => {
      const invite = toInvite(await send());
      if (!ticket.current()) return;
      set.invite = invite;
      if (days !== undefined) set.days = days;
    });
    if (done) renderSettings();
  });
  inviteQueue = turn.catch(() => {});
  return turn;
}

function chooseDays(days: Days): Promise<void> {
  const sid = set.space!.id;
  // New or renewed as the invitation is when this change's turn comes.
  return changeInvite(() => (set.invite ? cloudApi.setInviteDays(sid, days) : cloudApi.newInvite(sid, days)), days);
}

// The dialog's other changes: one at a time; their buttons are disabled while one runs.
const CHANGE_BUTTONS = '[data-set="rename"], [data-set="delete"], [data-set="leave"], [data-iv], [data-mem]';
const settingsChange = once(changeSettings, (busy) => {
  for (const el of byId("dlg-space")?.querySelectorAll<HTMLButtonElement>(CHANGE_BUTTONS) ?? []) el.disabled = busy;
});

export async function runSettingsAction(b: HTMLElement): Promise<void> {
  const s = set.space;
  if (!s) return;
  if (b.dataset.copy) return copyInvite(b);
  if (b.dataset.days !== undefined) return chooseDays((Number(b.dataset.days) || null) as Days);
  if (b.dataset.set === "done") return close();
  await settingsChange(b, s);
}

async function changeSettings(b: HTMLElement, s: LoadedSpace): Promise<void> {
  const sid = s.id;
  const ticket = sameShowing();
  if (b.dataset.iv === "new" || b.dataset.iv === "renew") {
    if (b.dataset.iv === "renew" && !(await confirmDelete("作废现在的邀请码？", "旧的码和链接马上不能用了，会换一个新码。已经加入的人不受影响。", "作废，换新码"))) return;
    if (!ticket.current()) return;
    return changeInvite(() => cloudApi.newInvite(sid, set.days));
  }
  const mid = b.dataset.id ?? "";
  if (b.dataset.mem === "transfer") {
    const { who, name } = memberName(mid);
    if (!(await confirmDelete(`把「${s.name}」转让给 ${who}？`, `转让后你变成普通成员，容量和人数按 ${name} 的档位算。`, "转让"))) return;
    if (!ticket.current()) return;
    if (await guarded(ticket, () => cloudApi.transfer(sid, mid).then(() => undefined))) {
      close();
      await page.refresh();
    }
    return;
  }
  if (b.dataset.mem === "remove") {
    const { who } = memberName(mid);
    if (!(await confirmDelete(`把 ${who} 移出「${s.name}」？`, "他上传过的作品留在空间里。以后要再加入，需要新的邀请码。", "移除"))) return;
    if (!ticket.current()) return;
    const done = await guarded(ticket, async () => {
      await cloudApi.removeMember(sid, mid);
      const members = toMembers(await cloudApi.members(sid));
      // Only the member count of the answer is taken: it may hold nothing else.
      const counted = mergeSpaceInfo(sid, await cloudApi.spaceInfo(sid));
      if (counted) page.renderCard();
      if (!ticket.current()) return;
      set.members = members;
      if (counted) set.space = cloud.loadedSpace;
    });
    if (done) renderSettings();
    return;
  }
  switch (b.dataset.set) {
    case "rename": {
      const name = byId<HTMLInputElement>("set-name")!.value.trim();
      if (!name || name === s.name) return;
      if (textLength(name) > 20) return setErr("set-err", "空间名称最多 20 个字");
      if (await guarded(ticket, () => cloudApi.renameSpace(sid, name).then(() => undefined))) {
        await page.refresh();
        if (!ticket.current()) return;
        if (cloud.loadedSpace?.id === sid) set.space = cloud.loadedSpace;
        renderSettings();
      }
      return;
    }
    case "delete":
      if (!(await confirmDelete(`删除「${s.name}」？`, "删除后放回收站 30 天，期间你和站长都能恢复。邀请码会作废，成员都看不到这个空间了。本地草稿不受影响。", "删除空间"))) return;
      if (!ticket.current()) return;
      if (await guarded(ticket, () => cloudApi.deleteSpace(sid).then(() => undefined))) {
        close();
        selectSpace(null);
        await page.refresh();
      }
      return;
    case "leave": {
      const me = currentUser()?.id ?? "";
      if (!(await confirmDelete(`退出「${s.name}」？`, "你上传过的作品留在空间里，本地草稿不受影响。以后要再加入，需要所有者给你新的邀请码。", "退出空间"))) return;
      if (!ticket.current()) return;
      if (await guarded(ticket, () => cloudApi.removeMember(sid, me).then(() => undefined))) {
        close();
        selectSpace(null);
        await page.refresh();
      }
      return;
    }
  }
}

// ---- joining ------------------------------------------------------------------------------------

const join = {
  code: "",
  timer: 0 as ReturnType<typeof setTimeout> | 0,
  /** Which showing of the join dialog this is: a new one on every open and every close. */
  showing: 0,
  /** Previews of the code: only the one of the code typed last is shown. */
  previews: new Latest(),
  preview: null as { id: string; name: string; joined: boolean; full: boolean } | null,
};

/** The wait between the last change of the code and its preview. */
export const joinTiming = { debounceMs: 300 };

function joinGo(): HTMLButtonElement {
  return byId<HTMLButtonElement>("join-go")!;
}

function resetJoinView(): void {
  join.preview = null;
  setErr("join-err", "");
  byId("join-card")!.hidden = true;
  joinGo().disabled = true;
  joinGo().textContent = "加入";
}

export function openJoin(): void {
  const dlg = byId<HTMLDialogElement>("dlg-join");
  if (!dlg) return;
  join.code = "";
  join.showing++;
  join.previews.drop();
  if (join.timer) clearTimeout(join.timer);
  join.timer = 0;
  byId<HTMLInputElement>("join-code")!.value = "";
  resetJoinView();
  if (!dlg.open) dlg.showModal();
  byId("join-code")!.focus();
}

export function previewJoinCode(): void {
  const code = extractInviteCode(byId<HTMLInputElement>("join-code")!.value);
  if (code === join.code) return;
  join.code = code;
  const ticket = join.previews.start(currentLogin);
  if (join.timer) clearTimeout(join.timer);
  join.timer = 0;
  resetJoinView();
  if (!code) return;
  join.timer = setTimeout(() => {
    join.timer = 0;
    void (async () => {
      try {
        const p = await cloudApi.previewInvite(code);
        if (!ticket.current()) return;
        const sp = (p as { space?: Record<string, unknown> })?.space;
        if (!sp || typeof sp.id !== "string") throw new Error("服务器返回的数据不对，请稍后再试");
        const members = Number(sp.members) || 0;
        const max = Number(sp.maxMembers) || 0;
        const full = members >= max;
        const joined = p.joined === true;
        const name = String(sp.name ?? "");
        join.preview = { id: sp.id, name, joined, full };
        const owner = displayName(sp.owner as never) || "（已注销）";
        const exp = timeOf(p.expiresAt);
        const card = byId("join-card")!;
        card.replaceChildren(
          h("span", { class: "join-ic" }, peopleIcon()),
          h(
            "div",
            {},
            h("b", { id: "join-name", text: name }),
            h("div", { id: "join-info", class: "muted small", text: `所有者 ${owner} · 现有 ${members}/${max} 人${exp !== null ? ` · ${formatCloudTime(exp)} 到期` : ""}` }),
          ),
        );
        card.hidden = false;
        setErr("join-err", joined ? "你已经在这个空间里了" : full ? "这个空间人满了" : "");
        joinGo().disabled = !joined && full;
        joinGo().textContent = joined ? `打开「${name}」` : `加入「${name}」`;
      } catch (e) {
        if (ticket.current()) setErr("join-err", errorText(e));
      }
    })();
  }, joinTiming.debounceMs);
}

/** Joins the space previewed; Enter and the button both come here, and a second one while the
 *  first is on its way does nothing. */
export const joinSpace = once(async (): Promise<void> => {
  const p = join.preview;
  const code = join.code;
  if (!p || !code) return;
  const ticket = sameAs(() => join.showing, currentLogin);
  joinGo().disabled = true;
  try {
    let id = p.id;
    let name = p.name;
    if (!p.joined) {
      // Told as joined only when the service's answer shows the space joined.
      const r = await cloudApi.joinInvite(code);
      if (!isId(r.id) || typeof r.name !== "string") throw new Error(BAD_ANSWER);
      id = r.id;
      name = r.name;
    }
    if (!ticket.current()) return;
    byId<HTMLDialogElement>("dlg-join")!.close();
    selectSpace(id);
    page.showView();
    if (!p.joined) setTimeout(() => page.message(`已加入「${name}」`), 0);
  } catch (e) {
    if (!ticket.current()) return;
    setErr("join-err", errorText(e));
    joinGo().disabled = false;
  }
});

// ---- new public space ---------------------------------------------------------------------------

export function openNewSpace(): void {
  const user = currentUser();
  const dlg = byId<HTMLDialogElement>("dlg-newspace");
  if (!user || !dlg) return;
  const plan = cloud.plan ?? user.plan ?? null;
  const limit = sharedSpaceLimit();
  const owned = ownedSharedCount();
  if (owned >= limit) {
    void showAlert("公共空间数量已满", `当前档位最多可拥有 ${limit} 个公共空间，已有 ${owned} 个。需要增加名额请联系站长。`);
    return;
  }
  const row = (k: string, v: string) => h("div", { class: "kv" }, h("span", { class: "muted", text: k }), h("span", { text: v }));
  byId("newsp-plan")!.replaceChildren(
    row("你的档位", plan?.name || "普通"),
    row("每个空间容量", plan ? formatSize(plan.quota) : "–"),
    row("最多成员", plan ? `${plan.maxMembers} 人（含你自己）` : "–"),
    row("公共空间数量", `已拥有 ${owned} / 最多 ${limit} 个`),
  );
  byId<HTMLInputElement>("newsp-name")!.value = "";
  setErr("newsp-err", "");
  newSpaceShowing++;
  if (!dlg.open) dlg.showModal();
  byId("newsp-name")!.focus();
}

/** Makes the public space named in the dialog; a second 建立 or Enter while the first is on its
 *  way does nothing (two spaces of one name would both count against the plan). */
export function createPublicSpace(): void {
  const name = byId<HTMLInputElement>("newsp-name")!.value.trim();
  if (makeSpace.running()) return;
  if (!name || textLength(name) > 20) return setErr("newsp-err", "空间名称要 1～20 个字");
  void makeSpace(name);
}

const makeSpace = once(
  async (name: string): Promise<void> => {
    const ticket = sameAs(() => newSpaceShowing, currentLogin);
    try {
      const r = await cloudApi.createSpace(name);
      if (!isId(r.id)) throw new Error(BAD_ANSWER);
      if (!ticket.current()) return;
      byId<HTMLDialogElement>("dlg-newspace")!.close();
      selectSpace(r.id);
      page.showView();
    } catch (e) {
      if (ticket.current()) setErr("newsp-err", errorText(e));
    }
  },
  (busy) => {
    const go = byId<HTMLButtonElement>("newsp-go");
    if (go) go.disabled = busy;
  },
);

/** Which showing of the new-space dialog this is. */
let newSpaceShowing = 0;

// ---- wiring -------------------------------------------------------------------------------------

function onEnter(input: HTMLElement, fn: () => void): void {
  input.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    fn();
  });
}

let wired = false;

export function initSpaceDialogs(): void {
  if (wired) return;
  wired = true;
  const sp = byId<HTMLDialogElement>("dlg-space");
  // Answers still on their way belong to the showing that asked them.
  sp?.addEventListener("close", () => {
    set.showing++;
    inviteChanges.drop();
  });
  sp?.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLElement>("[data-set], [data-iv], [data-days], [data-mem], [data-copy]");
    if (b && !(b as HTMLButtonElement).disabled) void runSettingsAction(b);
  });
  const jd = byId<HTMLDialogElement>("dlg-join");
  if (jd) {
    jd.classList.add("sp");
    const input = h("input", { id: "join-code", inputmode: "numeric", autocomplete: "off", spellcheck: "false" });
    jd.replaceChildren(
      h("h3", { text: "加入空间" }),
      h("label", { class: "muted small", for: "join-code", text: "邀请码（8 位数字），也可以直接粘贴邀请链接" }),
      input,
      h("div", { id: "join-card", class: "join-card", hidden: true }),
      h("div", { id: "join-err", class: "bad small", hidden: true }),
      h("div", { class: "dlg-btns" }, h("button", { "data-close": "", text: "取消" }), h("button", { id: "join-go", class: "primary", disabled: true, text: "加入" })),
    );
    input.addEventListener("input", previewJoinCode);
    onEnter(input, () => {
      if (!joinGo().disabled) void joinSpace();
    });
    joinGo().addEventListener("click", () => void joinSpace());
    jd.querySelector("[data-close]")!.addEventListener("click", () => jd.close());
    jd.addEventListener("close", () => join.showing++);
  }
  const nd = byId<HTMLDialogElement>("dlg-newspace");
  if (nd) {
    nd.classList.add("sp");
    const input = h("input", { id: "newsp-name", maxlength: 20, placeholder: "比如：茶苑" });
    nd.replaceChildren(
      h("h3", { text: "新建公共空间" }),
      h("label", { class: "muted small", for: "newsp-name", text: "空间名称" }),
      input,
      h("div", { id: "newsp-plan", class: "kv-card" }),
      h("p", {
        class: "muted small",
        text: "公共空间数量按你的档位设置；私人空间和加入别人的空间不占名额。建好后可以用邀请码或链接邀请别人，增加名额请联系站长。",
      }),
      h("div", { id: "newsp-err", class: "bad small", hidden: true }),
      h("div", { class: "dlg-btns" }, h("button", { "data-close": "", text: "取消" }), h("button", { id: "newsp-go", class: "primary", text: "建立" })),
    );
    onEnter(input, createPublicSpace);
    nd.addEventListener("close", () => newSpaceShowing++);
    byId("newsp-go")!.addEventListener("click", createPublicSpace);
    nd.querySelector("[data-close]")!.addEventListener("click", () => nd.close());
  }
}
