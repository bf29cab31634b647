"""Careless or hostile input to the real binary, where a fault would live in the process: a
crash by signal, a stack overflow, a secret on standard error, memory that grows with the input.
Each case must end with the tool's own message and exit status, and what is read stays bounded."""
import base64
import json
import os
import subprocess
import tempfile
import threading
import unittest

BINARY = os.environ.get("CORVANE_BINARY", "build/src/bin/corvane/corvane")
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
FATAL_EXIT = 101
BASE = 'Type = "UDP"\nWebRTCMode = "Accept"\nAddress = "127.0.0.1"\nPort = "5999"\n'
CONSOLE = 'Type = "UDP"\nWebRTCMode = "Accept"\nICEServers = []\n'
# Far above the bounds the tool reads (1 MiB of configuration, 4 MiB of offer) plus its own
# footprint, far below what the unbounded reads reached (gigabytes).
MAX_RSS_KIB = 128 * 1024


def run(config_path, stdin=b"", log=None):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_LOG")}
    if log is not None:
        environment["CORVANE_LOG"] = log
    return subprocess.run([BINARY, config_path], env=environment, input=stdin, capture_output=True, timeout=60)


def canned_offer():
    """A real browser offer in the console's encoding: enough to reach the peer set-up."""
    with open(os.path.join(SOURCE, "tests", "unit", "rtc", "fixtures", "chromium_data_offer.sdp")) as f:
        sdp = f.read()
    return base64.b64encode(json.dumps({"type": "offer", "sdp": sdp}).encode()) + b"\n"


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


class ConfigFile(unittest.TestCase):
    """A configuration file of the test's own in a fresh folder."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.directory.cleanup()

    def config(self, text):
        path = os.path.join(self.directory.name, "corvane.toml")
        with open(path, "w") as f:
            f.write(text)
        return path


class HostileInput(ConfigFile):
    def test_log_pattern_on_a_long_offer_line(self):
        # A backtracking engine recursed once per character here (SIGSEGV) or took seconds.
        path = self.config(BASE + "ICEServers = []\n")
        cases = [
            ("info/offer.*", b"A" * 60000, True),
            ("info/[A]+$", b"A" * 60000, True),
            ("info/.*x$", b"A" * 20000, False),
            ("info/(a)\\1", b"A" * 100, True),  # no linear form: refused, every line shown
        ]
        for pattern, line, shown in cases:
            with self.subTest(pattern=pattern):
                result = run(path, line + b"\n", pattern)
                self.assertEqual(result.returncode, FATAL_EXIT, result.stderr[-300:])
                stderr = result.stderr.decode()
                self.assertTrue(stderr.endswith("\n") and "Error parsing the offer!: " in stderr.splitlines()[-1])
                self.assertEqual("Read offer: " in stderr, shown)
                self.assertEqual(stderr.startswith("warning: invalid regex filter - "), pattern.endswith("\\1"))

    def test_deep_keys_and_values_are_refused_with_a_message(self):
        deep = ".".join(["a"] * 50000)
        cases = [
            ("[" + deep + "]\n", "line 1 column 514"),
            ("[[" + deep + "]]\n", "line 1 column 515"),
            (deep + " = 1\n", "line 1 column 513"),
            (BASE + "x = { " + deep + " = 1 }\n", "line 5 column 517"),
        ]
        value_depth = "Error while parsing value: exceeded maximum nested value depth of 256 (TOML_MAX_NESTED_VALUES)"
        cases += [("a = " + "[" * 200000 + "\n", value_depth + " at line 1 column 261"),
                  ("a = " + "[{b=" * 100000 + "\n", "line 1 column 1027")]
        for text, where in cases:
            with self.subTest(start=text[:20]):
                for log in (None, "info"):
                    result = run(self.config(text), log=log)
                    self.assertEqual(result.returncode, FATAL_EXIT, result.stderr[-300:])
                    self.assertEqual(result.stderr.decode().splitlines()[-1],
                                     where if where.startswith("Error") else
                                     "Error while parsing key: exceeded maximum nested table depth of 256 at " + where)

    def test_no_secret_of_a_careless_file_reaches_the_output(self):
        head = BASE
        cases = [
            head + 'ICEServers = [[["turn:h:3478"] "u", "SECRET-1"]]\n',
            head + 'ICEServers = [[["turn:h:3478"], "u" "SECRET-1"]]\n',
            head + 'ICEServers = [[["turn:h:3478"], "SECRET-1"]]\n',
            head + 'ICEServers = [["turn:h:3478"], "u", "SECRET-1"]\n',
            head + 'ICEServers = []\n[PeerPSK]\nvalue = "SECRET-1"\n',
            head + 'ICEServers = []\nPeerPSK.x = "SECRET-1"\n',
            head + 'ICEServers = []\nPeerPSK = SECRET#-1\n',
            head + 'ICEServers = [[["turn:user:SECRET-1@h:3478"], "u", "c"]\n',
        ]
        for text in cases:
            with self.subTest(text=text):
                result = run(self.config(text), log="info")
                self.assertEqual(result.returncode, FATAL_EXIT, result.stderr[-300:])
                stderr = result.stderr.decode()
                self.assertIn("Reading from: ", stderr)
                self.assertNotIn("SECRET", stderr)

    def test_credentials_in_an_ice_url_are_not_shown(self):
        # The URL is refused at the peer set-up, after the offer; the message names the URL.
        offer = canned_offer()
        for url in ("turn:user:SECRET-2@h:3478", "turns:SECRET-2@h", "stun:user:SECRET-2@[::1]:3478"):
            text = BASE + f'ICEServers = [[["{url}"], "u", "c"]]\n'
            for log in (None, "info"):
                with self.subTest(url=url, log=log):
                    result = run(self.config(text), offer, log)
                    self.assertEqual(result.returncode, FATAL_EXIT, result.stderr[-300:])
                    stderr = result.stderr.decode()
                    self.assertIn("invalid ICE server URL", stderr)
                    self.assertNotIn("SECRET", stderr)
                    self.assertIn(":*****@", stderr)


class InputBounds(ConfigFile):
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

    def test_conhost_input_that_ends_before_its_end_mark_is_reported_as_such(self):
        # The form still drops the last character (the mark, normally) and the decoding fails;
        # the line before the fatal message, shown at the default level, names the cause.
        cases = [
            ("a whole offer", canned_offer(), r"^base64 conversion error: "),
            ("nothing", b"", r"^Error parsing the offer!: EOF while parsing a value"),
        ]
        for name, stdin, fatal in cases:
            with self.subTest(name):
                result = run(self.config(CONSOLE + "ConHost = true\n"), stdin)
                stderr = result.stderr.decode()
                lines = stderr.splitlines()
                self.assertEqual(result.returncode, FATAL_EXIT, stderr)
                self.assertEqual(len(lines), 2, stderr)
                self.assertRegex(lines[0], r"^\[\S+Z ERROR corvane\] The offer input ended before its "
                                           r"end mark '\.': its last character is dropped as if it were the mark\.$")
                self.assertRegex(lines[1], fatal)


if __name__ == "__main__":
    unittest.main(verbosity=2)
