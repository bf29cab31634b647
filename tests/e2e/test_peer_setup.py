"""Peer-connection set-up and the socket-kind dispatch, driven through the real binary."""

from harness import enter_private_netns

ADDRESS = enter_private_netns()

import socket
import unittest

from harness import (AiortcPeer, UdpService, console_handshake, decode_description,
                     encode_description, start_corvane, write_config)

FATAL_STATUS = 101


def base_keys(**extra):
    keys = dict(Type="UDP", WebRTCMode="Accept", Address=ADDRESS, Port="9", ICEServers=[])
    keys.update(extra)
    return keys


def host_candidate_ports(sdp):
    ports = []
    for line in sdp.splitlines():
        if line.startswith("a=candidate:") and " typ host" in line:
            ports.append(int(line.split()[5]))
    return ports


class SetUpFailures(unittest.TestCase):
    """Each of these ends the process before anything is published on standard output."""

    def run_with_offer(self, offer, **keys):
        with start_corvane(write_config(**base_keys(**keys))) as tool:
            tool.write_line(offer)
            status = tool.wait(30)
            return status, tool.stdout_bytes(), tool.stderr_text()

    @classmethod
    def setUpClass(cls):
        with AiortcPeer() as peer:
            peer.add_channel("udp")
            cls.offer = peer.create_offer()

    def test_failures_and_their_messages(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
            taken.bind((ADDRESS, 0))
            taken_port = taken.getsockname()[1]
            cases = [
                ("stun user without credential",
                 dict(ICEServers=[{"URLs": ["stun:10.213.0.1:3478"], "Username": "u"}]),
                 "Empty credentials are not allowed."),
                ("unparsable ICE URL",
                 dict(ICEServers=[{"URLs": ["nonsense://x"]}]),
                 "Failed creating a WebRTC Data Channel.: "),
                ("turn server without credentials",
                 dict(ICEServers=[{"URLs": [f"turn:{ADDRESS}:3478"]}]),
                 "Failed creating a WebRTC Data Channel.: "),
                ("listen port already bound",
                 dict(ICEListenAddressPort=f"{ADDRESS}:{taken_port}"),
                 "Address already in use"),
                ("listen address without a port",
                 dict(ICEListenAddressPort=ADDRESS),
                 ""),
            ]
            for name, keys, message in cases:
                with self.subTest(name):
                    status, stdout, stderr = self.run_with_offer(self.offer, **keys)
                    self.assertEqual(status, FATAL_STATUS, stderr)
                    self.assertEqual(stdout, b"", "nothing may be published")
                    self.assertIn(message, stderr)

    def test_an_offer_without_a_data_channel_is_refused(self):
        _, sdp = decode_description(self.offer)
        media_only = sdp.replace("m=application", "m=audio").replace("webrtc-datachannel", "0")
        status, stdout, stderr = self.run_with_offer(encode_description("offer", media_only))
        self.assertEqual(status, FATAL_STATUS)
        self.assertEqual(stdout, b"")
        self.assertIn("Failed creating a WebRTC Data Channel.: ", stderr)


class SocketKindDispatch(unittest.TestCase):
    """A refused socket kind is found only after the answer went out; the exit code is 0."""

    def test_refused_kinds(self):
        cases = [("TCP", "Feature available but not enabled: TCP."),
                 ("UDS", "Feature available but not enabled: UDS."),
                 ("udp", "Unsupported type: udp")]
        for kind, line in cases:
            with self.subTest(kind), AiortcPeer() as peer:
                peer.add_channel("udp")
                with start_corvane(write_config(**base_keys(Type=kind, Port=None))) as tool:
                    console_handshake(peer, tool)
                    self.assertEqual(tool.read_line(30), line)
                    self.assertEqual(tool.wait(30), 0)

    def test_missing_address_stops_after_the_answer(self):
        with AiortcPeer() as peer:
            peer.add_channel("udp")
            with start_corvane(write_config(**base_keys(Type="TCP", Address=None))) as tool:
                console_handshake(peer, tool)
                self.assertEqual(tool.wait(30), FATAL_STATUS)
                self.assertIn("Binding address not specified", tool.stderr_text())


class PinnedIcePort(unittest.TestCase):
    def test_every_host_candidate_uses_the_pinned_port_and_the_peer_connects(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind((ADDRESS, 0))
            port = probe.getsockname()[1]
        for listen in (f"{ADDRESS}:{port}", f"0.0.0.0:{port}"):
            with self.subTest(listen), UdpService(ADDRESS) as service, AiortcPeer() as peer:
                peer.add_channel("udp", ordered=False)
                config = write_config(**base_keys(Port=str(service.port), ICEListenAddressPort=listen))
                with start_corvane(config) as tool:
                    console_handshake(peer, tool)
                    ports = host_candidate_ports(peer.answer_sdp)
                    self.assertTrue(ports)
                    self.assertEqual(set(ports), {port})
                    peer.wait_state("connected", 30)
                    peer.wait_channel_open("udp", 30)
                    peer.send("udp", b"pinned")
                    self.assertEqual(service.recv(10), b"pinned")
                    log = tool.stderr_text()
                    self.assertIn("Peer Connection State has changed: connecting", log)
                    self.assertIn("Peer Connection State has changed: connected", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
