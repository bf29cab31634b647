"""mimalloc is the allocator of the whole corvane process: every C allocation function that any
loaded object uses (the C library's own calls, libstdc++, whose operator new and delete call
them, GLib, toml++, our code) is bound to mimalloc, and mimalloc is the one serving the run.
Sanitizer builds leave mimalloc out."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BINARY = os.environ.get("CORVANE_BINARY", "build/src/bin/corvane/corvane")
BUILD_DIR = os.environ.get("CORVANE_BUILD_DIR", "build")
ALLOCATION_SYMBOLS = {
    "malloc", "free", "calloc", "realloc", "reallocarray", "posix_memalign", "aligned_alloc", "memalign",
    "valloc", "pvalloc", "malloc_usable_size",
}
BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]: normal symbol `([^']+)'")


def sanitizer_build():
    try:
        with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
            return any(line.strip().upper() == "CORVANE_SANITIZE:BOOL=ON" for line in f)
    except FileNotFoundError:
        return False


@unittest.skipIf(sanitizer_build(), "the sanitizer build uses the sanitizers' allocator")
class Allocator(unittest.TestCase):
    def run_tool(self, env):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "corvane.toml")
            with open(path, "w") as f:
                f.write('Type = "UDP"\nWebRTCMode = "Offer"\nICEServers = []\nPeerPSK = "x"\n')
            environment = dict(os.environ, CORVANE_LOG="info", **env)
            return subprocess.run([BINARY, path], env=environment, capture_output=True, timeout=60)

    def test_every_allocation_symbol_is_bound_to_mimalloc(self):
        # Binding everything at start shows each object's references, not only the called ones.
        result = self.run_tool({"LD_DEBUG": "bindings", "LD_BIND_NOW": "1"})
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        bindings = [m.groups() for m in BINDING.finditer(result.stderr.decode(errors="replace"))]
        allocation = [(os.path.basename(user), os.path.basename(provider), symbol)
                      for user, provider, symbol in bindings if symbol in ALLOCATION_SYMBOLS]
        past_mimalloc = [b for b in allocation if not b[1].startswith("libmimalloc")]
        self.assertEqual(past_mimalloc, [], "allocation functions bound past mimalloc")
        users = {(user, symbol) for user, _, symbol in allocation}
        for needed in (("libc.so.6", "malloc"), ("libc.so.6", "free"), ("libstdc++.so.6", "malloc"),
                       ("libstdc++.so.6", "free")):
            self.assertIn(needed, users)
        # operator new and delete: mimalloc's own, or libstdc++'s, which call malloc and free.
        for user, provider, symbol in bindings:
            if re.match(r"^_Z(nw|na|dl|da)", symbol):
                self.assertRegex(os.path.basename(provider), r"^(libmimalloc|libstdc\+\+)", (user, symbol))

    def test_mimalloc_serves_the_run(self):
        result = self.run_tool({"MIMALLOC_SHOW_STATS": "1", "MIMALLOC_VERBOSE": "1"})
        self.assertEqual(result.returncode, 0)
        stderr = result.stderr.decode(errors="replace")
        self.assertIn("mimalloc: process init", stderr)
        self.assertIn("heap stats:", stderr)
        self.assertIn("Configuration: type: UDP", stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=[sys.argv[0]])
