"""Random packet loss on the way into chosen UDP ports, inside the test's private namespace.

The kernel here has no netem, so an nftables rule drops a share of the packets at the input hook:
everything on the namespace's addresses travels over loopback, and matching the receiver's
ports makes the loss one-way.
"""

import re
import shutil
import subprocess

_TABLE = "corvane_e2e_loss"
# On a busy machine one nft run has been seen to take over 10 s.
_NFT_TIMEOUT_S = 60


def _nft(script):
    nft = shutil.which("nft") or "/usr/sbin/nft"
    done = subprocess.run([nft, "-f", "-"], input=script, text=True, capture_output=True,
                          timeout=_NFT_TIMEOUT_S)
    if done.returncode != 0:
        raise RuntimeError(f"nft failed: {done.stderr.strip()} (install nftables)")


def candidate_ports(sdp):
    """The UDP ports of every candidate in a session description."""
    return sorted({int(m.group(1)) for m in re.finditer(r"^a=candidate:\S+ \d+ udp \d+ \S+ (\d+) ",
                                                        sdp, re.MULTILINE | re.IGNORECASE)})


class InboundLoss:
    """Drops `per_mille` of every thousand UDP packets sent to `ports`, until the block ends or
    stop() is called; 1000 drops them all, an outage. With `seconds`, the loss ends that long after
    it began, however late stop() comes. `dropped()` says how many it dropped so far."""

    def __init__(self, ports, per_mille, seconds=None):
        if not ports:
            raise ValueError("no ports to make lossy")
        if not 0 <= per_mille <= 1000:
            raise ValueError(f"{per_mille} per mille")
        if seconds is not None and seconds <= 0:
            raise ValueError(f"a loss of {seconds} s")
        self.ports = list(ports)
        self.per_mille = per_mille
        self.seconds = seconds
        self._dropped = 0
        self._active = False

    def start(self):
        # A timed loss is ended by the kernel, as the ports' set entries expire: on a busy machine
        # starting nft to end it can take seconds, and an outage must not outlast its length.
        timeout = "" if self.seconds is None else f" timeout {round(self.seconds * 1000)}ms"
        ports = ", ".join(f"{port}{timeout}" for port in self.ports)
        # nftables compares a random number mod 1000 only with 0..999: all of them needs no draw.
        share = "" if self.per_mille == 1000 else f"numgen random mod 1000 < {self.per_mille} "
        _nft(f"table inet {_TABLE} {{\n"
             f"  set ports {{\n"
             f"    type inet_service;{' flags timeout;' if timeout else ''}\n"
             f"    elements = {{ {ports} }}\n"
             f"  }}\n"
             f"  chain input {{\n"
             f"    type filter hook input priority 0; policy accept;\n"
             f"    udp dport @ports {share}counter drop\n"
             f"  }}\n"
             f"}}\n")
        self._active = True
        return self

    def dropped(self):
        if not self._active:
            return self._dropped
        nft = shutil.which("nft") or "/usr/sbin/nft"
        text = subprocess.run([nft, "list", "table", "inet", _TABLE], capture_output=True, text=True,
                              timeout=_NFT_TIMEOUT_S, check=True).stdout
        self._dropped = int(re.search(r"counter packets (\d+)", text).group(1))
        return self._dropped

    def stop(self):
        if self._active:
            self.dropped()
            _nft(f"delete table inet {_TABLE}\n")
            self._active = False

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
