// A small MCP server on the official SDK for the daemon's tests.
//
//   node server.mjs                          serve over stdio
//   node server.mjs --http PORT_FILE [TOKEN] serve streamable HTTP on a free
//                                            loopback port, written to PORT_FILE;
//                                            with TOKEN, every request must carry
//                                            "Authorization: Bearer TOKEN" or is
//                                            answered 401 with WWW-Authenticate
//   node server.mjs --http PORT_FILE --oauth also its own OAuth authorization server:
//                                            the well-known metadata document,
//                                            dynamic registration (/register), an
//                                            /authorize that redirects back with a
//                                            code, and /token (PKCE S256 checked,
//                                            refresh tokens); only a token it issued
//                                            opens the MCP endpoint. Tokens live
//                                            OAUTH_EXPIRES_IN seconds (default 3600).
//   node server.mjs --http PORT_FILE --json  every POST is answered with one plain JSON
//                                            reply (what a client of the legacy SSE
//                                            transport reads), never an event stream
//   node server.mjs --backend PORT_FILE      no MCP: a plain HTTP/JSON backend that
//                                            records each request ("backend") and
//                                            answers /users/<id> with JSON, /text with
//                                            plain text and anything else with 500
//
// Its tools list in pages of two, so a client must follow the cursor. When
// the variable MCP_RECORD_FILE is set, the server appends one JSON line per
// event to that file: its environment at start ("start"), each tool call with
// its raw name, arguments and _meta ("call"), and the headers of each HTTP
// request ("http"). With MCP_RESOURCES=1 it also offers two readable
// resources, listed out of order, and no resource templates. With
// MCP_ROOTS_TOOL=1 it also offers the tool "roots", which asks the client
// for its roots (roots/list) and answers their URIs, one a line.
import { createHash, randomBytes } from "node:crypto";
import { appendFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  ListResourcesRequestSchema,
  ListToolsRequestSchema,
  ReadResourceRequestSchema,
} from "@modelcontextprotocol/sdk/types.js";

const recordFile = process.env.MCP_RECORD_FILE;
function record(event) {
  if (recordFile) appendFileSync(recordFile, JSON.stringify(event) + "\n");
}

const TOOLS = [
  {
    name: "Echo-Text",
    description: "Echoes its text back",
    inputSchema: { type: "object", properties: { text: { type: "string" } }, required: ["text"] },
  },
  {
    name: "lookup",
    description: "Looks a key up without changing anything",
    inputSchema: { type: "object", properties: { key: { type: "string" } } },
    annotations: { readOnlyHint: true, destructiveHint: false },
  },
  { name: "fail", description: "Always answers an error result", inputSchema: { type: "object" } },
  { name: "stall", description: "Never answers", inputSchema: { type: "object" } },
  { name: "env", description: "Names the variables of its environment", inputSchema: { type: "object" } },
];
const PAGE = 2;

function buildServer() {
  const resources = process.env.MCP_RESOURCES === "1";
  const capabilities = resources ? { tools: {}, resources: {} } : { tools: {} };
  const server = new Server({ name: "corvexa-test", version: "1.0.0" }, { capabilities });
  if (resources) {
    server.setRequestHandler(ListResourcesRequestSchema, async () => ({
      resources: [
        { uri: "note://b", name: "second", mimeType: "text/plain" },
        { uri: "note://a", name: "first", description: "The first note" },
      ],
    }));
    server.setRequestHandler(ReadResourceRequestSchema, async (request) => {
      record({ event: "read", uri: request.params.uri });
      return { contents: [{ uri: request.params.uri, text: `text of ${request.params.uri}` }] };
    });
  }
  const tools = process.env.MCP_ROOTS_TOOL === "1"
    ? [...TOOLS, { name: "roots", description: "Names the client's roots", inputSchema: { type: "object" } }]
    : TOOLS;
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    const start = Number(request.params?.cursor ?? 0);
    const page = tools.slice(start, start + PAGE);
    const next = start + PAGE < tools.length ? String(start + PAGE) : undefined;
    return next === undefined ? { tools: page } : { tools: page, nextCursor: next };
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const { name, arguments: args, _meta } = request.params;
    record({ event: "call", name, arguments: args ?? null, meta: _meta ?? null });
    switch (name) {
      case "Echo-Text":
        return { content: [{ type: "text", text: `echo: ${args?.text}` }] };
      case "lookup":
        return { content: [{ type: "text", text: "found" }, { type: "text", text: String(args?.key) }] };
      case "fail":
        return { content: [{ type: "text", text: "the tool failed on purpose" }], isError: true };
      case "stall":
        await new Promise(() => {});
        return { content: [] };
      case "roots": {
        const listed = await server.listRoots();
        return { content: [{ type: "text", text: listed.roots.map((root) => root.uri).join("\n") }] };
      }
      case "env":
        return { content: [{ type: "text", text: Object.keys(process.env).sort().join(",") }] };
      default:
        throw new Error(`unknown tool ${name}`);
    }
  });
  return server;
}

record({ event: "start", env: process.env });

const httpAt = process.argv.indexOf("--http");
const backendAt = process.argv.indexOf("--backend");
if (backendAt >= 0) {
  const backend = createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = Buffer.concat(chunks).toString("utf8");
    record({ event: "backend", method: req.method, url: req.url, headers: req.headers, body });
    const user = req.url.match(/^\/users\/([^?]*)/);
    if (user) {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ id: decodeURIComponent(user[1]), seen: body === "" ? null : JSON.parse(body) }));
    } else if (req.url.startsWith("/text")) {
      res.writeHead(200, { "Content-Type": "text/plain" });
      res.end("plain words");
    } else {
      res.writeHead(500, { "Content-Type": "text/plain" });
      res.end("boom");
    }
  });
  backend.listen(0, "127.0.0.1", () => writeFileSync(process.argv[backendAt + 1], String(backend.address().port)));
} else if (httpAt < 0) {
  await buildServer().connect(new StdioServerTransport());
} else {
  const portFile = process.argv[httpAt + 1];
  const oauth = process.argv[httpAt + 2] === "--oauth";
  const jsonReplies = process.argv.includes("--json");
  const token = process.argv[httpAt + 2]?.startsWith("--") ? undefined : process.argv[httpAt + 2];
  const expiresIn = Number(process.env.OAUTH_EXPIRES_IN ?? 3600);
  const codes = new Map(); // code -> { challenge, redirectUri, clientId }
  const accessTokens = new Set();
  const refreshTokens = new Set();
  let issued = 0;
  const base = () => `http://127.0.0.1:${http.address().port}`;
  const readBody = async (req) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    return Buffer.concat(chunks).toString("utf8");
  };
  const sendJson = (res, status, value) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };
  const issue = (res) => {
    issued += 1;
    const access = `at-${issued}-${randomBytes(6).toString("hex")}`;
    const refresh = `rt-${issued}-${randomBytes(6).toString("hex")}`;
    accessTokens.add(access);
    refreshTokens.add(refresh);
    sendJson(res, 200, { access_token: access, refresh_token: refresh, token_type: "Bearer", expires_in: expiresIn });
  };
  // The OAuth endpoints; true when the request was one of them.
  const authorizationServer = async (req, res) => {
    const url = new URL(req.url, base());
    if (req.method === "GET" && url.pathname === "/.well-known/oauth-authorization-server") {
      sendJson(res, 200, {
        issuer: base(),
        authorization_endpoint: `${base()}/authorize`,
        token_endpoint: `${base()}/token`,
        registration_endpoint: `${base()}/register`,
        code_challenge_methods_supported: ["S256"],
      });
      return true;
    }
    if (req.method === "POST" && url.pathname === "/register") {
      const body = JSON.parse(await readBody(req));
      record({ event: "register", body });
      sendJson(res, 201, { client_id: "registered-client", client_secret: "discarded" });
      return true;
    }
    if (req.method === "GET" && url.pathname === "/authorize") {
      const q = url.searchParams;
      record({ event: "authorize", query: Object.fromEntries(q) });
      const code = `code-${randomBytes(8).toString("hex")}`;
      codes.set(code, { challenge: q.get("code_challenge"), redirectUri: q.get("redirect_uri"), clientId: q.get("client_id") });
      const back = new URL(q.get("redirect_uri"));
      back.searchParams.set("code", code);
      back.searchParams.set("state", q.get("state"));
      res.writeHead(302, { Location: back.toString() }).end();
      return true;
    }
    if (req.method === "POST" && url.pathname === "/token") {
      const form = Object.fromEntries(new URLSearchParams(await readBody(req)));
      if (form.grant_type === "authorization_code") {
        const pending = codes.get(form.code);
        codes.delete(form.code);
        const challenge = createHash("sha256").update(form.code_verifier ?? "").digest("base64url");
        const ok = pending && pending.challenge === challenge && pending.redirectUri === form.redirect_uri &&
          (pending.clientId ?? undefined) === form.client_id;
        record({ event: "token", grant_type: form.grant_type, client_id: form.client_id ?? null, has_secret: form.client_secret === process.env.OAUTH_CLIENT_SECRET, ok: Boolean(ok) });
        if (!ok) return sendJson(res, 400, { error: "invalid_grant" }), true;
        issue(res);
        return true;
      }
      if (form.grant_type === "refresh_token") {
        const ok = refreshTokens.delete(form.refresh_token);
        record({ event: "token", grant_type: form.grant_type, client_id: form.client_id ?? null, has_secret: form.client_secret === process.env.OAUTH_CLIENT_SECRET, ok });
        if (!ok) return sendJson(res, 400, { error: "invalid_grant" }), true;
        issue(res);
        return true;
      }
      sendJson(res, 400, { error: "unsupported_grant_type" });
      return true;
    }
    return false;
  };
  const http = createServer(async (req, res) => {
    record({ event: "http", method: req.method, url: req.url, headers: req.headers });
    if (oauth && (await authorizationServer(req, res))) return;
    const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
    const refused = oauth ? !accessTokens.has(bearer) : token && req.headers.authorization !== `Bearer ${token}`;
    if (refused) {
      res.writeHead(401, {
        "WWW-Authenticate": 'Bearer resource_metadata="https://auth.invalid/.well-known/oauth-protected-resource"',
        "Content-Type": "application/json",
      });
      res.end(JSON.stringify({ error: "unauthorized" }));
      return;
    }
    if (req.method !== "POST") {
      res.writeHead(405).end();
      return;
    }
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    // Stateless: one server and transport per request.
    const server = buildServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: jsonReplies });
    res.on("close", () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  });
  http.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(http.address().port)));
}
