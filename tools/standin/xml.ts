// Object storage reports its failures as XML with a `Code` element.
import type { ServerResponse } from "node:http";
import { randomBytes } from "node:crypto";

function escape(s: string): string {
  return s.replace(/[<>&'"]/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function errorXml(code: string, message: string, extra: Record<string, string> = {}): string {
  const fields = Object.entries(extra)
    .map(([k, v]) => `  <${k}>${escape(v)}</${k}>\n`)
    .join("");
  return (
    `<?xml version="1.0" encoding="UTF-8"?>\n<Error>\n  <Code>${code}</Code>\n` +
    `  <Message>${escape(message)}</Message>\n  <RequestId>${randomBytes(12).toString("hex")}</RequestId>\n` +
    `${fields}</Error>\n`
  );
}

/**
 * Answers with an error. `close` is for answers given before the request body was read: the
 * connection cannot be reused, and the client learns it before it sends more.
 */
export function sendError(
  res: ServerResponse,
  status: number,
  code: string,
  message: string,
  extra: Record<string, string> = {},
  close = false,
): void {
  const body = Buffer.from(errorXml(code, message, extra));
  const headers: Record<string, string | number> = {
    "Content-Type": "application/xml",
    "Content-Length": body.length,
  };
  if (close) headers.Connection = "close";
  res.writeHead(status, headers);
  res.end(body);
}
