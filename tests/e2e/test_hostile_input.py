"""Careless or hostile input to the real binary: whatever the source, what is read stays bounded
and the excess is refused early with a message naming what was too long."""
import os
import subprocess
import tempfile
import threading
import unittest

BINARY = os.environ.get("CORVANE_BINARY", "build/src/bin/corvane/corvane")
FATAL_EXIT = 101
CONSOLE = 'Type = "UDP"\nWebRTCMode = "Accept"\nICEServers = []\n'
# Far above the bounds the tool reads (1 MiB of configuration, 4 MiB of offer) plus its own
# footprint, far below what the unbounded reads reached (gigabytes).
MAX_RSS_KIB = 128 * 1024


def feed_endlessly(pipe, block):
    """Writes `block` again and again until the reader goes away."""
    try:
        while True:
            pipe.write(block)
    except (BrokenPipeError, ValueError, OSError):
        pass


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def watch(process, timeout, done):
    """Kills the process once it outgrows the bound or the time, so that a fault cannot take
    the machine's memory with it."""
    waited = 0.0
    while not done.wait(0.05):
        waited += 0.05
        if waited > timeout or resident_kib(process.pid) > MAX_RSS_KIB:
            process.kill()
            return


def run_fed(argv, block, timeout=60):
    """Runs the binary with `block` repeated on stdin without end (or /dev/null when None);
    returns (exit status, stderr text, peak resident set in KiB)."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_LOG")}
    environment.update(CORVANE_LOG="info", CORVANE_LOG_STYLE="never")
    process = subprocess.Popen([BINARY] + argv, env=environment,
                               stdin=subprocess.PIPE if block else subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    feeder = None
    if block:
        feeder = threading.Thread(target=feed_endlessly, args=(process.stdin, block), daemon=True)
        feeder.start()
    stderr = []
    reader = threading.Thread(target=lambda: stderr.append(process.stderr.read()), daemon=True)
    reader.start()
    done = threading.Event()
    watchdog = threading.Thread(target=watch, args=(process, timeout, done), daemon=True)
    watchdog.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        done.set()
        watchdog.join()
    process.returncode = os.waitstatus_to_exitcode(status)
    reader.join(10)
    if feeder:
        feeder.join(10)
        try:
            process.stdin.close()
        except OSError:
            pass
    return process.returncode, stderr[0].decode() if stderr else "", usage.ru_maxrss


class InputBounds(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.directory.cleanup()

    def config(self, text):
        path = os.path.join(self.directory.name, "corvane.toml")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_endless_configuration_file_is_refused_with_exit_1(self):
        status, stderr, rss = run_fed(["/dev/zero"], None)
        self.assertEqual(status, 1, stderr)
        self.assertRegex(stderr.splitlines()[-1],
                         r"^\[\S+Z ERROR corvane\] the configuration file is longer than 1048576 bytes$")
        self.assertLess(rss, MAX_RSS_KIB)

    def test_endless_offer_input_is_refused_naming_what_was_too_long(self):
        cases = [
            ("line of base64", CONSOLE, b"QUFB" * 16384, "the offer line"),
            ("line of NUL bytes", CONSOLE, b"\0" * 65536, "the offer line"),
            ("ConHost lines without the end mark", CONSOLE + "ConHost = true\n", b"QUFBQUFB\r\n" * 8192,
             "the ConHost offer text up to its end mark"),
        ]
        for name, text, block, what in cases:
            with self.subTest(name):
                status, stderr, rss = run_fed([self.config(text)], block)
                self.assertEqual(status, FATAL_EXIT, stderr[-2000:])
                self.assertEqual(stderr.splitlines()[-1],
                                 f"Cannot read the offer!: {what} is longer than 4194304 bytes")
                self.assertNotIn("Read offer: ", stderr)
                self.assertLess(rss, MAX_RSS_KIB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
