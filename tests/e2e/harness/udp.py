"""The local UDP service side of a test: echo, sink and source on one bound socket."""

import queue
import socket
import threading
import time

MAX_DATAGRAM = 65535


class UdpService:
    """A UDP socket bound to (host, port) with a receiving thread.

    Every datagram is queued for recv() and counted; the last sender is remembered as `peer` (the
    tool's socket is bound to an ephemeral port, so this is how the service learns where to send).
    With echo=True each datagram is also sent straight back to its sender.
    """

    def __init__(self, host="127.0.0.1", port=0, echo=False, rcvbuf=4 << 20):
        self.echo = echo
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, rcvbuf)
        self.sock.bind((host, port))
        self.sock.settimeout(0.2)
        self.host, self.port = self.sock.getsockname()
        self._cv = threading.Condition()
        self._queue = queue.Queue()
        self._count = 0
        self._bytes = 0
        self._peer = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="udp-service", daemon=True)
        self._thread.start()

    @property
    def address(self):
        return (self.host, self.port)

    def _run(self):
        while not self._stop.is_set():
            try:
                data, addr = self.sock.recvfrom(MAX_DATAGRAM)
            except socket.timeout:
                continue
            except OSError:
                if self._stop.is_set():
                    return
                continue  # e.g. ECONNREFUSED from an earlier send: keep serving
            # Book-keeping first: whoever gets the echo must already see it counted.
            self._queue.put((data, addr))
            with self._cv:
                self._count += 1
                self._bytes += len(data)
                self._peer = addr
                self._cv.notify_all()
            if self.echo:
                try:
                    self.sock.sendto(data, addr)
                except OSError:
                    pass

    @property
    def received_count(self):
        with self._cv:
            return self._count

    @property
    def received_bytes(self):
        with self._cv:
            return self._bytes

    @property
    def peer(self):
        with self._cv:
            return self._peer

    def wait_peer(self, timeout=10):
        """The address of the first sender; waits for one datagram if none came yet."""
        self.wait_count(1, timeout, strict=True)
        return self.peer

    def recv(self, timeout=10):
        """Next datagram's payload; raises TimeoutError."""
        return self.recv_from(timeout)[0]

    def recv_from(self, timeout=10):
        try:
            return self._queue.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no datagram on {self.host}:{self.port} within {timeout}s") from None

    def drain(self):
        """Drops queued datagrams (counts stay); returns how many were dropped."""
        n = 0
        while True:
            try:
                self._queue.get_nowait()
                n += 1
            except queue.Empty:
                return n

    def wait_count(self, count, timeout=10, strict=False):
        """Waits until `count` datagrams arrived in total; returns the total reached.
        With strict=True falling short raises TimeoutError."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while self._count < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    if strict:
                        raise TimeoutError(f"{self._count} of {count} datagrams within {timeout}s")
                    break
                self._cv.wait(left)
            return self._count

    def send(self, data, to=None):
        """Sends one datagram to `to`, or to the last sender."""
        target = to or self.peer
        if target is None:
            raise RuntimeError("no destination: nothing has been received yet")
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendto(data, target)

    def send_burst(self, count, size, to=None, pause_every=0, pause=0.0):
        """Sends `count` datagrams of `size` bytes, each starting with a 4-byte sequence number.
        A short pause every `pause_every` datagrams paces a burst; returns the count sent."""
        target = to or self.peer
        if target is None:
            raise RuntimeError("no destination: nothing has been received yet")
        for i in range(count):
            payload = (i.to_bytes(4, "big") + bytes(max(0, size - 4)))[:size]
            while True:
                try:
                    self.sock.sendto(payload, target)
                    break
                except BlockingIOError:
                    time.sleep(0.001)
                except socket.timeout:
                    time.sleep(0.001)
            if pause_every and (i + 1) % pause_every == 0:
                time.sleep(pause)
        return count

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def UdpEcho(host="127.0.0.1", port=0):
    """A UDP echo service: every datagram goes straight back to its sender."""
    return UdpService(host, port, echo=True)


def free_udp_port(host="127.0.0.1"):
    """A UDP port that was free a moment ago on `host`."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]
