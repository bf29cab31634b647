"""Loopback demo: a UDP echo service, a remote WebRTC peer and corvane between them.

Everything runs in a private network namespace (root or unprivileged user namespaces needed);
nothing leaves the machine.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import enter_private_netns  # noqa: E402

ADDRESS = enter_private_netns()

from harness import AiortcPeer, UdpEcho, console_handshake, start_corvane, write_config  # noqa: E402


def demo_config(example_path, address, port):
    """The example configuration, pointed at the demo's echo service."""
    text = open(example_path, encoding="utf-8").read()
    text = re.sub(r'(?m)^Address = ".*"$', f'Address = "{address}"', text)
    text = re.sub(r'(?m)^Port = ".*"$', f'Port = "{port}"', text)
    return write_config(text=text)


def main():
    binary = sys.argv[1]
    os.environ["CORVANE_BINARY"] = os.path.abspath(binary)
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "corvane.toml")
    messages = [b"hello over WebRTC", b"", b"x" * 1200, bytes(range(256)) * 7 + b"end"]

    with UdpEcho(ADDRESS) as echo, AiortcPeer() as peer:
        print(f"UDP echo service on {ADDRESS}:{echo.port}")
        with start_corvane(demo_config(example, ADDRESS, echo.port), log="info") as tool:
            peer.add_channel("udp", ordered=False)
            print("remote peer (aiortc) offers a data channel 'udp'; corvane answers on the console")
            console_handshake(peer, tool)
            peer.wait_state("connected", 30)
            peer.wait_channel_open("udp", 30)
            print("connected; sending datagrams: peer -> corvane -> UDP echo -> corvane -> peer")
            ok = True
            for message in messages:
                peer.send("udp", message)
                # corvane sends every datagram from the UDP service twice on the channel.
                copies = [peer.recv("udp", 10), peer.recv("udp", 10)]
                good = all(copy == message for copy in copies)
                ok &= good
                print(f"  {len(message):5d} bytes sent, came back twice {'intact' if good else 'CORRUPTED'}")
            peer.close()
            status = tool.wait(15)
            print("remote peer closed its connection; corvane exited with", status)
            print("\ncorvane's log (from the loaded configuration on):")
            lines = tool.stderr_lines()
            start = next((i for i, line in enumerate(lines) if "Configuration: type:" in line), 0)
            for line in lines[start:]:
                print("  " + line)
    return 0 if ok and status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
