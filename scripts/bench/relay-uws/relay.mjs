// A minimal uWebSockets.js relay doing the relay's subscribe/push work, as the second yardstick
// for scripts/bench/relay.sh beside relay-node.mjs: mailbox posts over HTTP, pushes to
// live-channel subscribers through uWS's own topics, pings. It prints a listening line like
// kelvrane-relay's so that the same load generator drives it.
import { createRequire } from 'node:module';

const uWS = createRequire(import.meta.url)('@trufflesuite/uws-js-unofficial');
const port = Number(process.argv[2] ?? 0);
const decoder = new TextDecoder();
const mailboxes = new Map(); // id -> stored envelopes
let seq = 0;

const app = uWS.App();
app.ws('/ws', {
  compression: uWS.DISABLED,
  maxPayloadLength: 64 * 1024,
  idleTimeout: 0,
  message: (ws, message) => {
    const frame = JSON.parse(decoder.decode(message));
    if (frame.op === 'ping') {
      ws.send('{"type":"pong"}');
    } else if (frame.op === 'subscribe_mailbox') {
      ws.subscribe(`m/${frame.mailbox_id}`);
      ws.send(JSON.stringify({ type: 'subscribed', mailbox_id: frame.mailbox_id }));
    }
  },
});
app.post('/api/v1/mailbox/:id/send', (res, req) => {
  const id = decodeURIComponent(req.getParameter(0));
  const chunks = [];
  res.onAborted(() => {
    res.aborted = true;
  });
  res.onData((chunk, last) => {
    chunks.push(Buffer.from(chunk.slice(0)));
    if (!last) return;
    const { ciphertext } = JSON.parse(Buffer.concat(chunks).toString());
    const envelope = { seq: ++seq, timestamp_ms: Date.now(), ciphertext };
    let stored = mailboxes.get(id);
    if (!stored) mailboxes.set(id, (stored = []));
    stored.push(envelope);
    // One frame for every subscriber, as the C++ relay does.
    app.publish(`m/${id}`, JSON.stringify({ type: 'mailbox_message', mailbox_id: id, envelope }));
    if (res.aborted) return;
    res.cork(() => {
      res.writeHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ seq: envelope.seq, timestamp_ms: envelope.timestamp_ms }));
    });
  });
});
app.any('/*', (res) => {
  res.writeStatus('404 Not Found').end('not found');
});
app.listen('127.0.0.1', port, (listenSocket) => {
  if (!listenSocket) {
    console.log('uws relay could not listen');
    process.exit(1);
  }
  console.log(`uws relay listening on http://127.0.0.1:${uWS.us_socket_local_port(listenSocket)} (RAM-Only)`);
});
process.on('SIGTERM', () => process.exit(0));
