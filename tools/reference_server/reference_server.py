#!/usr/bin/python3
"""Reference risk server for tests and the demo (not part of the library).

Serves the two risk paths on 127.0.0.1 the way a real risk server would:
POST /udid/m1 (device token) and POST /udid/sa-m (situation report). It reads
the query parameters sign, appKey, app, version and alg, deciphers the body
with the scheme that alg names, unzips the one-entry archive, checks the
signature against the plain body and decodes it: a RequestEnvelope on the
token path, a JSON text on the situation path. It answers with a zipped,
enciphered ResponseEnvelope (kind 1002, status 0, a fresh token) or JSON text.

Any other POST path is served as a token request, except one ending in
"/sa-m", which is a situation report (so custom server addresses work).

Control endpoints on the same port (see README.md for the full protocol):
  POST /__control   JSON settings that make the server misbehave
  GET  /__control   the settings in force
  GET  /__requests  JSON list of every decoded request
  POST /__reset     forget requests and settings
  POST /__shutdown  stop the server

Usage: reference_server.py [--port N] [--host 127.0.0.1] [--exit-on-stdin-eof]
With --port 0 a free port is chosen; the first line on stdout is "PORT <n>".
Uses only Debian's python3 with python3-cryptography and python3-protobuf.
"""

import argparse
import io
import json
import os
import secrets
import struct
import sys
import threading
import time
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import risk_ciphers  # noqa: E402
import risk_decode  # noqa: E402
import risk_schema  # noqa: E402

MODES = ("normal", "empty", "garbage", "not_zip", "not_envelope", "status", "kind",
         "empty_token_body", "huge_claim", "drop", "raw")
# Modes that only change token replies; situation replies stay normal.
TOKEN_ONLY_MODES = ("not_envelope", "status", "kind", "empty_token_body")
HUGE_CLAIM = 0xF0000000
MAX_BODY = 64 << 20

DEFAULT_SETTINGS = {
    "mode": "normal",
    "status": -10006,
    "kind": 1001,
    "http_status": 200,
    "delay_ms": 0,
    "token": None,
    "situation_reply": None,
    "body_hex": "",
    "count": None,
}


def _text(b):
    """Bytes as JSON-safe text (invalid UTF-8 replaced)."""
    return b.decode("utf-8", "replace")


def zip_one(data: bytes) -> bytes:
    """One-entry archive "data", deflate level 5, as the client makes it."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        info = zipfile.ZipInfo("data", date_time=(1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        zf.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=5)
    return buf.getvalue()


def claim_huge(archive: bytes) -> bytes:
    """The same archive with both headers claiming an enormous entry."""
    b = bytearray(archive)
    local = b.find(b"PK\x03\x04")
    central = b.find(b"PK\x01\x02")
    struct.pack_into("<I", b, local + 22, HUGE_CLAIM)
    struct.pack_into("<I", b, central + 24, HUGE_CLAIM)
    return bytes(b)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.records = []
        self.settings = dict(DEFAULT_SETTINGS)

    def reset(self):
        with self.lock:
            self.records = []
            self.settings = dict(DEFAULT_SETTINGS)

    def set(self, update):
        settings = dict(DEFAULT_SETTINGS)
        for k, v in update.items():
            if k not in DEFAULT_SETTINGS:
                raise ValueError("unknown setting %r" % k)
            settings[k] = v
        if settings["mode"] not in MODES:
            raise ValueError("unknown mode %r" % settings["mode"])
        if settings["status"] not in risk_schema.RESPONSE_STATUSES:
            raise ValueError("status must be a ResponseStatus value")
        if settings["kind"] not in risk_schema.MESSAGE_KINDS:
            raise ValueError("kind must be a MessageKind value")
        bytes.fromhex(settings["body_hex"] or "")
        with self.lock:
            self.settings = settings
        return settings

    def take_settings(self):
        """The settings for one risk request, counting down "count"."""
        with self.lock:
            current = dict(self.settings)
            count = self.settings.get("count")
            if count is not None:
                if count <= 1:
                    self.settings = dict(DEFAULT_SETTINGS)
                else:
                    self.settings["count"] = count - 1
            return current

    def add(self, record):
        with self.lock:
            record["seq"] = len(self.records) + 1
            self.records.append(record)

    def dump(self):
        with self.lock:
            return json.dumps(self.records, sort_keys=True)


def decode_query(raw_query):
    pairs = urllib.parse.parse_qsl(raw_query, keep_blank_values=True, encoding="utf-8",
                                   errors="surrogateescape")
    values = {}
    order = []
    for k, v in pairs:
        order.append(k)
        values[k] = v.encode("utf-8", "surrogateescape")
    return values, order


def decode_request(path, raw_query, body):
    """Deciphers and decodes one request. Returns (record, scheme, plain)."""
    query, order = decode_query(raw_query)
    record = {
        "path": path,
        "raw_query": raw_query,
        "query": {k: _text(v) for k, v in query.items()},
        "query_order": order,
        "body_bytes": len(body),
        "deciphered": False,
        "unzipped": False,
        "sign_ok": False,
        "decoded": False,
    }
    app_key = query.get("appKey", b"")
    gm = query.get("alg") == b"gm"
    scheme = risk_ciphers.Scheme(app_key, gm)
    record["scheme"] = scheme.name
    situation = path.endswith("/sa-m")
    record["type"] = "situation" if situation else "token"

    archive = scheme.decrypt(body)
    if not archive:
        record["error"] = "body does not decipher"
        return record, scheme, None
    record["deciphered"] = True
    try:
        plain, record["zip"] = risk_decode.unzip_entry(archive)
    except risk_decode.DecodeError as exc:
        record["error"] = str(exc)
        return record, scheme, None
    record["unzipped"] = True
    record["plain_bytes"] = len(plain)
    record["sign_ok"] = query.get("sign", b"").decode("ascii", "replace") == scheme.sign(plain)

    try:
        if situation:
            record["situation"] = _text(plain)
            record["situation_json"] = risk_decode.decode_situation(plain)
        else:
            record.update(risk_decode.decode_envelope(plain))
    except risk_decode.DecodeError as exc:
        record["error"] = str(exc)
        return record, scheme, plain
    record["decoded"] = True
    return record, scheme, plain


def token_reply(settings, record):
    mode = settings["mode"]
    token = settings["token"] or ("rt" + secrets.token_hex(16))
    if mode == "not_envelope":
        return b"this is no protocol buffer \xff\xff\xff"
    kind = risk_schema.KIND_DEVICE_TOKEN
    status = 0
    body = risk_schema.TokenBody(token=token.encode("utf-8")).SerializeToString()
    if mode == "status":
        status = settings["status"]
    elif mode == "kind":
        kind = settings["kind"]
    elif mode == "empty_token_body":
        body = b""
    record["reply_token"] = token if body else None
    env = risk_schema.ResponseEnvelope(kind=kind, status=status, body=body)
    return env.SerializeToString()


def situation_reply(settings, record):
    text = settings["situation_reply"]
    if text is None:
        text = json.dumps({"code": 0, "message": "ok", "seq": record.get("seq", 0)},
                          sort_keys=True)
    return text.encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "RiskReference/1"

    def log_message(self, fmt, *args):  # keep test output quiet
        if self.server.verbose:
            sys.stderr.write("reference_server: " + (fmt % args) + "\n")

    # ---- plumbing ----
    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            total = 0
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_BODY:
                    raise ValueError("body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline(3)
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length < 0 or length > MAX_BODY:
            raise ValueError("bad Content-Length")
        return self.rfile.read(length) if length else b""

    def _send(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def _send_json(self, status, obj):
        self._send(status, json.dumps(obj, sort_keys=True).encode("utf-8"), "application/json")

    # ---- verbs ----
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        state = self.server.state
        if path == "/__requests":
            self._send(200, state.dump().encode("utf-8"), "application/json")
        elif path == "/__control":
            with state.lock:
                self._send_json(200, state.settings)
        elif path == "/__health":
            self._send_json(200, {"ok": True})
        else:
            self._send(404, b"")

    def do_POST(self):
        parts = urllib.parse.urlsplit(self.path)
        state = self.server.state
        try:
            body = self._read_body()
        except ValueError:
            self._send(400, b"")
            return
        if parts.path == "/__control":
            try:
                update = json.loads(body.decode("utf-8") or "{}")
                if not isinstance(update, dict):
                    raise ValueError("settings must be a JSON object")
                settings = state.set(update)
            except (ValueError, TypeError) as exc:
                self._send_json(400, {"ok": False, "error": str(exc)})
                return
            self._send_json(200, {"ok": True, "settings": settings})
            return
        if parts.path == "/__reset":
            state.reset()
            self._send_json(200, {"ok": True})
            return
        if parts.path == "/__shutdown":
            self._send_json(200, {"ok": True})
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return
        self._serve_risk(parts.path, parts.query, body)

    def _serve_risk(self, path, raw_query, body):
        state = self.server.state
        settings = state.take_settings()
        record, scheme, plain = decode_request(path, raw_query, body)
        record["reply"] = {"mode": settings["mode"], "http_status": settings["http_status"]}
        if settings["delay_ms"]:
            time.sleep(settings["delay_ms"] / 1000.0)

        if plain is None or not record["decoded"]:
            record["reply"].update(mode="rejected", http_status=400)
            state.add(record)
            self._send(400, b"")
            return
        if not record["sign_ok"]:
            record["reply"].update(mode="rejected", http_status=403)
            state.add(record)
            self._send(403, b"")
            return

        mode = settings["mode"]
        if record["type"] == "situation" and mode in TOKEN_ONLY_MODES:
            mode = "normal"
            record["reply"]["mode"] = mode
        # seq is assigned by add(); the situation reply quotes it.
        state.add(record)
        if mode == "drop":
            self.close_connection = True
            return
        if mode == "empty":
            payload = b""
        elif mode == "garbage":
            payload = scheme.undecipherable()
        elif mode == "not_zip":
            payload = scheme.encrypt(b"this text is no zip archive")
        elif mode == "raw":
            payload = bytes.fromhex(settings["body_hex"] or "")
        else:
            if record["type"] == "situation":
                reply = situation_reply(settings, record)
            else:
                reply = token_reply(settings, record)
            archive = zip_one(reply)
            if mode == "huge_claim":
                archive = claim_huge(archive)
            payload = scheme.encrypt(archive)
        self._send(settings["http_status"], payload)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="stop when standard input closes (the parent went away)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv)

    server = Server((args.host, args.port), Handler)
    server.state = State()
    server.verbose = args.verbose
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    if args.exit_on_stdin_eof:
        def watch():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            except OSError:
                pass
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
