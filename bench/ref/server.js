// The Node reference of bench_answer_storm: a ws server that does what the
// participant server does for one round trip, with the same frames. It prints
// its port, and when every phone has been answered and has left, the memory it
// grew by while they were connected; then it exits.
'use strict';
const { WebSocketServer } = require('ws');

const expected = Number(process.argv[2] || 1000);
const CODE = '482915';
const base = process.memoryUsage().rss;
let peak = 0;
let joined = 0;
let acked = 0;
let open = 0;
const answers = new Map();
const labels = new Set();

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 65536 });
wss.on('listening', () => process.stdout.write(`port ${wss.address().port}\n`));
wss.on('connection', (ws) => {
  open++;
  let client = null;
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    let m;
    try {
      m = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (client === null) {
      if (m.t !== 'join' || !m.d || m.d.session_code !== CODE || typeof m.d.client_id !== 'string') {
        ws.terminate();
        return;
      }
      client = m.d.client_id;
      const label = `Teilnehmer ${++joined}`;
      labels.add(label);
      ws.send(JSON.stringify({
        v: 2, t: 'state',
        d: {
          label, phase: 'active',
          active: { sq_id: 1, qtype: 'numeric', title: 'Q', body_md: '', options: {}, round: 1,
                    server_now_ms: Date.now(), lang: 'de', i18n: null },
          answered: [], discussion: false, server_now_ms: Date.now(), reveals: [], lang: 'de', my_code: 'A1',
          group_answers: [], files: [], qa: null, tempo: null, score: null, podium: null, podium_mine: null,
        },
      }));
      if (joined === expected) peak = process.memoryUsage().rss - base;
      return;
    }
    if (m.t === 'answer_submit' && m.d && typeof m.d.submit_id === 'string') {
      answers.set(client, m.d.payload);
      ws.send(JSON.stringify({ v: 2, t: 'answer_ack', d: { submit_id: m.d.submit_id } }));
      acked++;
    }
  });
  ws.on('close', () => {
    open--;
    if (acked >= expected && open === 0) finish();
  });
});

function finish() {
  process.stdout.write(`rss ${peak}\n`, () => process.exit(0));
}
setTimeout(finish, 300000).unref();
