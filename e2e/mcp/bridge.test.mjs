// `hallwerk --mcp` driven by the official MCP client against a headless instance whose
// read API the test switches on through the cockpit's commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.env.HW_HALLWERK;
const appDir = mkdtempSync(join(tmpdir(), 'hw-mcp-'));
let instance;
let key;
let base;
// Something else of this computer listening on the API's first port before the instance
// starts: it must never hear the key. Null when that port is taken already.
let decoy = null;
const decoyHeard = [];

async function invoke(cockpit, token, name, args) {
  const res = await fetch(`${cockpit}/ipc/${name}`, {
    method: 'POST',
    headers: { 'X-HallWerk-Token': token, Origin: cockpit, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  assert.equal(res.status, 200, `${name}: ${await res.clone().text()}`);
  return res.json();
}

before(async () => {
  decoy = await new Promise((resolve) => {
    const server = createServer((req, res) => {
      decoyHeard.push(req.headers.authorization ?? '');
      res.writeHead(200, { 'Content-Type': 'text/csv' }).end('nutzer_id,nutzer,session_id,start_utc,ende_utc,\n');
    });
    server.once('error', () => resolve(null));
    server.listen(8716, '127.0.0.1', () => resolve(server));
  });
  instance = spawn(program, ['--headless'], {
    env: { ...process.env, HALLWERK_APP_DIR: appDir, DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    instance.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/HallWerk cockpit: (http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]+)/);
      if (m) resolve(m);
    });
    instance.on('exit', (code) => reject(new Error(`instance ended with ${code}`)));
  });
  const [, cockpit, token] = line;
  key = (await invoke(cockpit, token, 'api_schluessel_neu', { tage: 1 })).schluessel;
  const status = await invoke(cockpit, token, 'api_set', {
    wahl: { aktiv: true, im_netz: false, anonym: true, nutzer_anonym: false, beispiele: true },
  });
  assert.equal(status.laeuft, true, JSON.stringify(status));
  base = status.adressen[0];
});

after(() => {
  decoy?.close();
  instance?.kill('SIGTERM');
  rmSync(appDir, { recursive: true, force: true });
});

async function connect(env) {
  const client = new Client({ name: 'hallwerk-test', version: '1.0.0' });
  const transport = new StdioClientTransport({ command: program, args: ['--mcp'], env, stderr: 'pipe' });
  await client.connect(transport);
  return { client, transport };
}

test('initialize, the tool list and every tool through the running instance', async () => {
  const { client } = await connect({ HALLWERK_SCHLUESSEL: key, HALLWERK_ADRESSE: base });
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'hallwerk', version: '1.22.0' });
    assert.match(client.getInstructions(), /^HallWerk-Auswertungen/);
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['info', 'sessions', 'fragen', 'antworten', 'kennzahlen']);
    assert.deepEqual(tools[4].inputSchema.required, ['tabelle']);

    const info = await client.callTool({ name: 'info', arguments: {} });
    assert.equal(info.isError, false);
    const doc = JSON.parse(info.content[0].text);
    assert.equal(doc.name, 'HallWerk');
    assert.equal(doc.api, 1);

    const header = {
      sessions: 'nutzer_id,nutzer,session_id,start_utc,ende_utc,',
      fragen: 'nutzer_id,nutzer,frage_id,fragetyp,titel,',
      antworten: 'nutzer_id,nutzer,session_id,session_start_utc,',
    };
    for (const [name, start] of Object.entries(header)) {
      const r = await client.callTool({ name, arguments: { tage: 3660 } });
      assert.equal(r.isError, false, name);
      assert.ok(r.content[0].text.startsWith(start), `${name}: ${r.content[0].text.slice(0, 80)}`);
    }
    for (const [tabelle, start] of [
      ['fragen-kennzahlen', 'frage_id,frage_titel,fragetyp,'],
      ['themen', 'thema_id,thema,ebene,antworten,'],
      ['bilanz', 'session_id,session_start_utc,kurs_id,'],
    ]) {
      const r = await client.callTool({ name: 'kennzahlen', arguments: { tabelle } });
      assert.equal(r.isError, false, tabelle);
      assert.ok(r.content[0].text.startsWith(start), `${tabelle}: ${r.content[0].text.slice(0, 80)}`);
    }
    const refused = await client.callTool({ name: 'kennzahlen', arguments: { tabelle: 'themen', session_id: 'letzte' } });
    assert.equal(refused.isError, true);
    assert.match(refused.content[0].text, /^HallWerk meldet \(400\): fragen-kennzahlen und themen/);
    const unknown = await client.callTool({ name: 'Info', arguments: {} });
    assert.equal(unknown.content[0].text, 'Unbekanntes Werkzeug: Info');
  } finally {
    await client.close();
  }
});

test('a wrong key is refused by the API and never echoed', async () => {
  const { client } = await connect({ HALLWERK_SCHLUESSEL: 'hw_falsch', HALLWERK_ADRESSE: base });
  try {
    const r = await client.callTool({ name: 'sessions', arguments: {} });
    assert.equal(r.isError, true);
    assert.match(r.content[0].text, /^HallWerk meldet \(401\): Zugangsschlüssel fehlt oder ist ungültig/);
    assert.ok(!r.content[0].text.includes('hw_falsch'));
  } finally {
    await client.close();
  }
});

test('without an address the bridge finds the instance through its folder, never by trying ports', async (t) => {
  if (!decoy) return t.skip('port 8716 was taken before the test');
  assert.notEqual(new URL(base).port, '8716');
  const { client } = await connect({ HALLWERK_SCHLUESSEL: key, HALLWERK_APP_DIR: appDir });
  try {
    const r = await client.callTool({ name: 'sessions', arguments: { tage: 3660 } });
    assert.equal(r.isError, false, r.content[0].text);
    const info = await client.callTool({ name: 'info', arguments: {} });
    assert.equal(JSON.parse(info.content[0].text).name, 'HallWerk');
    assert.deepEqual(decoyHeard, []);
  } finally {
    await client.close();
  }
});
