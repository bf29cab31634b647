"""A private network namespace for one end-to-end test process.

Peers on plain loopback misbehave: aiortc skips 127.0.0.1 for host candidates and Chromium gathers
nothing on a machine without a default route. Each test therefore re-executes itself under
`unshare --net` and builds a tiny network of its own: `lo` up, a veth pair whose one end carries a
private test address, and a default route over it. Nothing can leave the namespace, and it vanishes
with the last process inside it.
"""

import atexit
import os
import shutil
import signal
import subprocess
import sys
import time

# The namespace's own address: the only non-loopback address tests may ever target.
TEST_ADDRESS = "10.213.0.1"
TEST_PREFIX = 24
GATEWAY_ADDRESS = "10.213.0.2"  # the other veth end carries no address; the route only needs a next hop
_MARKER = "CORVANE_E2E_NETNS"
_VETH = ("ctest0", "ctest1")


def _tool(name):
    for candidate in (shutil.which(name), f"/usr/sbin/{name}", f"/sbin/{name}", f"/usr/bin/{name}"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError(f"{name} not found (install iproute2 / util-linux)")


def _net_ns_inode(pid="self"):
    try:
        return os.stat(f"/proc/{pid}/ns/net").st_ino
    except OSError:
        return None


def _ip(*args):
    subprocess.run([_tool("ip"), *args], check=True, timeout=10,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _write_sysctl(path, value):
    try:
        with open(path, "w") as f:
            f.write(value)
    except OSError:
        pass


def _configure():
    # IPv6 stays off on the veth pair: its link-local addresses start "tentative" and only add
    # candidate pairs that go nowhere. Loopback keeps ::1.
    _write_sysctl("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1")
    _ip("link", "set", "lo", "up")
    _ip("link", "add", _VETH[0], "type", "veth", "peer", "name", _VETH[1])
    _ip("addr", "add", f"{TEST_ADDRESS}/{TEST_PREFIX}", "dev", _VETH[0])
    _ip("link", "set", _VETH[0], "up")
    _ip("link", "set", _VETH[1], "up")
    _ip("route", "add", "default", "via", GATEWAY_ADDRESS, "dev", _VETH[0])
    # The address must be usable before anyone binds to it.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        out = subprocess.run([_tool("ip"), "-4", "addr", "show", "dev", _VETH[0]], capture_output=True,
                             text=True, timeout=10).stdout
        if TEST_ADDRESS in out and "tentative" not in out:
            return
        time.sleep(0.05)
    raise RuntimeError("test address did not come up in the private namespace")


def kill_namespace_processes(sig=signal.SIGKILL):
    """Signals every other process that lives in this private namespace (never anything outside)."""
    if os.environ.get(_MARKER) != str(os.getpid()):
        return
    own = _net_ns_inode()
    if own is None or own == _initial_ns_inode:
        return
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        if _net_ns_inode(entry) == own:
            try:
                os.kill(int(entry), sig)
            except OSError:
                pass


_initial_ns_inode = None
_entered = False


def enter_private_netns():
    """Moves the calling test into its own network namespace; returns the test address.

    Call it first thing in a test script, before any thread or subprocess starts. Outside the
    namespace it replaces the process with `unshare --net <python> <same argv>` (same environment),
    so it never returns there; inside it configures the namespace once.
    """
    global _entered, _initial_ns_inode
    if _entered:
        return TEST_ADDRESS
    if not os.environ.get(_MARKER):
        if os.geteuid() != 0:
            sys.stderr.write("e2e tests need root to create a private network namespace\n")
            sys.exit(1)
        env = dict(os.environ)
        env[_MARKER] = str(os.getpid())  # unshare execs in place: the pid stays ours
        env["CORVANE_E2E_OUTER_NETNS"] = str(_net_ns_inode())
        sys.stdout.flush()
        sys.stderr.flush()
        argv = [_tool("unshare"), "--net", "--", sys.executable, *sys.argv]
        os.execve(argv[0], argv, env)
    _initial_ns_inode = int(os.environ.get("CORVANE_E2E_OUTER_NETNS", "0")) or None
    if _net_ns_inode() == _initial_ns_inode:
        raise RuntimeError("marked as inside the private namespace but still in the host's")
    _entered = True
    if os.environ[_MARKER] != str(os.getpid()):
        return TEST_ADDRESS  # a helper started by the test: the namespace is already set up
    _configure()
    # Whatever a test leaves running in the namespace dies with it, even after a failure.
    atexit.register(kill_namespace_processes)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    return TEST_ADDRESS
