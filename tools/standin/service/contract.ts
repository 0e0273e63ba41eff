// What the editor may rely on in each answer, and nothing more: in strict mode every answer is cut
// down to these members, so a client that reads anything else meets `undefined` here first.
import type { Operation } from "./service";

/** `true`: the value as it is; a list of one shape: an array of it; an object: those members. */
type Shape = true | readonly [Shape] | { readonly [key: string]: Shape };

const fields = (...names: string[]): { [key: string]: true } => Object.fromEntries(names.map((n) => [n, true]));

const PLAN = fields("name", "quota", "maxMembers", "maxSharedSpaces");
const SUMMARY = fields("name", "tail");
const USER = { ...fields("id", "phone", "nickname"), plan: PLAN };
export const SPACE = {
  ...fields("id", "name", "kind", "role", "deletedAt", "enabled", "quota", "used", "members", "maxMembers", "plan"),
  owner: SUMMARY,
};
const FOLDER = fields("id", "name", "parentId", "updatedAt");
const WORK = { ...fields("id", "name", "folderId", "version", "size", "updatedAt", "deletedAt"), updatedBy: SUMMARY };
const MEMBER = fields("id", "name", "tail", "owner", "joinedAt");
const INVITE = fields("code", "url", "expiresAt", "uses");

/** Answers by "METHOD path"; an operation missing here answers nothing (an empty body). */
const ANSWERS: Record<string, Shape> = {
  "POST /sms": fields("interval"),
  "POST /sms-login": { token: true, user: USER },
  // Its members are merged into the held login: the fresh token is the point of the call.
  "POST /token": fields("token"),
  "GET /me": { user: USER },
  "PUT /me": { user: USER },
  "GET /delete-account": { owned: [{ ...fields("kind", "name", "action"), to: SUMMARY }], joined: [true] },
  "GET /spaces": { spaces: [SPACE], plan: PLAN },
  "POST /spaces": fields("id"),
  "GET /spaces/{spaceId}": { space: SPACE, folders: [FOLDER], works: [WORK] },
  "GET /spaces/{spaceId}/info": SPACE,
  "GET /spaces/{spaceId}/members": { members: [MEMBER] },
  "GET /spaces/{spaceId}/invite": { invite: INVITE },
  "POST /spaces/{spaceId}/invite": { invite: INVITE },
  "PUT /spaces/{spaceId}/invite": { invite: INVITE },
  "GET /invites/{code}": {
    space: { ...fields("id", "name", "members", "maxMembers"), owner: SUMMARY },
    ...fields("joined", "expiresAt"),
  },
  "POST /invites/{code}/join": fields("id", "name"),
  "POST /spaces/{spaceId}/works": fields("id", "folderId"),
  "GET /spaces/{spaceId}/works/{workId}": { work: WORK },
  "POST /spaces/{spaceId}/works/{workId}/uploads": { files: [fields("name", "exists", "url", "headers")] },
  "POST /spaces/{spaceId}/works/{workId}/versions": fields("id", "version", "folderId"),
  "GET /spaces/{spaceId}/works/{workId}/download": {
    work: fields("name", "folderId"),
    ...fields("version", "draft"),
    media: [fields("name", "url", "size")],
  },
};

/** The value cut down to the shape; members the value lacks stay absent. */
export function cut(value: unknown, shape: Shape): unknown {
  if (shape === true || value === null || value === undefined) return value;
  if (Array.isArray(shape)) return Array.isArray(value) ? value.map((v) => cut(v, shape[0] as Shape)) : value;
  if (typeof value !== "object" || Array.isArray(value)) return value;
  const out: Record<string, unknown> = {};
  const from = value as Record<string, unknown>;
  for (const [k, s] of Object.entries(shape as Record<string, Shape>)) if (k in from) out[k] = cut(from[k], s);
  return out;
}

/** The answer of an operation as the contract has it; undefined for an answer with no body. */
export function contractAnswer(op: Operation, value: unknown): unknown {
  const shape = ANSWERS[`${op.method} ${op.path}`];
  return shape === undefined ? undefined : cut(value, shape);
}

/** Every operation that answers a body (for the stand-in's own checks). */
export const answeringOperations = (): string[] => Object.keys(ANSWERS);
