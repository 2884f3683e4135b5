// A minimal Node relay (the `ws` package) doing the relay's subscribe/push work, as the yardstick
// for scripts/bench/relay.sh: mailbox posts over HTTP, pushes to live-channel subscribers, pings.
// It prints a listening line like kelvrane-relay's so that the same load generator drives it.
import http from 'node:http';
import { WebSocketServer } from 'ws';

const port = Number(process.argv[2] ?? 0);
const mailboxes = new Map(); // id -> { messages: [], subscribers: Set }
let seq = 0;

function mailbox(id) {
  let box = mailboxes.get(id);
  if (!box) {
    box = { messages: [], subscribers: new Set() };
    mailboxes.set(id, box);
  }
  return box;
}

const server = http.createServer((request, response) => {
  const match = /^\/api\/v1\/mailbox\/([^/]+)\/send$/.exec(request.url ?? '');
  if (request.method !== 'POST' || !match) {
    response.writeHead(404).end('not found');
    return;
  }
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const { ciphertext } = JSON.parse(Buffer.concat(chunks).toString());
    const id = decodeURIComponent(match[1]);
    const box = mailbox(id);
    const envelope = { seq: ++seq, timestamp_ms: Date.now(), ciphertext };
    box.messages.push(envelope);
    // One frame for every subscriber, as the C++ relay does.
    const frame = JSON.stringify({ type: 'mailbox_message', mailbox_id: id, envelope });
    for (const socket of box.subscribers) socket.send(frame);
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ seq: envelope.seq, timestamp_ms: envelope.timestamp_ms }));
  });
});

const live = new WebSocketServer({ server, path: '/ws', perMessageDeflate: false });
live.on('connection', (socket) => {
  const subscribed = new Set();
  socket.on('message', (data) => {
    const frame = JSON.parse(data.toString());
    if (frame.op === 'ping') {
      socket.send('{"type":"pong"}');
    } else if (frame.op === 'subscribe_mailbox') {
      mailbox(frame.mailbox_id).subscribers.add(socket);
      subscribed.add(frame.mailbox_id);
      socket.send(JSON.stringify({ type: 'subscribed', mailbox_id: frame.mailbox_id }));
    }
  });
  socket.on('close', () => {
    for (const id of subscribed) mailboxes.get(id)?.subscribers.delete(socket);
  });
});

server.listen(port, '127.0.0.1', () => {
  console.log(`node relay listening on http://127.0.0.1:${server.address().port} (RAM-Only)`);
});
process.on('SIGTERM', () => process.exit(0));
