"""Debian's coturn as the TURN server of a test, on the namespace's own address."""

import os
import shutil
import socket
import struct
import tempfile
import time

from .netns import TEST_ADDRESS
from .proc import ManagedProcess
from .udp import free_udp_port

_STUN_MAGIC = 0x2112A442


def _stun_answers(address, port, timeout=0.3):
    """True when a STUN binding request to address:port gets a response."""
    txid = os.urandom(12)
    request = struct.pack("!HHI", 0x0001, 0, _STUN_MAGIC) + txid
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        try:
            s.sendto(request, (address, port))
            data = s.recv(2048)
        except OSError:
            return False
    return len(data) >= 20 and data[8:20] == txid


class TurnServer:
    """coturn with long-term credentials on `address`, UDP only, relay ports bounded.

    `url` is "turn:IP:PORT?transport=udp". Stops (and its temp dir goes) on close/context exit.
    """

    def __init__(self, user="corvane", password="turn-secret", address=TEST_ADDRESS, port=None,
                 min_port=50000, max_port=50199, realm="corvane.test", timeout=15):
        self.user, self.password, self.address = user, password, address
        self.port = port or free_udp_port(address)
        self._dir = tempfile.mkdtemp(prefix="corvane-turn-")
        self.log_path = os.path.join(self._dir, "turn.log")
        turnserver = shutil.which("turnserver") or "/usr/bin/turnserver"
        argv = [
            turnserver, "-n",                       # no configuration file
            "--listening-ip", address, "--listening-port", str(self.port),
            "--relay-ip", address, "--min-port", str(min_port), "--max-port", str(max_port),
            "--lt-cred-mech", "--realm", realm, "--user", f"{user}:{password}",
            "--fingerprint", "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780",
            "--no-multicast-peers", "--no-software-attribute",
            "--userdb", os.path.join(self._dir, "turndb"),
            "--pidfile", os.path.join(self._dir, "turn.pid"),
            "--log-file", self.log_path, "--simple-log", "--no-stdout-log",
        ]
        self.process = ManagedProcess(argv, name="turnserver")
        deadline = time.monotonic() + timeout
        try:
            while not _stun_answers(address, self.port):
                if self.process.returncode is not None:
                    raise RuntimeError(f"turnserver exited with {self.process.returncode}:\n"
                                       f"{self.process.stderr_text()}\n{self.log_text()}")
                if time.monotonic() > deadline:
                    raise TimeoutError(f"turnserver did not answer within {timeout}s:\n{self.log_text()}")
                time.sleep(0.1)
        except BaseException:
            self.close()
            raise

    @property
    def url(self):
        return f"turn:{self.address}:{self.port}?transport=udp"

    def ice_server(self):
        """The entry for AiortcPeer/ChromiumPeer(ice_servers=[...])."""
        return {"urls": [self.url], "username": self.user, "credential": self.password}

    def config_entry(self):
        """The entry for the tool's ICEServers list (table form)."""
        return {"URLs": [self.url], "Username": self.user, "Credential": self.password}

    def log_text(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        self.process.kill()
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
