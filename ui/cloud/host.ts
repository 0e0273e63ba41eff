// The host commands the cloud client uses, in one record. The page calls the real bridge; tests
// in Node swap in functions over real files and the stand-in, since no host runs there.
import { listDrafts, type LocalDraft } from "../model/library";
import { invoke } from "../shell/bridge";

export interface FileInfo {
  exists: boolean;
  size: number;
  mtime_ms: number;
}

export interface HttpResult {
  status: number;
  body: string;
}

export interface CloudHost {
  apiBase(): Promise<string>;
  authLoad(): Promise<string | null>;
  authSave(content: string | null): Promise<unknown>;
  readText(path: string): Promise<string>;
  fileInfo(path: string): Promise<FileInfo>;
  fileMd5(path: string): Promise<string>;
  writeTextAtomic(path: string, content: string): Promise<unknown>;
  removeInDrafts(path: string): Promise<unknown>;
  /** Removes a folder of the drafts root with all it holds. */
  removeDraft(dir: string): Promise<unknown>;
  copyInDrafts(src: string, dst: string): Promise<unknown>;
  /** Gives a finished folder (or file) its name. */
  renameFile(from: string, to: string): Promise<unknown>;
  draftsRoot(): Promise<string>;
  listDrafts(): Promise<LocalDraft[]>;
  putFile(id: string, url: string, headers: Record<string, string>, path: string): Promise<HttpResult>;
  /** With `max`, the host stops an answer longer than that and removes its partial file. */
  getFile(id: string, url: string, out: string, max?: number): Promise<unknown>;
  cancelTransfer(id: string): Promise<unknown>;
}

export const host: CloudHost = {
  apiBase: () => invoke<string>("api_base"),
  authLoad: () => invoke<string | null>("auth_load"),
  authSave: (content) => invoke("auth_save", { content }),
  readText: (path) => invoke<string>("read_text", { path }),
  fileInfo: (path) => invoke<FileInfo>("file_info", { path }),
  fileMd5: (path) => invoke<string>("file_md5", { path }),
  writeTextAtomic: (path, content) => invoke("write_text_atomic", { path, content }),
  removeInDrafts: (path) => invoke("remove_in_drafts", { path }),
  removeDraft: (dir) => invoke("remove_draft", { dir }),
  copyInDrafts: (src, dst) => invoke("copy_in_drafts", { src, dst }),
  renameFile: (from, to) => invoke("rename_file", { from, to }),
  draftsRoot: () => invoke<string>("drafts_root"),
  listDrafts: () => listDrafts(),
  putFile: (id, url, headers, path) => invoke<HttpResult>("http_put_file", { id, url, headers, path }),
  getFile: (id, url, out, max) => invoke("http_get_file", max === undefined ? { id, url, out } : { id, url, out, max }),
  cancelTransfer: (id) => invoke("cancel_transfer", { id }),
};
