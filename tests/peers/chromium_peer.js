#!/usr/bin/env node
// An offering WebRTC peer in headless Chromium, driven by JSON lines on stdin/stdout.
// Same protocol as aiortc_peer.py; the RTCPeerConnection lives in chromium_page.js.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const {chromium} = require('playwright-core');

// Chromium's default hiding of host addresses behind mDNS names stays on: it is the case the
// answerer must handle. Chromium honours only the last --disable-features, so none is added here.
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function parseArgs(argv) {
  const args = {iceServers: [], relayOnly: false};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--ice-servers') args.iceServers = JSON.parse(argv[++i]);
    else if (argv[i] === '--relay-only') args.relayOnly = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return args;
}

// stdout is a pipe: Node writes pipes synchronously on Linux, so lines keep their order.
function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function withTimeout(promise, ms) {
  let timer;
  return Promise.race([
    promise,
    new Promise((resolve) => { timer = setTimeout(resolve, ms); }),
  ]).finally(() => clearTimeout(timer));
}

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-chromium-'));
let context = null;
let exiting = false;

async function shutdown(code) {
  if (exiting) return;
  exiting = true;
  if (context) await withTimeout(context.close().catch(() => {}), 10000);
  fs.rmSync(userDataDir, {recursive: true, force: true});
  process.exit(code);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  process.on('SIGTERM', () => shutdown(143));
  process.on('SIGINT', () => shutdown(130));

  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: 60000,
  });
  context.on('close', () => {
    if (!exiting) {
      process.stderr.write('chromium: browser went away\n');
      shutdown(1);
    }
  });
  const page = context.pages()[0] || await context.newPage();
  page.on('console', (msg) => process.stderr.write(`page: ${msg.text()}\n`));
  page.on('pageerror', (err) => process.stderr.write(`page error: ${err.message}\n`));
  await page.exposeFunction('__peerEvents', (batch) => {
    for (const ev of batch) emit(ev);
  });
  await page.evaluate(fs.readFileSync(path.join(__dirname, 'chromium_page.js'), 'utf8'));
  const state = await page.evaluate((a) => window.__peer.call('init', a),
                                    {iceServers: args.iceServers, relayOnly: args.relayOnly});
  emit({event: 'ready', state, version: context.browser() ? context.browser().version() : null});

  const rl = readline.createInterface({input: process.stdin, crlfDelay: Infinity});
  rl.on('line', (line) => {
    if (!line.trim()) return;
    let req;
    try {
      req = JSON.parse(line);
    } catch (e) {
      process.stderr.write(`chromium: bad command line: ${line}\n`);
      return;
    }
    const {id, cmd, ...rest} = req;
    if (cmd === 'exit') {
      shutdown(0);
      return;
    }
    if (cmd === 'create_offer' && rest.timeoutMs === undefined) rest.timeoutMs = 25000;
    // Evaluations reach the page in the order they are issued, so sends keep their order.
    page.evaluate(({c, a}) => window.__peer.call(c, a), {c: cmd, a: rest})
      .then((result) => emit({id, ok: true, result: result === undefined ? null : result}))
      .catch((err) => emit({id, ok: false, error: String(err && err.message || err)}));
  });
  rl.on('close', () => shutdown(0));
}

main().catch((err) => {
  process.stderr.write(`chromium peer failed: ${err && err.stack || err}\n`);
  shutdown(1);
});
