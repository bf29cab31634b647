#!/usr/bin/env node
// Headless Chromium as the benchmark's remote peer, driven by JSON lines on stdin/stdout in the
// protocol of the end-to-end test peers (requests {id, cmd, ...}, replies {id, ok, result|error},
// events {event, ...}). The page logic is bench_page.js.
//
//   chromium_bench.js [--ice-servers JSON] [--no-mdns]
//
// The page is served (by interception, nothing goes on the network) from http://localhost with
// the headers that make it cross-origin isolated: only then does performance.now() resolve to a
// few microseconds instead of 100, which round trips of a fraction of a millisecond need.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

function loadPlaywright() {
  const candidates = [
    path.join(__dirname, '..', 'tests', 'peers', 'node_modules', 'playwright-core'),
    'playwright-core',
  ];
  for (const c of candidates) {
    try {
      return require(c);
    } catch (e) {
      // next
    }
  }
  throw new Error('playwright-core not found: run scripts/install-deps');
}
const {chromium} = loadPlaywright();

const PAGE_URL = 'http://localhost/corvane-bench';

function parseArgs(argv) {
  const args = {iceServers: [], noMdns: false};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--ice-servers') args.iceServers = JSON.parse(argv[++i]);
    else if (argv[i] === '--no-mdns') args.noMdns = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return args;
}

function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-chromium-'));
let context = null;
let exiting = false;

async function shutdown(code) {
  if (exiting) return;
  exiting = true;
  if (context) {
    await Promise.race([context.close().catch(() => {}), new Promise((r) => setTimeout(r, 10000))]);
  }
  fs.rmSync(userDataDir, {recursive: true, force: true});
  process.exit(code);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  process.on('SIGTERM', () => shutdown(143));
  process.on('SIGINT', () => shutdown(130));

  const chromiumArgs = [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
  ];
  // Only for the browser-to-browser baseline: one side with plain host candidates lets the
  // other learn it without resolving mDNS names.
  if (args.noMdns) chromiumArgs.push('--disable-features=WebRtcHideLocalIpsWithMdns');

  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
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
  await page.route(PAGE_URL, (route) => route.fulfill({
    status: 200,
    contentType: 'text/html',
    headers: {'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp'},
    body: '<!doctype html><title>corvane bench</title>',
  }));
  await page.goto(PAGE_URL);
  await page.exposeFunction('__benchEvents', (batch) => {
    for (const ev of batch) emit(ev);
  });
  await page.evaluate(fs.readFileSync(path.join(__dirname, 'bench_page.js'), 'utf8'));
  const init = await page.evaluate((a) => window.__bench.call('init', a), {iceServers: args.iceServers});
  emit({event: 'state', state: init.state});
  emit({event: 'ready', isolated: init.isolated,
        version: context.browser() ? context.browser().version() : null});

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
    page.evaluate(({c, a}) => window.__bench.call(c, a), {c: cmd, a: rest})
      .then((result) => emit({id, ok: true, result: result === undefined ? null : result}))
      .catch((err) => emit({id, ok: false, error: String(err && err.message || err)}));
  });
  rl.on('close', () => shutdown(0));
}

main().catch((err) => {
  process.stderr.write(`chromium bench peer failed: ${err && err.stack || err}\n`);
  shutdown(1);
});
