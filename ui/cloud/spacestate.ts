// The one owner of the space page's state: the spaces one belongs to, the loaded space with its
// folders and works, the choices of the page (folder, tab, sort, filter, selection), the local
// drafts, and the selectors over them. The page's parts read and change it here; what they ask of
// the page itself (render, reload, switch spaces) goes through `page`, which spaces.ts wires.
import { ApiError, BAD_ANSWER, cloudApi, currentLogin, currentUser, type CloudFolder, type Plan, type Space, type UserSummary, type Work } from "./api";
import { byId } from "./dom";
import { Latest, sameAs, whileOpen, type Ticket } from "../shell/current";
import { folderPathOf } from "./spacetext";
import type { LocalDraft } from "../model/library";

export type LoadedSpace = Space & { folders: CloudFolder[]; works: Work[] };
export type SortKey = "time" | "name" | "size";
export type Filter = "all" | "folder" | "draft";
export type CloudRow =
  | { kind: "folder"; folder: CloudFolder; key: string }
  | { kind: "work"; work: Work; key: string };

const STORE_KEY = "vuzoz.space";

export const cloud = {
  spaces: [] as Space[],
  plan: null as Plan | null,
  loadedSpace: null as LoadedSpace | null,
  selected: readStoredSpace(),
  folder: null as string | null,
  trash: false,
  sort: "time" as SortKey,
  filter: "all" as Filter,
  locals: [] as LocalDraft[],
  openLocal: (async () => {}) as (dir: string) => Promise<void>,
  localsChanged: () => {},
  picking: false,
  picked: new Set<string>(),
  resetKey: "",
};

/** What the parts of the page (actions, settings, trash) ask of the page itself. */
export interface SpacePage {
  refresh(): Promise<void>;
  render(): void;
  renderCard(): void;
  showView(): void;
  message(text: string, bad?: boolean): void;
  switchSpace(id: string): Promise<void>;
  endPicking(): void;
  togglePick(row: CloudRow): void;
  /** A cloud change with the common failure handling: an alert, then a full reload. */
  run(action: () => Promise<unknown>): Promise<void>;
}

const unwired = (): never => {
  throw new Error("the space page is not wired");
};

export const page: SpacePage = {
  refresh: unwired,
  render: unwired,
  renderCard: unwired,
  showView: unwired,
  message: unwired,
  switchSpace: unwired,
  endPicking: unwired,
  togglePick: unwired,
  run: unwired,
};

export function wirePage(p: SpacePage): void {
  Object.assign(page, p);
}

function readStoredSpace(): string | null {
  try {
    return localStorage.getItem(STORE_KEY) || null;
  } catch {
    return null;
  }
}

function storeSpace(id: string | null): void {
  try {
    if (id) localStorage.setItem(STORE_KEY, id);
    else localStorage.removeItem(STORE_KEY);
  } catch {
    // storage refused: the choice lasts for this run only
  }
}

// ---- selectors ----------------------------------------------------------------------------------

export function currentSpace(): LoadedSpace | null {
  return cloud.loadedSpace;
}

export function spaceName(id: string): string | null {
  return cloud.spaces.find((s) => s.id === id)?.name ?? null;
}

export function spaceWritable(): boolean {
  const s = cloud.loadedSpace;
  return s !== null && s.enabled !== false && !s.deletedAt;
}

export function ownedSharedCount(): number {
  return cloud.spaces.filter((s) => s.kind === "shared" && s.role === "owner" && !s.deletedAt).length;
}

export function sharedSpaceLimit(): number {
  const n = cloud.plan?.maxSharedSpaces ?? currentUser()?.plan?.maxSharedSpaces;
  return typeof n === "number" && Number.isFinite(n) ? n : 1;
}

/** "space › folder › folder" for a folder of the loaded space. */
export function folderPathText(folderId: string | null, withSpaceName = true): string {
  return folderPathOf(cloud.loadedSpace, folderId, withSpaceName);
}

/** The local copy of a work among the local drafts last listed: the first draft linked to it. */
export function localCopy(workId: string): LocalDraft | undefined {
  return cloud.locals.find((d) => d.cloud?.workId === workId);
}

/** The picked rows in the loaded space's order: folders, then works. */
export function pickedRows(): CloudRow[] {
  const s = cloud.loadedSpace;
  if (!s) return [];
  const out: CloudRow[] = [];
  for (const folder of s.folders) if (cloud.picked.has(`f:${folder.id}`)) out.push({ kind: "folder", folder, key: `f:${folder.id}` });
  for (const work of s.works) if (cloud.picked.has(`w:${work.id}`)) out.push({ kind: "work", work, key: `w:${work.id}` });
  return out;
}

// ---- answers of the service, checked --------------------------------------------------------

const BAD = BAD_ANSWER;
const str = (v: unknown, d = ""): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : d);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const rec = (v: unknown): Record<string, unknown> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const idOrNull = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

function toSummary(v: unknown): UserSummary | undefined {
  const r = rec(v);
  if (!r) return undefined;
  return { name: r.name === null ? null : str(r.name), tail: typeof r.tail === "string" ? r.tail : undefined };
}

export function toSpace(v: unknown): Space | null {
  const r = rec(v);
  if (!r || typeof r.id !== "string" || r.id === "") return null;
  return {
    id: r.id,
    name: str(r.name),
    kind: r.kind === "private" ? "private" : "shared",
    role: str(r.role),
    deletedAt: typeof r.deletedAt === "string" && r.deletedAt !== "" ? r.deletedAt : null,
    enabled: r.enabled !== false,
    quota: num(r.quota),
    used: num(r.used),
    members: num(r.members),
    maxMembers: num(r.maxMembers),
    owner: toSummary(r.owner),
    plan: typeof r.plan === "string" ? r.plan : undefined,
  };
}

function toFolder(v: unknown): CloudFolder | null {
  const r = rec(v);
  if (!r || typeof r.id !== "string" || r.id === "") return null;
  return { id: r.id, name: str(r.name), parentId: idOrNull(r.parentId), updatedAt: str(r.updatedAt) || undefined };
}

function toWork(v: unknown): Work | null {
  const r = rec(v);
  if (!r || typeof r.id !== "string" || r.id === "") return null;
  return {
    id: r.id,
    name: str(r.name),
    folderId: idOrNull(r.folderId),
    version: num(r.version),
    size: num(r.size),
    updatedAt: str(r.updatedAt) || undefined,
    updatedBy: toSummary(r.updatedBy),
    deletedAt: typeof r.deletedAt === "string" && r.deletedAt !== "" ? r.deletedAt : null,
  };
}

function toPlan(v: unknown): Plan | null {
  const r = rec(v);
  if (!r) return null;
  return { name: str(r.name), quota: num(r.quota), maxMembers: num(r.maxMembers), maxSharedSpaces: typeof r.maxSharedSpaces === "number" ? r.maxSharedSpaces : undefined };
}

function list<T>(v: unknown, of: (x: unknown) => T | null): T[] {
  if (!Array.isArray(v)) throw new Error(BAD);
  return v.map(of).filter((x): x is T => x !== null);
}

export function toLoadedSpace(answer: unknown): LoadedSpace {
  const r = rec(answer);
  const space = toSpace(r?.space);
  if (!r || !space) throw new Error(BAD);
  return { ...space, folders: list(r.folders ?? [], toFolder), works: list(r.works ?? [], toWork) };
}

/**
 * Takes the member count of a space's `/info` answer into the loaded space, when it is still the
 * one asked about; nothing else of the answer is used (it may hold only some fields). Answers
 * whether the loaded space changed.
 */
export function mergeSpaceInfo(spaceId: string, answer: unknown): boolean {
  const s = cloud.loadedSpace;
  const members = rec(answer)?.members;
  if (!s || s.id !== spaceId) return false;
  if (typeof members !== "number" || !Number.isInteger(members) || members < 0) return false;
  s.members = members;
  return true;
}

/**
 * For an action on the space shown that waits for the user first (a question, a name, a folder
 * picked): it is sent only while the same login shows the same space.
 */
export function forSpaceShown(): Ticket {
  return whileOpen(currentLogin, () => cloud.loadedSpace?.id);
}

// ---- loading ----------------------------------------------------------------------------------

export function selectSpace(id: string | null): void {
  if (id !== cloud.selected) {
    cloud.folder = null;
    cloud.trash = false;
    const search = byId<HTMLInputElement>("cloud-search");
    if (search) search.value = "";
  }
  cloud.selected = id;
  storeSpace(id);
}

/** The spaces one belongs to and the plan, as the service answers them now (nothing is kept). */
export async function fetchSpaces(): Promise<{ spaces: Space[]; plan: Plan | null }> {
  const answer = rec(await cloudApi.spaces());
  if (!answer) throw new Error(BAD);
  return { spaces: list(answer.spaces, toSpace), plan: toPlan(answer.plan) ?? currentUser()?.plan ?? null };
}

export function takeSpaces(got: { spaces: Space[]; plan: Plan | null }): void {
  cloud.spaces = got.spaces;
  cloud.plan = got.plan;
}

// Loads of the space page: only the newest one, for the space still selected and the login
// still held, is shown (a click on space A, then B, with A's answer last, shows B).
const spaceLoads = new Latest();

export async function loadCurrentSpace(): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const live = cloud.spaces.filter((s) => !s.deletedAt);
    if (!live.some((s) => s.id === cloud.selected)) selectSpace(live[0]?.id ?? null);
    const id = cloud.selected;
    const ticket = spaceLoads.start(() => cloud.selected, currentLogin);
    if (id === null) {
      cloud.loadedSpace = null;
      return;
    }
    try {
      const fresh = toLoadedSpace(await cloudApi.space(id));
      if (ticket.current()) cloud.loadedSpace = fresh;
      return;
    } catch (e) {
      if (!ticket.current()) return; // dropped, its error too
      if (!(e instanceof ApiError && e.status === 404) || attempt > 0) throw e;
      const got = await fetchSpaces();
      if (!ticket.current()) return;
      takeSpaces(got);
      selectSpace(null);
    }
  }
}

export async function reloadLoadedSpace(): Promise<void> {
  const s = cloud.loadedSpace;
  if (!s) return;
  const ticket = sameAs(() => cloud.loadedSpace?.id, () => cloud.selected, currentLogin);
  const fresh = toLoadedSpace(await cloudApi.space(s.id));
  if (ticket.current()) cloud.loadedSpace = fresh;
}
