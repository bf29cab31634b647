"""The WebRTC stack with a TURN server (coturn, long-term credentials) and with a pinned host
address and port, through the test driver. Chromium is the remote where a relay-only policy
must hold for sure, aiortc elsewhere."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import (AiortcPeer, ChromiumPeer, TurnServer, decode_description, enter_private_netns,  # noqa: E402
                     free_udp_port)

TEST_ADDRESS = enter_private_netns()

from rtc_driver import Checks, Driver, connect  # noqa: E402


def candidates(encoded_answer):
    _, sdp = decode_description(encoded_answer)
    return [line.split() for line in sdp.splitlines() if line.startswith("a=candidate:")]


def echo_once(peer, driver, label="chat"):
    peer.wait_channel_open(label)
    peer.send(label, b"through")
    assert peer.recv(label, timeout=10) == b"through"


def relay():
    """Both sides use the TURN server and the remote allows relayed paths only."""
    with TurnServer() as turn, ChromiumPeer(ice_servers=[turn.ice_server()], relay_only=True) as peer:
        driver = Driver("--ice-server", turn.url, "--user", turn.user, "--pass", turn.password)
        try:
            connect(peer, driver, [("chat", {})])
            types = [c[7] for c in candidates(driver._answer)]
            assert "relay" in types, types
            echo_once(peer, driver)
            assert turn.password not in driver.proc.stderr_text()
            driver.close_cleanly()
        finally:
            driver.close()


def wrong_credentials():
    """Our TURN credentials are refused and the remote is relay-only, while our only host
    candidate (loopback) cannot reach its relay: the connection ends in failed instead of waiting
    for ever."""
    with TurnServer() as turn, ChromiumPeer(ice_servers=[turn.ice_server()], relay_only=True) as peer:
        driver = Driver("--ice-server", turn.url, "--user", turn.user, "--pass", "wrong-secret",
                        "--pin", f"127.0.0.1:{free_udp_port('127.0.0.1')}")
        try:
            for label, options in [("chat", {})]:
                peer.add_channel(label, **options)
            driver.answer(peer.create_offer(timeout=60), timeout=60)
            types = [c[7] for c in candidates(driver._answer)]
            assert "relay" not in types, types
            peer.set_answer(driver._answer)
            driver.wait_state("failed", timeout=90)
            assert "connected" not in driver.states(), driver.states()
            assert "wrong-secret" not in driver.proc.stderr_text()
            driver.close_cleanly()
        finally:
            driver.close()


def pinned(address):
    """Every host candidate is gathered on the pinned port (on every address for the any-address)."""
    port = free_udp_port(TEST_ADDRESS)
    with AiortcPeer() as peer:
        driver = Driver("--pin", f"{address}:{port}")
        try:
            connect(peer, driver, [("chat", {})])
            hosts = [c for c in candidates(driver._answer) if c[7] == "host"]
            assert hosts and all(c[5] == str(port) for c in hosts), hosts
            if address != "0.0.0.0":
                assert all(c[4] == address for c in hosts), hosts
            echo_once(peer, driver)
            driver.close_cleanly()
        finally:
            driver.close()


checks = Checks()
checks.run("relay through TURN", relay)
checks.run("wrong TURN credentials", wrong_credentials)
checks.run("pinned address and port", lambda: pinned(TEST_ADDRESS))
checks.run("pinned port on every address", lambda: pinned("0.0.0.0"))
checks.exit()
