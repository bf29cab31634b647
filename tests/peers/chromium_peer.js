#!/usr/bin/env node
// An offering WebRTC peer in headless Chromium, driven by JSON lines on stdin/stdout.
// Same protocol as aiortc_peer.py; the RTCPeerConnection lives in chromium_page.js.
'use strict';

const path = require('path');
const {emit, hostPage} = require('./chromium_host');

function parseArgs(argv) {
  const args = {iceServers: [], relayOnly: false};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--ice-servers') args.iceServers = JSON.parse(argv[++i]);
    else if (argv[i] === '--relay-only') args.relayOnly = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
// Chromium's default hiding of host addresses behind mDNS names stays on: it is the case the
// answerer must handle. Chromium honours only the last --disable-features, so none is added here.
hostPage({
  name: 'chromium peer',
  scripts: [path.join(__dirname, 'chromium_page.js')],
  initArgs: {iceServers: args.iceServers, relayOnly: args.relayOnly},
  onReady: (state, version) => emit({event: 'ready', state, version}),
  defaults: (cmd, rest) => {
    if (cmd === 'create_offer' && rest.timeoutMs === undefined) rest.timeoutMs = 25000;
  },
});
