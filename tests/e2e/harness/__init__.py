"""End-to-end test harness: private network namespace, remote WebRTC peers, TURN, UDP services,
processes under test and configuration files. See README.md beside this file."""

from .config import ice_server, toml_text, write_config
from .netns import TEST_ADDRESS, enter_private_netns
from .paths import corvane_binary, peers_dir, source_dir
from .peers import (AiortcPeer, ChromiumPeer, PeerError, decode_description,
                    encode_description)
from .proc import ManagedProcess, kill_tree, start_corvane
from .turn import TurnServer
from .udp import UdpEcho, UdpService, free_udp_port


def console_handshake(peer, answerer, timeout=60):
    """Offer from `peer` as one stdin line of `answerer` (a ManagedProcess), its first stdout line
    back as the answer. Returns the answer line."""
    answerer.write_line(peer.create_offer(timeout=timeout))
    answer = answerer.read_line(timeout=timeout)
    peer.set_answer(answer, timeout=timeout)
    return answer


def reference_answerer(*extra_args):
    """The aiortc reference answerer (tests/peers/aiortc_answerer.py) as a ManagedProcess."""
    import os
    return ManagedProcess(["/usr/bin/python3", os.path.join(peers_dir(), "aiortc_answerer.py"),
                           *extra_args], name="answerer")
