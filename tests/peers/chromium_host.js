// Hosts a page script in headless Chromium and relays JSON lines between stdin/stdout and it:
// a request {id, cmd, ...} becomes window.__peer.call(cmd, args) in the page and its reply
// {id, ok, result|error}; the page's events come back in batches through window.__peerEvents
// (page_common.js), since one round trip per message would be far too slow.
// Used by the test peer (chromium_peer.js) and the benchmark peer (bench/chromium_bench.js).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const {chromium} = require('playwright-core');

const BASE_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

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

// options: name (for messages), args (extra Chromium flags), preparePage(page) before the
// scripts run, scripts (page files evaluated in order after page_common.js), initArgs for the
// page's 'init' command, onReady(initResult, version) emitting the ready event(s), and
// defaults(cmd, args) filling in command arguments.
function hostPage(options) {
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
    process.on('SIGTERM', () => shutdown(143));
    process.on('SIGINT', () => shutdown(130));
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: [...BASE_ARGS, ...(options.args || [])],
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
    if (options.preparePage) await options.preparePage(page);
    await page.exposeFunction('__peerEvents', (batch) => {
      for (const ev of batch) emit(ev);
    });
    for (const script of [path.join(__dirname, 'page_common.js'), ...options.scripts]) {
      await page.evaluate(fs.readFileSync(script, 'utf8'));
    }
    const init = await page.evaluate((a) => window.__peer.call('init', a), options.initArgs);
    options.onReady(init, context.browser() ? context.browser().version() : null);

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
      if (options.defaults) options.defaults(cmd, rest);
      // Evaluations reach the page in the order they are issued, so sends keep their order.
      page.evaluate(({c, a}) => window.__peer.call(c, a), {c: cmd, a: rest})
        .then((result) => emit({id, ok: true, result: result === undefined ? null : result}))
        .catch((err) => emit({id, ok: false, error: String(err && err.message || err)}));
    });
    rl.on('close', () => shutdown(0));
  }

  main().catch((err) => {
    process.stderr.write(`${options.name} failed: ${err && err.stack || err}\n`);
    shutdown(1);
  });
}

module.exports = {emit, hostPage};
