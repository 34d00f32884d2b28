// A small MCP server on the official SDK for the daemon's tests.
//
//   node server.mjs                          serve over stdio
//   node server.mjs --http PORT_FILE [TOKEN] serve streamable HTTP on a free
//                                            loopback port, written to PORT_FILE;
//                                            with TOKEN, every request must carry
//                                            "Authorization: Bearer TOKEN" or is
//                                            answered 401 with WWW-Authenticate
//
// Its tools list in pages of two, so a client must follow the cursor. When
// the variable MCP_RECORD_FILE is set, the server appends one JSON line per
// event to that file: its environment at start ("start"), each tool call with
// its raw name, arguments and _meta ("call"), and the headers of each HTTP
// request ("http").
import { appendFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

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
  const server = new Server({ name: "corvexa-test", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    const start = Number(request.params?.cursor ?? 0);
    const page = TOOLS.slice(start, start + PAGE);
    const next = start + PAGE < TOOLS.length ? String(start + PAGE) : undefined;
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
if (httpAt < 0) {
  await buildServer().connect(new StdioServerTransport());
} else {
  const portFile = process.argv[httpAt + 1];
  const token = process.argv[httpAt + 2];
  const http = createServer(async (req, res) => {
    record({ event: "http", method: req.method, headers: req.headers });
    if (token && req.headers.authorization !== `Bearer ${token}`) {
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
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    res.on("close", () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  });
  http.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(http.address().port)));
}
