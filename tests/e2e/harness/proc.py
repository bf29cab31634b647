"""Child processes under test: pipes, line reads with time-outs, collected stderr, sure teardown."""

import collections
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

from . import paths


def pdeathsig_prefix():
    """Makes a child die with the thread that started it, so a killed test leaves nothing behind."""
    setpriv = shutil.which("setpriv") or "/usr/bin/setpriv"
    if os.access(setpriv, os.X_OK):
        return [setpriv, "--pdeathsig", "KILL", "--"]
    return []


def _children_map():
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the fields after its last ')' are fixed.
        fields = stat[stat.rfind(b")") + 2:].split()
        children[int(fields[1])].append(int(entry))
    return children


def cpu_seconds(pid):
    """utime + stime of a whole process (all its threads), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def process_resources(pid):
    """What a process holds: (threads, open descriptors, resident KiB)."""
    threads = len(os.listdir(f"/proc/{pid}/task"))
    descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/status") as f:
        rss_kib = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return threads, descriptors, rss_kib


def socket_inodes(pid):
    """Inodes of the sockets a process holds; none once it is gone."""
    inodes = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return inodes
    for fd in fds:
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(int(link[8:-1]))
    return inodes


def udp_sockets():
    """{socket inode: (local port, datagrams dropped at its full receive buffer)} for the UDP
    sockets of the current network namespace, IPv4 and IPv6."""
    out = {}
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    out[int(fields[9])] = (int(fields[1].rsplit(":", 1)[1], 16), int(fields[12]))
        except OSError:
            pass
    return out


def descendants(pid):
    children = _children_map()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, ()):
            found.append(c)
            todo.append(c)
    return found


def kill_tree(pid):
    """SIGKILLs pid and everything below it. The tree is read first: once a parent dies its
    children are re-parented and could no longer be told apart. (Browsers start their processes
    in sessions of their own, so a process-group kill would miss them.)"""
    for _ in range(2):
        victims = [pid] + descendants(pid)
        for p in victims:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass


class ManagedProcess:
    """A child with piped stdin/stdout/stderr. stdout is read as lines, stderr is collected.

    Every wait takes a time-out; leaving the context (or kill()) always SIGKILLs what is left.
    """

    def __init__(self, argv, env=None, cwd=None, name=None):
        self.argv = list(argv)
        self.name = name or os.path.basename(self.argv[0])
        self._cv = threading.Condition()
        self._stdout = queue.Queue()
        self._stdout_raw = bytearray()
        self._stderr_lines = []
        self._stderr_done = False
        self._stdout_done = False
        self._verbose = bool(os.environ.get("CORVANE_E2E_VERBOSE"))
        self.proc = subprocess.Popen(pdeathsig_prefix() + self.argv, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     cwd=cwd, bufsize=0)
        self._threads = [threading.Thread(target=self._pump_stdout, daemon=True),
                         threading.Thread(target=self._pump_stderr, daemon=True)]
        for t in self._threads:
            t.start()

    @property
    def pid(self):
        return self.proc.pid

    @property
    def returncode(self):
        return self.proc.poll()

    def _pump_stdout(self):
        for raw in iter(self.proc.stdout.readline, b""):
            with self._cv:
                self._stdout_raw += raw
            self._stdout.put(raw)
        with self._cv:
            self._stdout_done = True
        self._stdout.put(None)

    def _pump_stderr(self):
        for raw in iter(self.proc.stderr.readline, b""):
            line = raw.decode(errors="replace").rstrip("\n")
            if self._verbose:
                sys.stderr.write(f"[{self.name} {self.pid}] {line}\n")
            with self._cv:
                self._stderr_lines.append(line)
                self._cv.notify_all()
        with self._cv:
            self._stderr_done = True
            self._cv.notify_all()

    # ---- stdin ------------------------------------------------------------------------------

    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def write_line(self, line):
        self.write(line + "\n")

    def close_stdin(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass

    # ---- stdout -----------------------------------------------------------------------------

    def read_line(self, timeout=30):
        """Next stdout line without its line feed (a carriage return stays).

        Raises TimeoutError, or EOFError when stdout closed first."""
        try:
            raw = self._stdout.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"{self.name}: no stdout line within {timeout}s{self._tail()}") from None
        if raw is None:
            self._stdout.put(None)  # stay at end of file for later reads
            raise EOFError(f"{self.name}: stdout closed (exit status {self.proc.poll()}){self._tail()}")
        text = raw.decode(errors="surrogateescape")
        return text[:-1] if text.endswith("\n") else text

    def stdout_bytes(self):
        """Everything the process has written to stdout so far."""
        with self._cv:
            return bytes(self._stdout_raw)

    # ---- stderr -----------------------------------------------------------------------------

    def stderr_lines(self):
        with self._cv:
            return list(self._stderr_lines)

    def stderr_text(self):
        return "\n".join(self.stderr_lines())

    def wait_stderr(self, pattern, timeout=30, start=0):
        """Waits for a stderr line matching the regex `pattern` (from line index `start`);
        returns the match. Raises TimeoutError, or EOFError when stderr closed first."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        i = start
        with self._cv:
            while True:
                while i < len(self._stderr_lines):
                    m = rx.search(self._stderr_lines[i])
                    if m:
                        return m
                    i += 1
                if self._stderr_done:
                    raise EOFError(f"{self.name}: stderr closed without {pattern!r}{self._tail_locked()}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{self.name}: no stderr line matching {pattern!r} within "
                                       f"{timeout}s{self._tail_locked()}")
                self._cv.wait(min(left, 0.5))

    def _tail_locked(self, n=20):
        lines = self._stderr_lines[-n:]
        return ("\n--- stderr ---\n" + "\n".join(lines)) if lines else ""

    def _tail(self, n=20):
        with self._cv:
            return self._tail_locked(n)

    # ---- lifetime ---------------------------------------------------------------------------

    def wait(self, timeout=30):
        """Waits for the exit; returns the status (negative: killed by that signal)."""
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name}: still running after {timeout}s{self._tail()}") from None
        # So stdout and stderr are complete once wait returns: their pipes are at end of file,
        # but on a loaded machine the readers may take seconds to get there.
        for t in self._threads:
            t.join(timeout=60)
        return rc

    def signal(self, sig):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)

    def kill(self):
        kill_tree(self.proc.pid)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        for t in self._threads:
            t.join(timeout=5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False


def start_corvane(config_path, log="info", env=None, binary=None):
    """Starts the binary under test on a configuration file, with plain (uncoloured) log lines."""
    full_env = dict(os.environ)
    full_env["CORVANE_LOG_STYLE"] = "never"
    if log is not None:
        full_env["CORVANE_LOG"] = log
    full_env.update(env or {})
    return ManagedProcess([binary or paths.corvane_binary(), str(config_path)], env=full_env,
                          name="corvane")
