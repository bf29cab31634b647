// Runs first in the page of every Chromium peer: window.__peerEmit(event) queues an event for
// the node side, which receives them in batches through the exposed window.__peerEvents.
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

  window.__peerEmit = (ev) => {
    pending.push(ev);
    if (!flushing) {
      flushing = true;
      setTimeout(flush, 0);
    }
  };
})();
