"""Where things are: the source tree, the build tree, the binary under test, helper programs."""

import os
import shutil

_HERE = os.path.dirname(os.path.abspath(__file__))


def source_dir():
    return os.environ.get("CORVANE_SOURCE_DIR") or os.path.abspath(os.path.join(_HERE, "..", "..", ".."))


def build_dir():
    return os.environ.get("CORVANE_BUILD_DIR") or os.path.join(source_dir(), "build")


def corvane_binary():
    return os.environ.get("CORVANE_BINARY") or os.path.join(build_dir(), "src", "bin", "corvane", "corvane")


def peers_dir():
    return os.path.join(source_dir(), "tests", "peers")


def node():
    return shutil.which("node") or "/usr/bin/node"
