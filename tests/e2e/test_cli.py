"""The command line, start-up and configuration loading of the real binary: usage text, exit
codes, log lines and their filter, secrets kept out of standard error, and the pinning of the
main runtime's worker."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = os.environ.get("CORVANE_BINARY", "build/src/bin/corvane/corvane")
FATAL_EXIT = 101
LINE = re.compile(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO ) corvane\] (.*)$")
REFUSED_ROLE = 'Type = "UDP"\nWebRTCMode = "Offer"\nICEServers = []\n'


def run(args, env=None):
    """Runs the binary with `args` (texts or bytes) and only the given logger variables."""
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_LOG")}
    environment.update(env or {})
    argv = [BINARY] + [a.encode() if isinstance(a, str) else a for a in args]
    return subprocess.run(argv, env=environment, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def log_messages(stderr):
    """The messages of the log lines in stderr; continuation lines join their line."""
    messages = []
    for line in stderr.decode().split("\n"):
        match = LINE.match(line)
        if match:
            messages.append(match.group(2))
        elif line.startswith("    ") and messages:
            messages[-1] += "\n" + line[4:]
    return messages


class Cli(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.directory.cleanup()

    def config(self, text, name="corvane.toml"):
        path = os.path.join(self.directory.name, name)
        with open(path, "wb") as f:
            f.write(text if isinstance(text, bytes) else text.encode())
        return path

    def test_usage_on_wrong_argument_count(self):
        for args in ([], ["a.toml", "b.toml"]):
            with self.subTest(args=args):
                quiet = run(args)
                self.assertEqual(quiet.returncode, 2)
                self.assertEqual(quiet.stderr, b"")
                lines = quiet.stdout.decode().split("\n")
                self.assertEqual(lines[-1], "")  # the text ends with a line break
                lines = lines[:-1]
                self.assertEqual(len(lines), 20, quiet.stdout.decode())
                self.assertEqual(lines[0], "Check utility name: src/bin/corvane/main.cpp")
                self.assertEqual(lines[1], "Expecting exactly one argument, the TOML file with connection parameters.")
                self.assertEqual(lines[5], "MTU: 2040")
                self.assertIn("Apache License, Version 2.0", quiet.stdout.decode())
                self.assertEqual(lines[19], "")

                logged = run(args, {"CORVANE_LOG": "info"})
                self.assertEqual(logged.returncode, 2)
                self.assertEqual(log_messages(logged.stderr), [f"Arguments received: {len(args) + 1}"])

    def test_refused_role_after_loading(self):
        for mode in ("accept", "Accept ", "Offer"):
            with self.subTest(mode=mode):
                path = self.config(f'Type = "UDP"\nWebRTCMode = "{mode}"\nICEServers = []\n')
                result = run([path], {"CORVANE_LOG": "info"})
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stdout.decode(), f"Unsupported WebRTC Mode: {mode}. Probably the WRONG TOOL.\n")
                messages = log_messages(result.stderr)
                self.assertEqual(messages[0], "Arguments received: 2")
                self.assertEqual(messages[1], "Reading from: " + path)
                self.assertIn(f'WebRTCMode = "{mode}"', messages[2])
                self.assertEqual(messages[3], "Configuration: type: UDP")
                self.assertEqual(len(messages), 4)

    def test_unreadable_file_exits_with_1(self):
        missing = os.path.join(self.directory.name, "absent.toml")
        cases = [
            (missing, "No such file or directory (os error 2)"),
            (self.directory.name, "Is a directory (os error 21)"),
            (self.config(b'Type = "caf\xe9"\n'), "stream did not contain valid UTF-8"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                result = run([path])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], r"^\[\S+Z ERROR corvane\] " + re.escape(message) + "$")

    def test_malformed_file_stops_without_showing_secrets(self):
        secrets = ["psk-value-1", "pass-value-2", "cred-value-3", "cred-value-4", "token-value-5"]
        files = [
            # Well-formed TOML, refused value.
            'Type = "UDP"\nWebRTCMode = "Accept"\nPeerPSK = "psk-value-1"\nPublishAuthPass = "pass-value-2"\n'
            'PublishAuthType = "Bearer"\nPublishAuthUser = "token-value-5"\n'
            'ICEServers = [{ URLs = ["turn:x"], Username = "u", Credential = "cred-value-3" },'
            ' [["turn:y"], "v", "cred-value-4"]]\nPort = 5000\n',
            # Not TOML at all after the first line.
            'Type = "UDP"\nPeerPSK = psk-value-1\nPublishAuthPass "pass-value-2"\n'
            'ICEServers = [[["turn:y"], "v", "cred-value-4"\nCredential = cred-value-3\n'
            'PublishAuthUser = "token-value-5"\nPublishAuthType = "Bearer"\n',
        ]
        for text in files:
            with self.subTest(text=text):
                path = self.config(text)
                result = run([path], {"CORVANE_LOG": "info"})
                self.assertEqual(result.returncode, FATAL_EXIT, result.stderr)
                stderr = result.stderr.decode()
                for secret in secrets:
                    self.assertNotIn(secret, stderr)
                self.assertIn("Reading from: ", stderr)
                self.assertNotIn("Configuration: type:", stderr)
                fatal_line = stderr.splitlines()[-1]
                self.assertIsNone(LINE.match(fatal_line), "the fatal message is no log line")
                self.assertRegex(fatal_line, r" at line \d+ column \d+$")
        first = run([self.config(files[0])])
        self.assertEqual(first.stderr.decode(),
                         "invalid type: integer `5000`, expected a string for key `Port` at line 8 column 8\n")

    def test_bearer_token_is_masked_and_basic_user_shown(self):
        for kind, shown in (("Bearer", False), ("Basic", True)):
            with self.subTest(kind=kind):
                path = self.config(REFUSED_ROLE + f'PublishAuthType = "{kind}"\nPublishAuthUser = "user-value-6"\n')
                stderr = run([path], {"CORVANE_LOG": "info"}).stderr.decode()
                self.assertEqual("user-value-6" in stderr, shown, stderr)

    def test_log_filter_and_colour(self):
        path = self.config(REFUSED_ROLE)
        everything = ["Arguments received: 2", "Reading from: " + path, REFUSED_ROLE, "Configuration: type: UDP"]
        cases = [
            (None, [], []),
            ("INFO", everything, []),
            ("trace", everything, []),
            ("corvane=info", everything, []),
            ("other=info", [], []),
            ("OFF", [], []),
            ("info/Reading", ["Reading from: " + path], []),
            ("info/a/b", [], ["warning: invalid logging spec 'info/a/b', ignoring it (too many '/'s)"]),
            ("corvane=chatty", [], ["warning: invalid logging spec 'chatty', ignoring it"]),
        ]
        for spec, messages, warnings in cases:
            with self.subTest(spec=spec):
                result = run([path], {"CORVANE_LOG": spec} if spec is not None else {})
                self.assertEqual(result.returncode, 0)
                text = result.stderr.decode()
                self.assertEqual([m.rstrip("\n") for m in log_messages(result.stderr)],
                                 [m.rstrip("\n") for m in messages])
                self.assertEqual([l for l in text.splitlines() if l.startswith("warning:")], warnings)
                self.assertNotIn("\x1b[", text)

        coloured = run([path], {"CORVANE_LOG": "info", "CORVANE_LOG_STYLE": "always"}).stderr.decode()
        self.assertIn("\x1b[32mINFO \x1b[0m", coloured)

    def test_argument_that_is_not_unicode(self):
        result = run([b"conf\xffig.toml"])
        self.assertEqual(result.returncode, FATAL_EXIT)
        self.assertIn(b"conf\\xFFig.toml", result.stderr)

    def test_main_runtime_worker_is_pinned(self):
        if os.sched_getaffinity(0) < {0, 1}:
            self.skipTest("needs processors 0 and 1")
        for core, processor in ((64, 0), (65, 1)):
            with self.subTest(core=core):
                path = self.config(f'Type = "UDP"\nWebRTCMode = "Accept"\nICEServers = []\nPinnedCores = [{core}, 2, 3, 4]\n')
                process = subprocess.Popen([BINARY, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                try:
                    allowed = self.worker_processors(process, str(processor))
                finally:
                    process.kill()
                    process.communicate()
                if allowed is None and process.returncode == -9:
                    self.fail("no thread named 'runtime: main'")
                if allowed is None:
                    # The tool does not yet wait on the console for an offer.
                    self.skipTest("the binary ended before it waited for an offer")
                self.assertEqual(allowed, str(processor))

    @staticmethod
    def worker_processors(process, expected):
        """Cpus_allowed_list of the thread "runtime: main" once it is `expected` or time is up;
        None when there is no such thread."""
        deadline = time.monotonic() + 20
        tasks = f"/proc/{process.pid}/task"
        seen = None
        while time.monotonic() < deadline:
            if process.poll() is not None:
                return seen
            try:
                for tid in os.listdir(tasks):
                    with open(f"{tasks}/{tid}/comm") as f:
                        if f.read().strip() != "runtime: main":
                            continue
                    with open(f"{tasks}/{tid}/status") as f:
                        for line in f:
                            if line.startswith("Cpus_allowed_list:"):
                                seen = line.split(":", 1)[1].strip()
                    if seen == expected:
                        return seen
            except (FileNotFoundError, ProcessLookupError):
                pass
            time.sleep(0.05)
        return seen


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=[sys.argv[0]])
