#!/usr/bin/python3
"""A WebSocket signalling endpoint for the unit tests, on loopback only.

Listens on three ports: plain ws, wss with a certificate for localhost / 127.0.0.1, and wss with
a certificate for another name. The certificates come from a CA made here with the openssl
command; its file is announced so that the test can trust it through SSL_CERT_FILE.

First line on stdout: {"ws": port, "wss": port, "wss_wrong_name": port, "ca": path}.
Then one JSON line per finished connection: what the client sent (headers, every frame after
the handshake, whether it closed the TCP connection) and, for /receive, whether the signed
message verified. The path of the request chooses what the endpoint does after the handshake:

  /text?payload=T        send T as one text message
  /signed?psk=K&payload=T[&skew=S][&tamper=1]
                         send T inside a signed, time-stamped envelope (time stamp now + S s)
  /badtext               send a text message that is not UTF-8
  /binary /ping /pong /close
                         send one such frame
  /silent                send nothing
  /hangup                close the TCP connection at once
  /receive?psk=K         read one text message and verify its envelope with K
  any action may take &delay=S: wait S seconds before it.

Exits when its stdin closes (the test process is gone).
"""
import hashlib
import hmac
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from websockets.frames import Opcode
from websockets.http11 import Request
from websockets.server import ServerConnection

# Bounds every wait, so that a client that never closes cannot hold the endpoint.
CONNECTION_LIMIT_SECONDS = 30

print_lock = threading.Lock()


def report(record):
    with print_lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=corvane test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, san in (("server", "DNS:localhost,IP:127.0.0.1"), ("other", "DNS:other.invalid")):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}")
        with open(os.path.join(folder, f"{name}.ext"), "w") as ext:
            ext.write(f"subjectAltName={san}\n")
        run("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext")


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key"))
    return context


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def signed_message(psk, payload, skew, tamper):
    stamp = int(time.time() * 1_000_000) + int(skew * 1_000_000)
    timed = compact({"Timestamp": str(stamp), "Message": payload})
    mac = hmac.new(psk.encode(), timed.encode(), hashlib.sha256).hexdigest()
    if tamper:
        mac = mac[:-1] + ("0" if mac[-1] != "0" else "1")
    return compact({"MessageWithTime": timed, "MAC": mac})


def verify(psk, text):
    try:
        envelope = json.loads(text)
    except ValueError:
        return {"verified": False}
    timed_text = envelope["MessageWithTime"]
    expected = hmac.new(psk.encode(), timed_text.encode(), hashlib.sha256).hexdigest()
    timed = json.loads(timed_text)
    return {
        "verified": hmac.compare_digest(expected, envelope["MAC"]),
        "compact": text == compact(envelope) and timed_text == compact(timed),
        "timestamp": timed["Timestamp"],
        "message": timed["Message"],
    }


class Session:
    def __init__(self, sock):
        self.sock = sock
        self.connection = ServerConnection(max_size=None)
        self.frames = []
        self.eof = False
        self.error = None

    def flush(self):
        for chunk in self.connection.data_to_send():
            if chunk:
                self.sock.sendall(chunk)

    def read_some(self):
        """Reads once; returns the events, or None at the end of the connection."""
        try:
            data = self.sock.recv(65536)
        except (ConnectionError, ssl.SSLError, OSError) as error:
            self.error = type(error).__name__
            return None
        if not data:
            self.eof = True
            return None
        self.connection.receive_data(data)
        return self.connection.events_received()

    def handshake(self):
        while True:
            events = self.read_some()
            if events is None:
                return None
            for event in events:
                if isinstance(event, Request):
                    self.connection.send_response(self.connection.accept(event))
                    self.flush()
                    return event

    def record(self, frame):
        self.frames.append({"opcode": frame.opcode.name, "fin": frame.fin,
                            "data": frame.data.decode("utf-8", "replace")})

    def drain(self):
        """Records every frame until the client closes the connection."""
        while True:
            events = self.read_some()
            if events is None:
                return
            for frame in events:
                self.record(frame)
            # No answer to the client's control frames: the tests look for what it sends.
            self.connection.data_to_send()


def serve_one(sock, context):
    sock.settimeout(CONNECTION_LIMIT_SECONDS)
    if context is not None:
        try:
            sock = context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError) as error:
            report({"tls_error": str(error)})
            sock.close()
            return
    session = Session(sock)
    request = session.handshake()
    if request is None:
        report({"path": None, "eof": session.eof})
        sock.close()
        return
    url = urllib.parse.urlsplit(request.path)
    query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
    record = {"path": url.path, "authorization": request.headers.get("Authorization"),
              "header_names": sorted({name.lower() for name in request.headers.keys()})}
    time.sleep(float(query.get("delay", "0")))
    connection = session.connection
    action = url.path
    if action == "/text":
        connection.send_text(query["payload"].encode())
    elif action == "/signed":
        connection.send_text(signed_message(query["psk"], query["payload"],
                                            float(query.get("skew", "0")),
                                            query.get("tamper") == "1").encode())
    elif action == "/badtext":
        connection.send_text(b"\xff\xfe")
    elif action == "/binary":
        connection.send_binary(b"\x01\x02")
    elif action == "/ping":
        connection.send_ping(b"are you there")
    elif action == "/pong":
        connection.send_pong(b"unasked")
    elif action == "/close":
        connection.send_close(1000, "bye")
    elif action == "/hangup":
        sock.close()
        report(record)
        return
    session.flush()
    session.drain()
    record.update({"frames": session.frames, "eof": session.eof, "error": session.error})
    if action == "/receive":
        texts = [f["data"] for f in session.frames if f["opcode"] == "TEXT"]
        if texts:
            record.update(verify(query["psk"], texts[0]))
    report(record)
    sock.close()


def listen(context):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept_loop():
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=serve_one, args=(sock, context), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def main():
    folder = tempfile.mkdtemp(prefix="corvane-ws-")
    try:
        make_certificates(folder)
        ports = {
            "ws": listen(None),
            "wss": listen(tls_context(folder, "server")),
            "wss_wrong_name": listen(tls_context(folder, "other")),
            "ca": os.path.join(folder, "ca.pem"),
        }
        report(ports)
        sys.stdin.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
