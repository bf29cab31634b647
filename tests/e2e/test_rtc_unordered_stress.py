"""Unordered channels under Chromium bursts, over many connections: every message of a reliable
unordered channel must arrive and be echoed, and the association must keep delivering after
bursts on an unreliable one (maxRetransmits 0), whose lost pieces the sender abandons.
A receiver that stops delivering shows up here as missing messages."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import ChromiumPeer, enter_private_netns  # noqa: E402

enter_private_netns()

from rtc_driver import Checks, Driver, connect  # noqa: E402

RUNS = int(os.environ.get("CORVANE_STRESS_RUNS", "8"))
# A loaded machine makes the runs crawl, never stop: waits end on this long without progress.
STALL = 60


LOSSY = ((3000, 2040), (3000, 1000), (200, 65536))
RELIABLE = ((3000, 1200), (1000, 2040))


def sizes_of(bursts):
    return {str(size): count for count, size in bursts}


def assert_intact(label, tally):
    """Every message one of the burst payloads, none twice."""
    assert tally["malformed"] == 0, f"{label}: {tally['malformed']} malformed, first {tally['first_malformed']}"
    assert tally["duplicates"] == 0, f"{label}: {tally['duplicates']} repeated, first {tally['first_duplicate']}"


def one_run(run):
    with ChromiumPeer() as peer:
        driver = Driver(summary=True)
        try:
            connect(peer, driver, [("reliable", {"ordered": False}),
                                   ("lossy", {"ordered": False, "max_retransmits": 0})])
            peer.wait_channel_open("reliable")
            peer.wait_channel_open("lossy")
            driver.wait_event("open", label="lossy")
            # The driver echoes everything: the page only counts what comes back.
            expected = sum(count for count, _ in RELIABLE)
            lossy_sent = sum(count for count, _ in LOSSY)
            peer.expect_messages("reliable", expected)
            peer.expect_messages("lossy", lossy_sent)

            # Bursts of fragmented (2040), single-chunk (1000) and large (64 KiB, delivered to us
            # in parts) messages on the lossy channel.
            phases = []
            for label, bursts in (("lossy", LOSSY), ("reliable", RELIABLE)):
                for count, size in bursts:
                    started = time.monotonic()
                    assert peer.send_burst(label, count, size) == count
                    phases.append(f"{count}x{size} {time.monotonic() - started:.1f}s")
            # Then the reliable unordered channel: nothing may go missing either way.
            started = time.monotonic()
            echoed = peer.recv_count("reliable", expected, timeout=900, stall=STALL)
            phases.append(f"echoes {time.monotonic() - started:.1f}s")
            tallies = driver.summary()
            reliable, lossy = tallies["reliable"], tallies["lossy"]
            lossy_echoed = peer.recv_count("lossy", lossy_sent, timeout=0)
            print(f"     run {run}: reliable {reliable['messages']}/{expected} in, {echoed} echoed; "
                  f"lossy {lossy['messages']}/{lossy_sent} in, {lossy_echoed} echoed "
                  f"({', '.join(phases)})", flush=True)
            assert reliable["messages"] == expected, f"the stack delivered {reliable['messages']} of {expected}"
            assert reliable["sizes"] == sizes_of(RELIABLE), reliable["sizes"]
            assert_intact("reliable", reliable)
            send_errors = [e for _, e in driver.events if e.get("event") == "send_error"]
            if echoed != expected:
                print(f"     threads of the driver:\n{driver.thread_dump()}", flush=True)
            assert echoed == expected, (
                f"{echoed} of {expected} echoes came back; {reliable['echoed']} handed to the stack, the last "
                f"message came {reliable.get('last_message_ms_ago')} ms before; states {driver.states()}; "
                f"{len(send_errors)} sends failed, first {send_errors[:3]}\n{driver.proc.stderr_text()[-3000:]}")
            # The lossy channel may lose messages, but never deliver a part of one.
            assert set(lossy["sizes"]) <= set(sizes_of(LOSSY)), lossy["sizes"]
            assert lossy["messages"] <= lossy_sent, lossy
            assert_intact("lossy", lossy)
            # Still alive after it all.
            peer.send("reliable", b"probe")
            deadline = time.monotonic() + 10
            while peer.recv("reliable", timeout=10) != b"probe":
                assert time.monotonic() < deadline
            driver.close_cleanly()
        finally:
            driver.close()


def slow_receiver(count=5000, size=1200, delay_us=3000):
    """Our application's callback holds the stack's worker for a while on every message, so the
    path stays saturated for well over ten seconds and datagrams, STUN among them, are dropped
    on the way in: consent to send must not run out, and every message must arrive and come
    back. A path that goes silent shows up as a burst that stops draining."""
    with ChromiumPeer() as peer:
        driver = Driver(summary=True)
        try:
            connect(peer, driver, [("reliable", {"ordered": False})])
            peer.wait_channel_open("reliable")
            driver.wait_event("open", label="reliable")
            peer.expect_messages("reliable", count)
            driver.proc.write_line(f"slow reliable {delay_us}")
            started = time.monotonic()
            assert peer.send_burst("reliable", count, size) == count
            echoed = peer.recv_count("reliable", count, timeout=900, stall=STALL)
            reliable = driver.summary()["reliable"]
            print(f"     slow receiver: {reliable['messages']}/{count} in, {echoed} echoed in "
                  f"{time.monotonic() - started:.1f}s", flush=True)
            assert reliable["messages"] == count and reliable["sizes"] == {str(size): count}, reliable
            assert_intact("reliable", reliable)
            assert echoed == count, f"{echoed} of {count} echoes came back"
            assert driver.states()[-1] == "connected", driver.states()
            driver.close_cleanly()
        finally:
            driver.close()


checks = Checks()
for run in range(RUNS):
    checks.run(f"burst run {run}", lambda: one_run(run))
checks.run("slow receiver", slow_receiver)
checks.exit()
