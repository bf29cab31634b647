// Runs first in the page of every Chromium peer and gives the page scripts what they share:
// window.__peerKit.emit(event) queues an event for the node side, which receives them in
// batches through the exposed window.__peerEvents; serve(commands) answers the node side's
// calls; waitForRoom and descriptionWhenGathered wait on channel and ICE events.
(() => {
  const pending = [];
  let flushing = false;

  async function flush() {
    // One batch in flight at a time keeps the events in order.
    while (pending.length) {
      const batch = pending.splice(0, 500);
      try {
        await window.__peerEvents(batch);
      } catch (e) {
        // The node side is going away; nothing left to report to.
      }
    }
    flushing = false;
  }

  function emit(ev) {
    pending.push(ev);
    if (!flushing) {
      flushing = true;
      setTimeout(flush, 0);
    }
  }

  // Resolves once the channel's buffered amount falls below its low-water mark, or it closes.
  function waitForRoom(ch, timeoutMs) {
    return new Promise((resolve, reject) => {
      const done = (err) => {
        clearTimeout(timer);
        ch.removeEventListener('bufferedamountlow', onLow);
        ch.removeEventListener('close', onClose);
        err ? reject(err) : resolve();
      };
      const onLow = () => done();
      const onClose = () => done();
      const timer = setTimeout(() => done(new Error('channel buffer did not drain')), timeoutMs);
      ch.addEventListener('bufferedamountlow', onLow);
      ch.addEventListener('close', onClose);
    });
  }

  // Non-trickle: the local description once it holds every candidate.
  async function descriptionWhenGathered(pc, timeoutMs) {
    await new Promise((resolve, reject) => {
      if (pc.iceGatheringState === 'complete') return resolve();
      const timer = setTimeout(() => reject(new Error('ICE gathering did not complete')), timeoutMs);
      pc.addEventListener('icegatheringstatechange', () => {
        if (pc.iceGatheringState === 'complete') {
          clearTimeout(timer);
          resolve();
        }
      });
    });
    return {type: pc.localDescription.type, sdp: pc.localDescription.sdp};
  }

  // The node side calls window.__peer.call(cmd, args): one of the page's commands.
  function serve(commands) {
    window.__peer = {
      async call(cmd, args) {
        const f = commands[cmd];
        if (!f) throw new Error(`unknown command ${cmd}`);
        return await f(args);
      },
    };
  }

  window.__peerKit = {emit, serve, waitForRoom, descriptionWhenGathered};
})();
