// Runs inside the headless Chromium page of the benchmark peer. Unlike the test peer, messages
// never leave the page one by one: the page counts them, echoes them or times them itself, and
// only totals go back to the driver (a round trip per message would measure the driver).
(() => {
  const HIGH_WATER = 1 << 20;       // bytes queued in a channel before a burst waits
  const LOW_WATER = 256 << 10;
  const ECHO_LIMIT = 8 << 20;       // an echo that would queue more is dropped (and counted)
  let pc = null;
  const channels = new Map();       // label -> entry
  const {emit, serve, waitForRoom, descriptionWhenGathered} = window.__peerKit;  // page_common.js

  // A macrotask without the 4 ms clamp of nested timers.
  const yieldChannel = new MessageChannel();
  const yieldWaiters = [];
  yieldChannel.port1.onmessage = () => yieldWaiters.shift()();
  function yieldNow() {
    return new Promise((resolve) => {
      yieldWaiters.push(resolve);
      yieldChannel.port2.postMessage(0);
    });
  }

  function newStats(expected) {
    return {expected, seen: new Uint8Array(expected), messages: 0, bytes: 0, unique: 0,
            duplicates: 0, foreign: 0, first: 0, last: 0, echoed: 0, echoDropped: 0};
  }

  function track(ch, announced) {
    ch.binaryType = 'arraybuffer';
    const entry = {ch, echo: false, stats: newStats(0), waiter: null};
    channels.set(ch.label, entry);
    let opened = false;
    const onOpen = () => {
      if (!opened) emit({event: 'open', label: ch.label, id: ch.id});
      opened = true;
    };
    ch.onopen = onOpen;
    ch.onclose = () => emit({event: 'close', label: ch.label});
    ch.onerror = (e) => emit({event: 'error', label: ch.label, text: String(e.error && e.error.message)});
    ch.onmessage = (e) => {
      const data = e.data;
      const s = entry.stats;
      const now = performance.now();
      s.messages++;
      s.bytes += data.byteLength;
      if (s.messages === 1) s.first = now;
      s.last = now;
      if (entry.echo) {
        if (ch.bufferedAmount + data.byteLength <= ECHO_LIMIT) {
          ch.send(data);
          s.echoed++;
        } else {
          s.echoDropped++;
        }
      }
      if (typeof data === 'string' || data.byteLength < 4) {
        s.foreign++;
        return;
      }
      const seq = new DataView(data).getUint32(0);
      if (entry.waiter && entry.waiter.seq === seq) {
        const w = entry.waiter;
        entry.waiter = null;
        w.resolve(now);
      }
      if (seq < s.expected) {
        if (s.seen[seq]) s.duplicates++;
        else {
          s.seen[seq] = 1;
          s.unique++;
        }
      } else {
        s.foreign++;
      }
    };
    if (announced) emit({event: 'announced', label: ch.label, id: ch.id, protocol: ch.protocol,
                         ordered: ch.ordered, maxRetransmits: ch.maxRetransmits});
    if (ch.readyState === 'open') onOpen();
    return entry;
  }

  function entryOf(label) {
    const entry = channels.get(label);
    if (!entry) throw new Error(`no channel ${label}`);
    return entry;
  }


  function percentile(sorted, p) {
    if (!sorted.length) return 0;
    return sorted[Math.min(sorted.length - 1, Math.round(p / 100 * (sorted.length - 1)))];
  }

  const commands = {
    init({iceServers}) {
      pc = new RTCPeerConnection({iceServers});
      pc.onconnectionstatechange = () => emit({event: 'state', state: pc.connectionState});
      pc.ondatachannel = (e) => track(e.channel, true);
      return {state: pc.connectionState, isolated: self.crossOriginIsolated === true};
    },
    add_channel({label, ordered, maxRetransmits, protocol}) {
      const options = {ordered, protocol};
      if (maxRetransmits !== null && maxRetransmits !== undefined) options.maxRetransmits = maxRetransmits;
      track(pc.createDataChannel(label, options), false);
      return null;
    },
    async create_offer({timeoutMs}) {
      await pc.setLocalDescription(await pc.createOffer());
      return await descriptionWhenGathered(pc, timeoutMs || 25000);
    },
    async set_answer({type, sdp}) {
      await pc.setRemoteDescription({type, sdp});
      return null;
    },
    // The answering side of a browser-to-browser baseline.
    async accept_offer({type, sdp, timeoutMs}) {
      await pc.setRemoteDescription({type, sdp});
      await pc.setLocalDescription(await pc.createAnswer());
      return await descriptionWhenGathered(pc, timeoutMs || 25000);
    },
    send({label, data}) {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      entryOf(label).ch.send(bytes);
      return null;
    },
    set_echo({label, on}) {
      entryOf(label).echo = !!on;
      return null;
    },
    reset_stats({label, expected}) {
      entryOf(label).stats = newStats(expected || 0);
      return null;
    },
    stats({label}) {
      const s = entryOf(label).stats;
      return {messages: s.messages, bytes: s.bytes, unique: s.unique, duplicates: s.duplicates,
              foreign: s.foreign, expected: s.expected, span_s: (s.last - s.first) / 1000,
              echoed: s.echoed, echo_dropped: s.echoDropped};
    },
    // Sends `count` messages of `size` bytes (a 4-byte sequence number first), paced at `rate`
    // per second (0: as fast as the channel's buffer allows), for at most maxMs.
    async send_burst({label, count, size, rate, maxMs}) {
      const ch = entryOf(label).ch;
      ch.bufferedAmountLowThreshold = LOW_WATER;
      const payload = new Uint8Array(Math.max(4, size));
      const view = new DataView(payload.buffer);
      const start = performance.now();
      let sent = 0;
      let stalled = false;
      while (sent < count && ch.readyState === 'open') {
        const elapsed = performance.now() - start;
        if (elapsed > maxMs) break;
        if (ch.bufferedAmount > HIGH_WATER) {
          // A channel that takes nothing for seconds has stalled: say so, with what got out.
          try {
            await waitForRoom(ch, Math.max(3000, maxMs - elapsed));
          } catch (e) {
            stalled = true;
            break;
          }
          continue;
        }
        const due = rate > 0 ? Math.min(count, Math.floor(elapsed * rate / 1000) + 1) : count;
        // Paced sends go out a few at a time: timers sleep a millisecond or more, and what
        // piles up meanwhile would leave as one burst.
        const cap = rate > 0 ? 8 : 256;
        let batch = 0;
        while (sent < due && batch < cap && ch.bufferedAmount <= HIGH_WATER) {
          view.setUint32(0, sent);
          ch.send(payload);
          sent++;
          batch++;
        }
        await yieldNow();
      }
      return {sent, elapsed_s: (performance.now() - start) / 1000, stalled,
              buffered: ch.bufferedAmount};
    },
    // One message at a time, each waiting for its echo; round-trip times in microseconds.
    async ping({label, count, size, timeoutMs}) {
      const entry = entryOf(label);
      const payload = new Uint8Array(Math.max(4, size));
      const view = new DataView(payload.buffer);
      const rtts = [];
      let lost = 0;
      // Sequence numbers far above any burst's, so stale copies are not mistaken for replies.
      const base = 0x80000000;
      for (let i = 0; i < count; i++) {
        const seq = base + i;
        view.setUint32(0, seq);
        const reply = new Promise((resolve) => {
          entry.waiter = {seq, resolve};
          setTimeout(() => resolve(null), timeoutMs);
        });
        const t0 = performance.now();
        entry.ch.send(payload);
        const t1 = await reply;
        if (t1 === null) {
          entry.waiter = null;
          lost++;
        } else {
          rtts.push((t1 - t0) * 1000);
        }
      }
      rtts.sort((a, b) => a - b);
      const mean = rtts.length ? rtts.reduce((a, b) => a + b, 0) / rtts.length : 0;
      return {samples: rtts.length, lost, p50_us: percentile(rtts, 50), p90_us: percentile(rtts, 90),
              p99_us: percentile(rtts, 99), max_us: rtts.length ? rtts[rtts.length - 1] : 0,
              mean_us: mean};
    },
    info() {
      return {isolated: self.crossOriginIsolated === true, userAgent: navigator.userAgent};
    },
    buffered_amount({label}) {
      return entryOf(label).ch.bufferedAmount;
    },
    close() {
      pc.close();
      return pc.connectionState;
    },
  };

  serve(commands);
})();
