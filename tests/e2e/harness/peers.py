"""Remote offering peers (aiortc, headless Chromium) behind one synchronous API.

Each peer is a subprocess that speaks JSON lines on stdin/stdout (see tests/peers/aiortc_peer.py).
A reader thread turns its events into state the test can wait on; every wait has a time-out.
"""

import base64
import collections
import json
import os
import subprocess
import sys
import threading
import time

from . import paths
from .proc import kill_tree, pdeathsig_prefix

TERMINAL_STATES = ("failed", "closed")


class PeerError(RuntimeError):
    """The peer process reported an error or went away."""


def encode_description(type_, sdp):
    """EncodedDescription: base64 of the compact JSON {"type":..,"sdp":..}, keys in that order."""
    text = json.dumps({"type": type_, "sdp": sdp}, separators=(",", ":"))
    return base64.b64encode(text.encode()).decode()


def decode_description(encoded):
    """Inverse of encode_description; strict base64. Returns (type, sdp)."""
    raw = base64.b64decode(encoded.strip(), validate=True)
    obj = json.loads(raw.decode())
    return obj["type"], obj["sdp"]


class SequenceTally:
    """What a peer tallied on a channel (see _Peer.tally_sequences): `messages` and the distinct
    sequence numbers as sorted [first, last] runs."""

    def __init__(self, messages, runs):
        self.messages = messages
        self.runs = [tuple(run) for run in runs]

    def count_in(self, first, end):
        """How many distinct numbers in first <= n < end came."""
        return sum(max(0, min(last + 1, end) - max(start, first)) for start, last in self.runs)

    def __contains__(self, seq):
        return self.count_in(seq, seq + 1) == 1

    def __len__(self):
        return self.count_in(0, 1 << 32)


class _Peer:
    """Common part: process, control protocol, event bookkeeping."""

    kind = "peer"
    startup_timeout = 30

    def __init__(self, argv, env=None):
        self._cv = threading.Condition()
        self._replies = {}
        self._next_id = 1
        self._state = "new"
        self.state_history = ["new"]
        self._open = {}          # label -> channel id once open
        self._closed = set()     # labels whose channel closed
        self._messages = collections.defaultdict(collections.deque)
        self._announced = collections.OrderedDict()
        self._expected = {}      # label -> count the peer counts itself (expect_messages)
        self._errors = []
        self._stderr = collections.deque(maxlen=400)
        self._ready = False
        self._exited = False
        self._verbose = bool(os.environ.get("CORVANE_E2E_VERBOSE"))
        self._write_lock = threading.Lock()
        self._proc = subprocess.Popen(
            pdeathsig_prefix() + argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env, cwd=paths.source_dir(), bufsize=0)
        self._threads = [
            threading.Thread(target=self._read_stdout, name=f"{self.kind}-out", daemon=True),
            threading.Thread(target=self._read_stderr, name=f"{self.kind}-err", daemon=True),
        ]
        for t in self._threads:
            t.start()
        try:
            self._wait(lambda: self._ready, self.startup_timeout, "start")
        except BaseException:
            self.kill()
            raise

    # ---- process plumbing -------------------------------------------------------------------

    @property
    def pid(self):
        return self._proc.pid

    def _read_stdout(self):
        for raw in iter(self._proc.stdout.readline, b""):
            try:
                msg = json.loads(raw)
            except ValueError:
                self._stderr.append("(stdout) " + raw.decode(errors="replace").rstrip())
                continue
            self._dispatch(msg)
        with self._cv:
            self._exited = True
            self._cv.notify_all()

    def _read_stderr(self):
        for raw in iter(self._proc.stderr.readline, b""):
            line = raw.decode(errors="replace").rstrip()
            self._stderr.append(line)
            if self._verbose:
                sys.stderr.write(f"[{self.kind} {self.pid}] {line}\n")

    def _dispatch(self, msg):
        with self._cv:
            if "id" in msg and "event" not in msg:
                self._replies[msg["id"]] = msg
            else:
                ev = msg.get("event")
                if ev == "ready":
                    self._ready = True
                elif ev == "state":
                    self._set_state(msg["state"])
                elif ev == "open":
                    self._open[msg["label"]] = msg.get("id")
                    self._closed.discard(msg["label"])
                elif ev == "close":
                    self._closed.add(msg["label"])
                    self._open.pop(msg["label"], None)
                elif ev == "announced":
                    self._announced[msg["label"]] = {
                        k: msg.get(k) for k in ("label", "id", "protocol", "ordered", "maxRetransmits")}
                elif ev == "message":
                    data = base64.b64decode(msg["data"]) if msg["binary"] else msg["data"]
                    self._messages[msg["label"]].append(data)
                elif ev == "error":
                    self._errors.append(msg)
                if self._verbose and ev != "message":
                    sys.stderr.write(f"[{self.kind} {self.pid}] event {msg}\n")
            self._cv.notify_all()

    def _set_state(self, state):
        # Called with the lock held. A state reported twice (reply and event) counts once.
        if state != self._state:
            self._state = state
            self.state_history.append(state)

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._cv:
            while not predicate():
                if self._exited:
                    raise PeerError(f"{self.kind} peer exited while waiting for {what}{self._stderr_tail()}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{self.kind} peer: timed out after {timeout}s waiting for {what}"
                                       f" (state {self._state}){self._stderr_tail()}")
                self._cv.wait(min(left, 0.5))

    def _stderr_tail(self, lines=15):
        tail = list(self._stderr)[-lines:]
        return ("\n--- peer stderr ---\n" + "\n".join(tail)) if tail else ""

    def _call(self, cmd, timeout=30, **args):
        with self._cv:
            rid = self._next_id
            self._next_id += 1
            if self._exited:
                raise PeerError(f"{self.kind} peer is gone; cannot {cmd}{self._stderr_tail()}")
        line = json.dumps({"id": rid, "cmd": cmd, **args}, separators=(",", ":")) + "\n"
        try:
            with self._write_lock:
                self._proc.stdin.write(line.encode())
                self._proc.stdin.flush()
        except (BrokenPipeError, ValueError, OSError) as exc:
            raise PeerError(f"{self.kind} peer is gone; cannot {cmd}: {exc}{self._stderr_tail()}")
        self._wait(lambda: rid in self._replies, timeout, f"reply to {cmd}")
        with self._cv:
            reply = self._replies.pop(rid)
        if not reply.get("ok"):
            raise PeerError(f"{self.kind} peer: {cmd} failed: {reply.get('error')}")
        return reply.get("result")

    # ---- public API -------------------------------------------------------------------------

    def add_channel(self, label, ordered=True, max_retransmits=None, protocol=""):
        """Creates a data channel toward the answerer; call before create_offer."""
        self._call("add_channel", label=label, ordered=ordered, maxRetransmits=max_retransmits,
                   protocol=protocol)

    def create_offer(self, timeout=30):
        """Returns the offer as EncodedDescription, with every candidate gathered."""
        d = self._call("create_offer", timeout=timeout)
        self.offer_sdp = d["sdp"]
        return encode_description(d["type"], d["sdp"])

    def set_answer(self, encoded, timeout=30):
        type_, sdp = decode_description(encoded)
        self.answer_sdp = sdp
        self._call("set_answer", timeout=timeout, type=type_, sdp=sdp)

    @property
    def state(self):
        """The connectionState word last reported by the peer."""
        with self._cv:
            return self._state

    def wait_state(self, state, timeout=30):
        """Waits until the connection is or has been in `state` (or any of a tuple of states).

        Gives up early when the connection ended in failed/closed and that is not what is awaited.
        Returns the state that satisfied the wait.
        """
        wanted = (state,) if isinstance(state, str) else tuple(state)
        found = []

        def reached():
            for s in wanted:
                if s in self.state_history:
                    found.append(s)
                    return True
            if self._state in TERMINAL_STATES:
                raise PeerError(f"{self.kind} peer: connection is {self._state} while waiting for "
                                f"{'/'.join(wanted)} (history {self.state_history}){self._stderr_tail()}")
            return False

        self._wait(reached, timeout, "state " + "/".join(wanted))
        return found[0]

    def wait_channel_open(self, label, timeout=30):
        """Waits until the channel `label` (ours or announced) is open; returns its stream id."""
        self._wait(lambda: label in self._open, timeout, f"channel {label!r} to open")
        with self._cv:
            return self._open[label]

    def wait_channel_closed(self, label, timeout=30):
        self._wait(lambda: label in self._closed, timeout, f"channel {label!r} to close")

    def send(self, label, data):
        """Sends one message: bytes as binary, str as text."""
        if isinstance(data, str):
            self._call("send", label=label, binary=False, data=data)
        else:
            self._call("send", label=label, binary=True, data=base64.b64encode(bytes(data)).decode())

    def recv(self, label, timeout=10):
        """Next message on `label`, in arrival order: bytes (binary) or str (text)."""
        self._wait(lambda: self._messages[label], timeout, f"a message on {label!r}")
        with self._cv:
            return self._messages[label].popleft()

    def pending(self, label):
        """How many received messages on `label` are waiting for recv."""
        with self._cv:
            return len(self._messages[label])

    def announced_channels(self):
        """Channels the answerer opened toward us: dicts of label, id, protocol, ordered, maxRetransmits."""
        with self._cv:
            return [dict(v) for v in self._announced.values()]

    def wait_announced(self, label, timeout=30):
        self._wait(lambda: label in self._announced, timeout, f"announced channel {label!r}")
        with self._cv:
            return dict(self._announced[label])

    def close_channel(self, label):
        self._call("close_channel", label=label)

    def send_burst(self, label, count, size, timeout=600):
        """Sends `count` binary messages of `size` bytes (a 4-byte sequence number first) as fast
        as the channel's buffer allows; returns how many were handed to the channel. A stall
        fails sooner: the peer gives up when the buffer does not drain for 60 s; the whole call
        may take long on a loaded machine, where the sender's congestion control backs off."""
        return self._call("send_burst", timeout=timeout, label=label, count=count, size=size)

    def churn(self, prefix, count, data, timeout=600):
        """aiortc only. Opens channels <prefix>0.. one at a time; each that opens carries `data`
        and is closed before the next opens. Returns {"opened": [stream ids], "refused": n}."""
        return self._call("churn", timeout=timeout, prefix=prefix, count=count,
                          data=base64.b64encode(data).decode())

    def expect_messages(self, label, count):
        """The next `count` messages on `label` are counted by the peer process itself and never
        reach recv(): carrying each payload here would pace a burst. recv_count(label, count)
        then waits for them."""
        self._call("expect_messages", label=label, count=count)
        with self._cv:
            self._expected[label] = count

    def recv_count(self, label, count, timeout=30, stall=None):
        """Waits up to `timeout` for `count` messages on `label`; consumes and returns how many came
        (after expect_messages(label, count): of those the peer counted, and with `stall` the wait
        ends sooner once that long passes without a new one)."""
        with self._cv:
            expected = self._expected.pop(label, None)
        if expected is not None:
            if expected != count:
                raise ValueError(f"{count} messages awaited on {label!r}, {expected} expected")
            return self._call("count_expected", timeout=timeout + 30, label=label,
                              timeoutMs=int(timeout * 1000), stallMs=int(stall * 1000) if stall else None)
        try:
            self._wait(lambda: len(self._messages[label]) >= count, timeout, f"{count} messages")
        except TimeoutError:
            pass
        with self._cv:
            q = self._messages[label]
            n = min(count, len(q))
            for _ in range(n):
                q.popleft()
            return n

    def tally_sequences(self, label):
        """From now on messages on `label` stay in the peer process, which keeps only how many came
        and the distinct 4-byte big-endian sequence numbers they start with (as send_burst's and
        UdpService.send_burst's payloads do): cheap enough for thousands a second, where recv()
        would pace them. Messages announced with expect_messages are counted there first."""
        self._call("tally_sequences", label=label)

    def sequences(self, label):
        """The tally of `label` so far, as a SequenceTally."""
        result = self._call("sequences", label=label)
        return SequenceTally(result["messages"], result["runs"])

    def buffered_amount(self, label):
        return self._call("buffered_amount", label=label)

    def close(self, timeout=30):
        """Closes the peer connection gracefully; the process stays until the context ends."""
        state = self._call("close", timeout=timeout)
        with self._cv:
            self._set_state(state or "closed")
            self._cv.notify_all()

    def ignore_ice_requests(self):
        """The peer stops answering STUN binding requests (aiortc only)."""
        self._call("ignore_ice_requests")

    def kill(self):
        """SIGKILLs the peer process and its children: the remote simply vanishes."""
        kill_tree(self._proc.pid)
        try:
            self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        for t in self._threads:
            t.join(timeout=5)
        for stream in (self._proc.stdin, self._proc.stdout, self._proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def shutdown(self, timeout=15):
        """Asks the process to exit, then makes sure it and its children are gone."""
        if self._proc.poll() is None:
            try:
                with self._write_lock:
                    self._proc.stdin.write(b'{"cmd":"exit"}\n')
                    self._proc.stdin.close()
            except (OSError, ValueError):
                pass
            try:
                self._proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                pass
        self.kill()

    def channel_errors(self):
        """Error events the peer's channels reported (dicts with label and text)."""
        with self._cv:
            return list(self._errors)

    def stderr_text(self):
        with self._cv:
            return "\n".join(self._stderr)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.shutdown()
        return False


def _ice_servers_json(ice_servers):
    """Accepts URLs (str) or dicts {urls, username, credential}; returns the wire form."""
    out = []
    for s in ice_servers or []:
        if isinstance(s, str):
            s = {"urls": [s]}
        urls = s["urls"] if isinstance(s["urls"], list) else [s["urls"]]
        entry = {"urls": urls}
        for k in ("username", "credential"):
            if s.get(k) is not None:
                entry[k] = s[k]
        out.append(entry)
    return json.dumps(out)


class AiortcPeer(_Peer):
    """aiortc 1.4.0 (Debian's python3-aiortc) as the offering peer. `keep_consent=True`: it never
    closes the connection because its consent checks went unanswered."""

    kind = "aiortc"

    def __init__(self, ice_servers=None, relay_only=False, keep_consent=False):
        argv = ["/usr/bin/python3", os.path.join(paths.peers_dir(), "aiortc_peer.py"),
                "--ice-servers", _ice_servers_json(ice_servers)]
        if relay_only:
            argv.append("--relay-only")
        if keep_consent:
            argv.append("--keep-consent")
        super().__init__(argv)


class ChromiumPeer(_Peer):
    """Headless Chromium (Debian's) driven through playwright-core as the offering peer."""

    kind = "chromium"
    startup_timeout = 90

    def __init__(self, ice_servers=None, relay_only=False):
        argv = [paths.node(), os.path.join(paths.peers_dir(), "chromium_peer.js"),
                "--ice-servers", _ice_servers_json(ice_servers)]
        if relay_only:
            argv.append("--relay-only")
        super().__init__(argv)

    def send_tagged(self, label, sizes, rate=0, max_s=600):
        """Sends message i with sizes[i] bytes: a 4-byte id, the 4-byte length and the CRC-32 of
        the random bytes that follow (big-endian), paced at `rate` per second (0: as fast as the
        buffer allows), for at most max_s. Returns how many were sent (fewer when the channel
        closed or the time ran out)."""
        return self._call("send_tagged", timeout=max_s + 90, label=label, sizes=list(sizes), rate=rate,
                          maxMs=int(max_s * 1000))
