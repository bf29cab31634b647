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

const path = require('path');

let host;
try {
  host = require(path.join(__dirname, '..', 'tests', 'peers', 'chromium_host'));
} catch (e) {
  process.stderr.write(`chromium bench peer: ${e.message} (run scripts/install-deps)\n`);
  process.exit(1);
}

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

const args = parseArgs(process.argv.slice(2));
const extraArgs = ['--disable-background-timer-throttling', '--disable-renderer-backgrounding'];
// Only for the browser-to-browser baseline: one side with plain host candidates lets the
// other learn it without resolving mDNS names.
if (args.noMdns) extraArgs.push('--disable-features=WebRtcHideLocalIpsWithMdns');

host.hostPage({
  name: 'chromium bench peer',
  args: extraArgs,
  preparePage: async (page) => {
    await page.route(PAGE_URL, (route) => route.fulfill({
      status: 200,
      contentType: 'text/html',
      headers: {'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp'},
      body: '<!doctype html><title>corvane bench</title>',
    }));
    await page.goto(PAGE_URL);
  },
  scripts: [path.join(__dirname, 'bench_page.js')],
  initArgs: {iceServers: args.iceServers},
  onReady: (init, version) => {
    host.emit({event: 'state', state: init.state});
    host.emit({event: 'ready', isolated: init.isolated, version});
  },
});
