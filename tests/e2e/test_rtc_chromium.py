"""The WebRTC stack against headless Chromium (default settings: mDNS host candidates, so the
path rests on peer-reflexive candidates) through the test driver."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import ChromiumPeer, enter_private_netns  # noqa: E402

enter_private_netns()

import rtc_scenarios as scenarios  # noqa: E402
from rtc_driver import Checks  # noqa: E402


def only_mdns_candidates(offer_sdp, driver):
    """Chromium hides its host addresses: the path must have come from peer-reflexive candidates."""
    candidates = [line for line in offer_sdp.splitlines() if line.startswith("a=candidate:")]
    assert candidates and all(".local " in c for c in candidates), candidates
    driver.proc.wait_stderr(r"skipping remote ICE candidate with address \S+\.local", timeout=5)


# In the order that spreads the long waits over the shards ctest runs side by side.
checks = Checks()
checks.run("remote vanishes", lambda: scenarios.remote_vanishes(ChromiumPeer))
checks.run("idle connection stays up", lambda: scenarios.idle_connection_stays_up(ChromiumPeer))
checks.run("exchange", lambda: scenarios.exchange(ChromiumPeer, only_mdns_candidates))
checks.run("remote closes a channel", lambda: scenarios.remote_closes_channel(ChromiumPeer))
checks.run("remote closes the connection", lambda: scenarios.remote_closes_connection(ChromiumPeer))
checks.exit()
