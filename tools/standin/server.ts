/// <reference types="node" />
// The web-service stand-in: one HTTP (or HTTPS) server on 127.0.0.1 with a route table that
// each part fills: object storage here, the service's own paths beside it.
import { randomBytes } from "node:crypto";
import { createServer as createHttp, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { createServer as createHttps } from "node:https";
import type { AddressInfo } from "node:net";

import { addControlRoutes, logEntry, type LoggedRequest } from "./control";
import { addObjectRoutes } from "./objects";
import { CAPTCHA_SCRIPT, privacyPage } from "./pages";
import { Router } from "./router";
import { addServiceControlRoutes } from "./service/control";
import { API_PREFIX, Service } from "./service/service";
import { Signer } from "./sign";
import { ObjectStore } from "./store";
import { switchesFor, type Switches } from "./switches";
import { sendError } from "./xml";

export interface StandinOptions {
  /** Folder for stored objects; it must exist or be creatable. */
  dataDir: string;
  /** Key of the pre-signed addresses; random when not given. */
  secret?: string;
  /** PEM certificate and key: serve HTTPS instead of HTTP. */
  tls?: { cert: string | Buffer; key: string | Buffer };
  /** Keep the service's records in `service.json` of the data folder across runs. */
  persist?: boolean;
  /** Origins allowed to call across origins; any origin when absent. */
  corsOrigins?: string[];
  /** Answer exactly the client's contract (no whole records where it expects an id or nothing). */
  strict?: boolean;
}

const CORS_METHODS = "GET, POST, PUT, DELETE";
const CORS_HEADERS = "Authorization, Content-Type";

export class Standin {
  readonly router = new Router();
  readonly store: ObjectStore;
  readonly signer: Signer;
  readonly server: Server;
  readonly service: Service;
  /** Switches for every request, set through the control path. */
  switches: Switches = {};
  /** Requests seen outside the control paths, oldest first. */
  log: LoggedRequest[] = [];
  origin = "";
  private readonly scheme: "http" | "https";
  private readonly corsOrigins: string[] | undefined;

  constructor(opts: StandinOptions) {
    this.store = new ObjectStore(opts.dataDir);
    this.signer = new Signer(opts.secret ?? randomBytes(32).toString("hex"));
    this.corsOrigins = opts.corsOrigins;
    this.service = new Service(opts.persist ? opts.dataDir : null, this.store, this.signer, () => this.origin, opts.strict);
    addControlRoutes(this.router, this);
    addServiceControlRoutes(this.router, this.service);
    addObjectRoutes(this.router, this.store, this.signer);
    const prefix = API_PREFIX.replace(/\//g, "\\/");
    this.router.add(["GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"], new RegExp(`^${prefix}(?:/.*)?$`), (r) => {
      // curl asks before sending a large body; the service reads whatever it is sent.
      r.goAhead();
      return this.service.dispatch(r.req, r.res, r.url);
    });
    this.router.add(["GET", "HEAD"], /^\/cut-privacy\/(hostile\/)?$/, (r) => {
      const variant = r.params[0] ? "hostile" : this.service.privacyVariant;
      sendText(r.res, 200, "text/html; charset=utf-8", privacyPage(variant));
    });
    this.router.add(["GET", "HEAD"], /^\/cut-privacy$/, (r) => {
      r.res.writeHead(301, { Location: "/cut-privacy/", "Content-Length": 0 });
      r.res.end();
    });
    this.router.add(["GET", "HEAD"], /^\/captcha\/AliyunCaptcha\.js$/, (r) =>
      sendText(r.res, 200, "text/javascript; charset=utf-8", CAPTCHA_SCRIPT),
    );
    const onRequest = (expectContinue: boolean) => (req: IncomingMessage, res: ServerResponse) =>
      void this.handle(req, res, expectContinue);
    this.scheme = opts.tls ? "https" : "http";
    this.server = opts.tls ? createHttps({ cert: opts.tls.cert, key: opts.tls.key }) : createHttp();
    this.server.on("request", onRequest(false));
    // Answering `Expect: 100-continue` ourselves lets a refusal go out before the body.
    this.server.on("checkContinue", onRequest(true));
    // Any other expectation (even an empty one) is ignored, as object storage does.
    this.server.on("checkExpectation", onRequest(false));
    // Uploads may stall on purpose for as long as a test likes.
    this.server.requestTimeout = 0;
    this.server.headersTimeout = 0;
    this.server.keepAliveTimeout = 5000;
  }

  async listen(port = 0): Promise<number> {
    await new Promise<void>((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(port, "127.0.0.1", () => resolve());
    });
    const actual = (this.server.address() as AddressInfo).port;
    this.origin = `${this.scheme}://127.0.0.1:${actual}`;
    return actual;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /** Cross-origin headers on every answer, errors included, so a page can read them all. */
  private cors(req: IncomingMessage, res: ServerResponse): void {
    const origin = req.headers.origin;
    if (origin === undefined) res.setHeader("Access-Control-Allow-Origin", "*");
    else if (this.corsOrigins === undefined || this.corsOrigins.includes(origin)) res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Vary", "Origin");
    res.setHeader("Access-Control-Expose-Headers", "X-Member-Token");
  }

  private async handle(req: IncomingMessage, res: ServerResponse, expectContinue: boolean) {
    let url: URL;
    try {
      url = new URL(req.url ?? "/", "http://127.0.0.1");
    } catch {
      return void res.writeHead(400, { "Content-Length": 0, Connection: "close" }).end();
    }
    if (!url.pathname.startsWith("/_standin/")) this.log.push(logEntry(req));
    this.cors(req, res);
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        "Access-Control-Allow-Methods": CORS_METHODS,
        "Access-Control-Allow-Headers": CORS_HEADERS,
        "Access-Control-Max-Age": "600",
      });
      return void res.end();
    }
    const found = this.router.find(req.method ?? "", url.pathname);
    if (found === null) return sendError(res, 404, "NoSuchPath", "No such path.", {}, expectContinue);
    if (found === "method") return sendError(res, 405, "MethodNotAllowed", "The specified method is not allowed.", {}, expectContinue);
    let continued = !expectContinue;
    const goAhead = () => {
      if (!continued) res.writeContinue();
      continued = true;
    };
    try {
      await found.handler({ req, res, url, params: found.params, expectContinue, goAhead, switches: switchesFor(url, this.switches) });
    } catch (e) {
      // A client that went away mid-transfer is not a fault of ours to report.
      if (res.headersSent || res.destroyed) return void res.destroy();
      sendError(res, 500, "InternalError", e instanceof Error ? e.message : String(e), {}, true);
    }
  }
}

function sendText(res: ServerResponse, status: number, type: string, text: string): void {
  const body = Buffer.from(text);
  res.writeHead(status, { "Content-Type": type, "Content-Length": body.length });
  res.end(res.req.method === "HEAD" ? undefined : body);
}
