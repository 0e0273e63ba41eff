// A file transfer that failed, as the user reads it: the cause in Chinese and the file as the user
// knows it; the network library's English only where no cause is known, the storage's page never,
// paths cut to names.
import { fileFailureText, messageOf, withoutPaths } from "../shell/reason";

/** The host's text for a transfer the network failed: "网络错误：" and the library's words. */
const NETWORK = "网络错误：";
/** The host's text for a download the storage refused: status and the start of its page. */
const REFUSED = /^下载失败（HTTP (\d+)）：([\s\S]*)$/;
/** The host's words for a file that changed while it was sent, after the file's path. */
const CHANGED = "文件在上传时被改动了";

/** What the network library's words mean, for those that name a known cause. */
const networkCauses: Array<[RegExp, string]> = [
  [/Empty reply from server/i, "服务器没有回答"],
  [/transfer closed with|Connection reset|connection closed|other side closed|socket hang up|ECONNRESET|Recv failure|Send failure|Connection died|unexpected eof|end of file|stream was not closed cleanly|Partial file/i, "连接中途断了，没有传完"],
  [/resolve host|resolve proxy|ENOTFOUND|EAI_AGAIN/i, "找不到服务器，请检查网络"],
  [/Failed to connect|Couldn't connect|Connection refused|ECONNREFUSED|No route to host|Network is unreachable/i, "连不上服务器，请检查网络"],
  [/timed out|timeout/i, "连接超时，请检查网络"],
  [/SSL|TLS|certificate/i, "安全连接没有建立起来（证书或加密出错）"],
];

/** Why the storage refused a download, by the status it answered. */
function refusalCause(status: number): string {
  if (status === 401 || status === 403) return "下载链接被拒绝了（可能已经过期，或者电脑的日期时间不准），请重新下载";
  if (status === 404) return "云端没有这个文件了";
  if (status >= 500) return "云存储出错了，请稍后重新下载";
  return "云存储拒绝了这次下载";
}

export interface TransferOf {
  /** The file as the user knows it ("课.mp3", "课.mp3 的波形", "工程文件"). */
  label: string;
  up: boolean;
  /** The local file sent (an upload's), whose path the host's words may begin with. */
  path?: string;
}

/**
 * A transfer's failure in the user's words; `已取消` and texts the page made itself stay as they
 * are. A download's failure to write its file is this computer's, told by the download itself.
 */
export function transferFailureText(e: unknown, of: TransferOf): string {
  const text = messageOf(e).trim();
  const doing = `${of.up ? "上传" : "下载"} ${of.label} 失败`;
  if (text.startsWith(NETWORK)) {
    const words = text.slice(NETWORK.length);
    const cause = networkCauses.find(([re]) => re.test(words))?.[1];
    return `${doing}：网络错误，${cause ?? withoutPaths(words)}`;
  }
  const refused = REFUSED.exec(text);
  if (refused) {
    const status = Number(refused[1]);
    const code = /<Code>([^<]*)<\/Code>/.exec(refused[2])?.[1] ?? "";
    return `${doing}：${refusalCause(status)}（OSS ${status}${code ? ` ${code}` : ""}）`;
  }
  if (of.up && of.path && (text.startsWith(of.path + ": ") || text.startsWith(of.path + "："))) {
    if (text.includes(CHANGED)) return `${of.label} 在上传过程中被改动了，请重新上传`;
    return fileFailureText(text.replace(of.path + "：", of.path + ": "), of.path, "读不了", "read", of.label);
  }
  return text;
}
