// Runs inside the headless Chromium page: the RTCPeerConnection of the Chromium test peer.
// chromium_peer.js calls window.__peer.call(cmd, args); events leave through page_common.js.
(() => {
  const HIGH_WATER = 1 << 20;  // bytes queued in a channel before a burst waits
  const LOW_WATER = 256 << 10;
  let pc = null;
  const own = new Map();
  const announced = new Map();
  // label -> {want, got, wake}: messages counted here instead of being sent to the test one by
  // one, which for bursts would cost far more than receiving them.
  const expected = new Map();
  // label -> {messages, seen}: messages only tallied here by their sequence numbers.
  const tallies = new Map();
  const {emit, serve, waitForRoom, descriptionWhenGathered} = window.__peerKit;

  function toBase64(buffer) {
    const bytes = new Uint8Array(buffer);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }

  function fromBase64(text) {
    const s = atob(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
    return bytes;
  }

  function channelInfo(ch) {
    return {label: ch.label, id: ch.id, protocol: ch.protocol, ordered: ch.ordered,
            maxRetransmits: ch.maxRetransmits};
  }

  function watch(ch, isAnnounced) {
    const label = ch.label;
    ch.binaryType = 'arraybuffer';
    let opened = false;
    const onOpen = () => {
      if (!opened) emit({event: 'open', label, id: ch.id});
      opened = true;
    };
    ch.onopen = onOpen;
    ch.onclose = () => emit({event: 'close', label});
    ch.onerror = (e) => emit({event: 'error', label, text: String(e.error && e.error.message)});
    ch.onmessage = (e) => {
      const tally = expected.get(label);
      if (tally && tally.got < tally.want) {
        tally.last = Date.now();
        if (++tally.got === tally.want) tally.wake();
        return;
      }
      const sequences = tallies.get(label);
      if (sequences) {
        sequences.messages++;
        if (typeof e.data !== 'string' && e.data.byteLength >= 4) {
          sequences.seen.add(new DataView(e.data).getUint32(0));
        }
        return;
      }
      if (typeof e.data === 'string') {
        emit({event: 'message', label, binary: false, data: e.data, announced: isAnnounced});
      } else {
        emit({event: 'message', label, binary: true, data: toBase64(e.data), announced: isAnnounced});
      }
    };
    return onOpen;
  }

  function channel(label) {
    const ch = own.get(label) || announced.get(label);
    if (!ch) throw new Error(`no channel ${label}`);
    return ch;
  }

  function burstPayload(seq, size) {
    const buf = new Uint8Array(Math.max(4, size));
    new DataView(buf.buffer).setUint32(0, seq);
    return buf.subarray(0, size);
  }

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }

  // A message a receiver can prove whole: its id, its length and the CRC-32 of the random
  // bytes after them (big-endian, 12 bytes of header).
  function taggedPayload(id, size) {
    const buf = new Uint8Array(Math.max(12, size));
    crypto.getRandomValues(buf.subarray(12));
    const view = new DataView(buf.buffer);
    view.setUint32(0, id);
    view.setUint32(4, buf.length);
    view.setUint32(8, crc32(buf.subarray(12)));
    return buf;
  }

  const commands = {
    init({iceServers, relayOnly}) {
      pc = new RTCPeerConnection({iceServers, iceTransportPolicy: relayOnly ? 'relay' : 'all'});
      pc.onconnectionstatechange = () => emit({event: 'state', state: pc.connectionState});
      pc.ondatachannel = (e) => {
        const ch = e.channel;
        announced.set(ch.label, ch);
        emit({event: 'announced', ...channelInfo(ch)});
        const onOpen = watch(ch, true);
        if (ch.readyState === 'open') onOpen();
      };
      return pc.connectionState;
    },
    add_channel({label, ordered, maxRetransmits, protocol}) {
      if (own.has(label)) throw new Error(`channel ${label} already added`);
      const options = {ordered, protocol};
      if (maxRetransmits !== null && maxRetransmits !== undefined) options.maxRetransmits = maxRetransmits;
      const ch = pc.createDataChannel(label, options);
      own.set(label, ch);
      watch(ch, false);
      return null;
    },
    async create_offer({timeoutMs}) {
      await pc.setLocalDescription(await pc.createOffer());
      return await descriptionWhenGathered(pc, timeoutMs);
    },
    async set_answer({type, sdp}) {
      await pc.setRemoteDescription({type, sdp});
      return null;
    },
    send({label, binary, data}) {
      channel(label).send(binary ? fromBase64(data) : data);
      return null;
    },
    async send_burst({label, count, size}) {
      const ch = channel(label);
      ch.bufferedAmountLowThreshold = LOW_WATER;
      let sent = 0;
      while (sent < count && ch.readyState === 'open') {
        if (ch.bufferedAmount > HIGH_WATER) {
          await waitForRoom(ch, 60000);
          continue;
        }
        ch.send(burstPayload(sent, size));
        sent++;
      }
      return sent;
    },
    // Message i has sizes[i] bytes (see taggedPayload); `rate` per second, or as fast as the
    // buffer allows with 0. Ends early when the channel closes or after maxMs; returns how many
    // were sent.
    async send_tagged({label, sizes, rate, maxMs}) {
      const ch = channel(label);
      ch.bufferedAmountLowThreshold = LOW_WATER;
      const start = performance.now();
      let sent = 0;
      while (sent < sizes.length && ch.readyState === 'open' && performance.now() - start < maxMs) {
        if (ch.bufferedAmount > HIGH_WATER) {
          await waitForRoom(ch, 60000);
          continue;
        }
        const due = rate > 0 ? Math.floor((performance.now() - start) * rate / 1000) + 1 : sizes.length;
        while (sent < Math.min(due, sizes.length) && ch.bufferedAmount <= HIGH_WATER) {
          ch.send(taggedPayload(sent, sizes[sent]));
          sent++;
        }
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      return sent;
    },
    expect_messages({label, count}) {
      expected.set(label, {want: count, got: 0, wake: () => {}});
      return null;
    },
    // Waits until all have come, for at most timeoutMs, and with stallMs no longer than that
    // without a new one.
    async count_expected({label, timeoutMs, stallMs}) {
      const tally = expected.get(label);
      if (!tally) throw new Error(`no messages expected on ${label}`);
      const started = Date.now();
      while (tally.got < tally.want) {
        const now = Date.now();
        let until = started + timeoutMs;
        if (stallMs) until = Math.min(until, Math.max(tally.last || 0, started) + stallMs);
        if (now >= until) break;
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, until - now);
          tally.wake = () => {
            clearTimeout(timer);
            resolve();
          };
        });
      }
      expected.delete(label);
      return tally.got;
    },
    tally_sequences({label}) {
      tallies.set(label, {messages: 0, seen: new Set()});
      return null;
    },
    // The tally so far: messages, and the distinct sequence numbers as [first, last] runs.
    sequences({label}) {
      const tally = tallies.get(label);
      if (!tally) throw new Error(`no tally on ${label}`);
      const runs = [];
      for (const seq of Array.from(tally.seen).sort((a, b) => a - b)) {
        if (runs.length && seq === runs[runs.length - 1][1] + 1) runs[runs.length - 1][1] = seq;
        else runs.push([seq, seq]);
      }
      return {messages: tally.messages, runs};
    },
    buffered_amount({label}) {
      return channel(label).bufferedAmount;
    },
    close_channel({label}) {
      channel(label).close();
      return null;
    },
    close() {
      pc.close();
      // A local close fires no connectionstatechange: the reply carries the final state.
      return pc.connectionState;
    },
  };

  serve(commands);
})();
