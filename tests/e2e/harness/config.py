"""Temporary TOML configuration files written from keyword arguments."""

import atexit
import os
import shutil
import tempfile

_dir = None


def _temp_dir():
    global _dir
    if _dir is None:
        _dir = tempfile.mkdtemp(prefix="corvane-e2e-config-")
        atexit.register(shutil.rmtree, _dir, True)
    return _dir


def _string(s):
    out = []
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\u{ord(ch):04X}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def _value(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return _string(v)
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {_value(x)}" for k, x in v.items() if x is not None) + " }"
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_value(x) for x in v) + "]"
    raise TypeError(f"no TOML form for {v!r}")


def toml_text(**keys):
    """Top-level `Key = value` lines in the given order; None leaves a key out.

    str, bool, int, lists and dicts (inline tables, e.g. ICEServers entries) are written as such;
    pass Port="5000" (a string) as the tool expects, or Port=5000 to test the refusal.
    """
    return "".join(f"{k} = {_value(v)}\n" for k, v in keys.items() if v is not None)


def write_config(text=None, **keys):
    """Writes a configuration file and returns its path; removed when the test process exits.

    Either give the raw `text`, or keys as for toml_text, e.g.
    write_config(Type="UDP", WebRTCMode="Accept", Address="10.213.0.1", Port="9000", ICEServers=[]).
    """
    if text is None:
        text = toml_text(**keys)
    elif keys:
        raise TypeError("give either text or keys")
    fd, path = tempfile.mkstemp(suffix=".toml", dir=_temp_dir())
    with os.fdopen(fd, "wb") as f:
        f.write(text.encode() if isinstance(text, str) else text)
    return path


def ice_server(urls, username=None, credential=None):
    """One ICEServers entry in table form."""
    return {"URLs": [urls] if isinstance(urls, str) else list(urls), "Username": username,
            "Credential": credential}
