"""The stack's test driver (tests/tools/rtc_answerer.cpp) as a process the interop tests talk to:
the offer goes in as one stdin line, the answer comes back as the first stdout line, then JSON
events follow, one per line. Events are kept once, in arrival order, and every wait reads only
those it has not seen yet."""

import collections
import json
import os
import shutil
import subprocess
import sys
import threading
import time

from harness import ManagedProcess
from harness import paths


def driver_binary():
    return os.path.join(paths.build_dir(), "tests", "rtc_answerer")


class Driver:
    """`summary=True` starts the driver with --summary: it tallies and checks messages itself
    (see summary()) instead of reporting each one, which is what keeps bursts off the test's
    path."""

    def __init__(self, *args, log="info", summary=False):
        env = dict(os.environ)
        env["CORVANE_LOG_STYLE"] = "never"
        env["CORVANE_LOG"] = log
        argv = [driver_binary(), *(["--summary"] if summary else []), *args]
        self.proc = ManagedProcess(argv, env=env, name="rtc_answerer")
        self.events = []          # (monotonic arrival time, event dict)
        self._messages = collections.defaultdict(list)  # label -> message events
        self._cv = threading.Condition()
        self._answer = None
        self._reader = None

    def answer(self, encoded_offer, timeout=60):
        self.proc.write_line(encoded_offer)
        self._answer = self.proc.read_line(timeout=timeout)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        return self._answer

    def _read(self):
        while True:
            try:
                line = self.proc.read_line(timeout=3600)
            except (EOFError, TimeoutError):
                return
            try:
                event = json.loads(line)
            except ValueError:
                event = {"event": "garbage", "line": line}
            with self._cv:
                self.events.append((time.monotonic(), event))
                if event.get("event") == "message":
                    self._messages[event.get("label")].append(event)
                self._cv.notify_all()

    def _wait_for(self, ready, timeout, what):
        """Waits until ready() (called with the lock held) returns something other than None."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                found = ready()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"driver: no {what} within {timeout}s; events "
                                       f"{[e for _, e in self.events][-20:]}\n"
                                       f"--- stderr ---\n{self.proc.stderr_text()[-3000:]}")
                self._cv.wait(min(left, 0.5))

    def wait(self, predicate, timeout=30, what="event", since=0):
        """Waits for an event matching `predicate` (among events from index `since` on); returns
        (arrival time, event). Each event is looked at once."""
        position = since

        def scan():
            nonlocal position
            while position < len(self.events):
                when, event = self.events[position]
                position += 1
                if predicate(event):
                    return when, event
            return None

        return self._wait_for(scan, timeout, what)

    def wait_event(self, name, timeout=30, **fields):
        return self.wait(lambda e: e.get("event") == name and all(e.get(k) == v for k, v in fields.items()),
                         timeout, f"{name} {fields}")[1]

    def wait_state(self, state, timeout=30):
        return self.wait(lambda e: e.get("event") == "state" and e.get("state") == state, timeout,
                         f"state {state}")[0]

    def states(self):
        with self._cv:
            return [e["state"] for _, e in self.events if e.get("event") == "state"]

    def messages(self, label):
        """The message events of `label` so far (not with summary=True: ask summary())."""
        with self._cv:
            return list(self._messages[label])

    def wait_messages(self, label, count, timeout=10):
        """Waits until `count` message events of `label` have come; returns them."""
        self._wait_for(lambda: True if len(self._messages[label]) >= count else None, timeout,
                       f"{count} messages on {label}")
        return self.messages(label)

    def summary(self, timeout=10):
        """Asks the driver what reached each channel: label -> {messages, bytes, sizes (size as
        text -> count) and, with summary=True, duplicates, malformed, first_duplicate and
        first_malformed (index, size, sequence)}."""
        with self._cv:
            since = len(self.events)
        self.proc.write_line("stats")
        self.wait(lambda e: e.get("event") == "stats_done", timeout, "stats", since)
        with self._cv:
            return {e["label"]: e for _, e in self.events[since:] if e.get("event") == "stats"}
    def thread_dump(self):
        """Every thread's stack in the driver: what a stuck stack waits on."""
        gdb = shutil.which("gdb")
        if gdb is None:
            return "(no gdb for a thread dump)"
        try:
            run = subprocess.run([gdb, "-p", str(self.proc.pid), "-batch", "-nx", "-ex", "thread apply all bt 12"],
                                 capture_output=True, text=True, timeout=120)
        except subprocess.TimeoutExpired:
            return "(gdb took too long)"
        return "\n".join(line[:200] for line in run.stdout.splitlines() if line.startswith(("#", "Thread")))

    def close(self):
        """Ends the driver (end of its stdin) and returns its exit status (None: had to be killed)."""
        self.proc.close_stdin()
        try:
            status = self.proc.wait(timeout=15)
        except TimeoutError:
            status = None
        self.proc.kill()
        return status

    def close_cleanly(self):
        """close(), and the driver must have torn the stack down without a fault."""
        status = self.close()
        assert status == 0, f"driver ended with status {status}\n{self.proc.stderr_text()[-3000:]}"


def connect(peer, driver, channels=(), timeout=60):
    """Adds the peer's channels (label, kwargs), runs the offer/answer exchange and waits until
    both sides are connected."""
    for label, options in channels:
        peer.add_channel(label, **options)
    driver.answer(peer.create_offer(timeout=timeout), timeout=timeout)
    peer.set_answer(driver._answer, timeout=timeout)
    driver.wait_state("connected", timeout)
    peer.wait_state("connected", timeout)


class Checks:
    """Runs named scenarios one after another and reports every failure at the end.

    `--shard I/N` on the command line runs only the scenarios at positions I, I+N, I+2N, ... (from
    0), so that ctest can run the parts of a long file side by side; without it, all run."""

    def __init__(self, argv=None):
        self.failures = []
        self._position = 0
        self._shard = (0, 1)
        args = sys.argv[1:] if argv is None else argv
        if args:
            if len(args) != 2 or args[0] != "--shard":
                raise SystemExit(f"usage: {sys.argv[0]} [--shard I/N]")
            index, count = (int(n) for n in args[1].split("/"))
            if not 0 <= index < count:
                raise SystemExit(f"no shard {args[1]}")
            self._shard = (index, count)

    def run(self, name, body):
        position = self._position
        self._position += 1
        if position % self._shard[1] != self._shard[0]:
            return
        started = time.monotonic()
        try:
            body()
            print(f"ok   {name} ({time.monotonic() - started:.1f}s)", flush=True)
        except Exception as error:  # report and go on with the next scenario
            import traceback
            self.failures.append(name)
            print(f"FAIL {name}: {error}", flush=True)
            traceback.print_exc()

    def exit(self):
        if self.failures:
            print("failed:", ", ".join(self.failures), flush=True)
            raise SystemExit(1)
        raise SystemExit(0)
