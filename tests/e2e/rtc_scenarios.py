"""Interop scenarios of the WebRTC stack against one kind of remote peer, through the test driver.
Each takes a factory of fresh remote peers (a context manager) and runs on its own connection."""

import contextlib
import os
import time

from rtc_driver import Driver, connect

SIZES = (0, 1, 1200, 2040, 65536)


@contextlib.contextmanager
def connected(peer_factory, channels, wait_open=True):
    """A fresh remote peer with `channels` (label, options) and a driver, connected to each other;
    unless told otherwise, every channel is open on both sides first. Yields (peer, driver) and
    closes the driver on the way out."""
    with peer_factory() as peer:
        driver = Driver()
        try:
            connect(peer, driver, channels)
            if wait_open:
                for label, _ in channels:
                    peer.wait_channel_open(label)
                    driver.wait_event("open", label=label)
            yield peer, driver
        finally:
            driver.close()


def exchange(peer_factory, check_offer=None):
    """Connects with two remote channels (reliable ordered with a protocol; unordered with
    maxRetransmits 0), checks what each side announces, and echoes messages of every size, binary
    and text, on both."""
    channels = [("chat", {"protocol": "p1"}), ("lossy", {"ordered": False, "max_retransmits": 0})]
    with connected(peer_factory, channels, wait_open=False) as (peer, driver):
        if check_offer:
            check_offer(peer.offer_sdp, driver)
        chat = driver.wait_event("channel", label="chat")
        lossy = driver.wait_event("channel", label="lossy")
        assert chat["protocol"] == "p1" and chat["ordered"] is True, chat
        assert lossy["protocol"] == "" and lossy["ordered"] is False, lossy
        # We are the DTLS client, so the remote's channels carry odd stream ids.
        assert chat["id"] % 2 == 1 and lossy["id"] % 2 == 1 and chat["id"] != lossy["id"]
        driver.wait_event("open", label="chat")
        driver.wait_event("open", label="lossy")

        ours = peer.wait_announced("data")
        assert ours["ordered"] is False and ours["protocol"] == "raw", ours
        assert ours["maxRetransmits"] is None, ours
        peer.wait_channel_open("data")

        for label in ("chat", "lossy"):
            peer.wait_channel_open(label)
            for size in SIZES:
                payload = os.urandom(size)
                peer.send(label, payload)
                echoed = peer.recv(label, timeout=10)
                assert echoed == payload, f"{label}: {size}-byte echo differs ({len(echoed)} bytes)"
            peer.send(label, "héllo text")
            echoed = peer.recv(label, timeout=10)
            # The driver echoes everything as binary.
            assert echoed == "héllo text".encode(), echoed
            # The driver reports a message before echoing it, but its report travels on
            # another pipe than the echo: wait for it.
            events = driver.wait_messages(label, len(SIZES) + 1, timeout=5)
            assert [e["size"] for e in events] == list(SIZES) + [len("héllo text".encode())], events
            assert [e["text"] for e in events] == [False] * len(SIZES) + [True], events
        driver.close_cleanly()


def remote_closes_channel(peer_factory):
    """The remote closes one of two channels: our close callback fires for it alone, the remote
    sees its channel closed (we reset our side in turn), and the other channel still works. Then
    we close our own channel."""
    with connected(peer_factory, [("one", {}), ("two", {})]) as (peer, driver):
        peer.close_channel("one")
        driver.wait_event("close", label="one", timeout=10)
        peer.wait_channel_closed("one", timeout=10)
        peer.send("two", b"still here")
        assert peer.recv("two") == b"still here"
        assert not [e for _, e in driver.events if e.get("event") == "close" and e["label"] != "one"]
        assert driver.states()[-1] == "connected", driver.states()
        # Closing our own channel reaches the remote, and ours reports it closed too.
        peer.wait_channel_open("data")
        driver.proc.write_line("close-data")
        peer.wait_channel_closed("data", timeout=10)
        driver.wait_event("close", label="data", timeout=10)
        peer.send("two", b"and still")
        assert peer.recv("two") == b"and still"
        driver.close_cleanly()


def remote_closes_connection(peer_factory, limit=2.0):
    """The remote closes its peer connection: we report disconnected within `limit` seconds and
    close every channel. Returns the measured delay."""
    with connected(peer_factory, [("chat", {})]) as (peer, driver):
        started = time.monotonic()
        peer.close()
        when = driver.wait_state("disconnected", timeout=30)
        delay = when - started
        print(f"     remote close -> disconnected after {delay * 1000:.0f} ms", flush=True)
        assert delay <= limit, f"disconnected only after {delay:.2f}s"
        driver.wait_event("close", label="chat", timeout=5)
        driver.close_cleanly()
        return delay


def remote_vanishes(peer_factory):
    """The remote process is killed: we report disconnected (silence), then failed (consent
    freshness). Returns both delays."""
    with connected(peer_factory, [("chat", {})]) as (peer, driver):
        started = time.monotonic()
        peer.kill()
        disconnected = driver.wait_state("disconnected", timeout=60) - started
        failed = driver.wait_state("failed", timeout=90) - started
        print(f"     remote killed -> disconnected after {disconnected:.1f} s, failed after "
              f"{failed:.1f} s", flush=True)
        assert driver.states()[-2:] == ["disconnected", "failed"], driver.states()
        driver.close_cleanly()
        return disconnected, failed


def consent_replies_lost(peer_factory, seconds=16):
    """The remote stops answering STUN while its traffic still arrives authenticated: we keep
    sending and stay connected well past ten seconds without a STUN reply."""
    with connected(peer_factory, [("chat", {})]) as (peer, driver):
        peer.ignore_ice_requests()
        for n in range(seconds):
            message = f"still here {n}".encode()
            peer.send("chat", message)
            assert peer.recv("chat", timeout=10) == message
            time.sleep(1)
        assert driver.states()[-1] == "connected", driver.states()
        driver.close_cleanly()


def back_pressure(peer_factory, count=5000, size=1200):
    """Our sender floods a slow remote on a reliable ordered channel: send() waits for room
    instead of buffering without bound, and every message arrives, in order and intact."""
    with connected(peer_factory, [("bulk", {})]) as (peer, driver):
        driver.proc.write_line(f"flood bulk {count} {size}")
        for sequence in range(count):
            try:
                message = peer.recv("bulk", timeout=60)
            except TimeoutError as error:
                with open("/proc/net/udp") as sockets:
                    udp = sockets.read()
                # A sender that gave up shows here as messages that stop coming: name its result.
                done = [e for _, e in driver.events if e.get("event") == "flood_done"]
                raise AssertionError(f"message {sequence}: {error}; driver states {driver.states()}; "
                                     f"flood {done or 'still sending'}\n"
                                     f"{driver.proc.stderr_text()[-3000:]}\nUDP sockets:\n{udp}\n"
                                     f"threads of the driver:\n{driver.thread_dump()}") from error
            assert len(message) == size and int.from_bytes(message[:4], "big") == sequence, \
                f"message {sequence}: {len(message)} bytes, number {int.from_bytes(message[:4], 'big')}"
        done = driver.wait_event("flood_done", timeout=30)
        assert done["sent"] == count and done["error"] == "", done
        print(f"     {count} x {size} bytes in {done['seconds']:.1f} s, longest send() "
              f"{done['longest_wait_ms']:.0f} ms", flush=True)
        driver.close_cleanly()


def sender_released_when_remote_vanishes(peer_factory):
    """A sender waiting for room is not stuck when the remote vanishes: send() fails once the
    association is given up."""
    with connected(peer_factory, [("bulk", {})]) as (peer, driver):
        driver.proc.write_line("flood bulk 100000000 1200")
        time.sleep(1.0)
        started = time.monotonic()
        peer.kill()
        when, done = driver.wait(lambda e: e.get("event") == "flood_done", timeout=60,
                                 what="the flood to end")
        assert done["error"] and done["sent"] < 100000000, done
        print(f"     blocked sender released {when - started:.1f} s after the remote vanished "
              f"({done['error']})", flush=True)
        driver.close_cleanly()


def idle_connection_stays_up(peer_factory, idle_s=12):
    """No application data for longer than the silence limit: SCTP heartbeats keep the remote
    audible, so the connection stays connected and still carries messages."""
    with connected(peer_factory, [("chat", {})]) as (peer, driver):
        time.sleep(idle_s)
        assert driver.states()[-1] == "connected", driver.states()
        assert peer.state == "connected", peer.state
        peer.send("chat", b"after a quiet spell")
        assert peer.recv("chat", timeout=10) == b"after a quiet spell"
        driver.close_cleanly()
