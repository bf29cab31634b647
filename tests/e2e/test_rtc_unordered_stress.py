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


def one_run(run):
    with ChromiumPeer() as peer:
        driver = Driver()
        try:
            connect(peer, driver, [("reliable", {"ordered": False}),
                                   ("lossy", {"ordered": False, "max_retransmits": 0})])
            peer.wait_channel_open("reliable")
            peer.wait_channel_open("lossy")
            driver.wait_event("open", label="lossy")

            # Bursts of fragmented (2040), single-chunk (1000) and large (64 KiB, delivered to us
            # in parts) messages on the lossy channel.
            assert peer.send_burst("lossy", 3000, 2040) == 3000
            assert peer.send_burst("lossy", 3000, 1000) == 3000
            assert peer.send_burst("lossy", 200, 65536) == 200
            # Then the reliable unordered channel: nothing may go missing either way.
            expected = 0
            for count, size in ((3000, 1200), (1000, 2040)):
                assert peer.send_burst("reliable", count, size) == count
                expected += count
            echoed = peer.recv_count("reliable", expected, timeout=180)
            received = len(driver.messages("reliable"))
            lossy = len(driver.messages("lossy"))
            print(f"     run {run}: reliable {received}/{expected} in, {echoed} echoed; "
                  f"lossy {lossy}/6200 in", flush=True)
            assert received == expected, f"the stack delivered {received} of {expected}"
            assert echoed == expected, f"{echoed} of {expected} echoes came back"
            # Still alive after it all.
            peer.send("reliable", b"probe")
            deadline = time.monotonic() + 10
            while peer.recv("reliable", timeout=10) != b"probe":
                assert time.monotonic() < deadline
            driver.close_cleanly()
        finally:
            driver.close()


checks = Checks()
for run in range(RUNS):
    checks.run(f"burst run {run}", lambda: one_run(run))
checks.exit()
