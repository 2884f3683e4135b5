// Stand-in for the relay when it is not built: answers GET /api/v1/health on 127.0.0.1 with the
// CORS headers the relay sends for /api/, accepts WebSocket upgrades on /ws, and prints its port.
import { createHash } from "node:crypto";
import { createServer } from "node:http";

const server = createServer((req, res) => {
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.setHeader("Access-Control-Allow-Headers", "*");
  if (req.method === "OPTIONS") return res.writeHead(204).end();
  if (req.method === "GET" && req.url === "/api/v1/health") {
    return res.writeHead(200, { "Content-Type": "application/json" }).end('{"status":"ok"}');
  }
  res.writeHead(404).end();
});
server.on("upgrade", (req, socket) => {
  const key = req.headers["sec-websocket-key"];
  if (req.url !== "/ws" || !key) return socket.destroy();
  const accept = createHash("sha1").update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
  socket.write(
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
  socket.on("error", () => {});
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
