"""The stack's test driver (tests/tools/rtc_answerer.cpp) as a process the interop tests talk to:
the offer goes in as one stdin line, the answer comes back as the first stdout line, then JSON
events follow, one per line."""

import json
import os
import threading
import time

from harness import ManagedProcess
from harness import paths


def driver_binary():
    return os.path.join(paths.build_dir(), "tests", "rtc_answerer")


class Driver:
    def __init__(self, *args, log="info"):
        env = dict(os.environ)
        env["CORVANE_LOG_STYLE"] = "never"
        env["CORVANE_LOG"] = log
        self.proc = ManagedProcess([driver_binary(), *args], env=env, name="rtc_answerer")
        self.events = []          # (monotonic arrival time, event dict)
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
                self._cv.notify_all()

    def wait(self, predicate, timeout=30, what="event", since=0):
        """Waits for an event matching `predicate` (among events from index `since` on); returns
        (arrival time, event)."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for when, event in self.events[since:]:
                    if predicate(event):
                        return when, event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"driver: no {what} within {timeout}s; events "
                                       f"{[e for _, e in self.events][-20:]}\n"
                                       f"--- stderr ---\n{self.proc.stderr_text()[-3000:]}")
                self._cv.wait(min(left, 0.5))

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
        with self._cv:
            return [e for _, e in self.events if e.get("event") == "message" and e.get("label") == label]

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
    """Runs named scenarios one after another and reports every failure at the end."""

    def __init__(self):
        self.failures = []

    def run(self, name, body):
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
