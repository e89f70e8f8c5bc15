#!/usr/bin/python3
"""Writes the committed seed corpora of the fuzz targets, fuzz/corpus/<target>.

The seeds are real outside input, made by code that shares nothing with the
library:
  - replies of the reference risk server (tools/reference_server), started
    on 127.0.0.1 and asked over HTTP in every reply mode and both schemes:
    the enciphered bodies, the archives inside them and the envelopes or JSON
    texts inside those;
  - store files of both kinds and mirror values, written by the independent
    store codec (tests/store/store_codec.py);
  - deny lists enciphered with python3-cryptography's AES;
  - event lists and host JSON objects in the forms the library reads and
    writes.
Key texts are read from CMakeLists.txt, so the seeds follow the build's keys.

    /usr/bin/python3 -B fuzz/make_corpus.py      # rewrites fuzz/corpus/*

Each seed is named by the SHA-1 of its bytes (as libFuzzer names units), so
running the script again changes nothing unless the server or the formats
changed.
"""

import base64
import hashlib
import http.client
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERVER_DIR = os.path.join(ROOT, "tools", "reference_server")
sys.dont_write_bytecode = True
sys.path.insert(0, SERVER_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "store"))

import risk_ciphers  # noqa: E402
import risk_schema  # noqa: E402
import store_codec  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

# The first application key of wire_exchange_reply_fuzz.cc's table: replies
# enciphered under it decipher in the target.
APP_KEY = b"fuzz-app-key"
PACKAGE = "com.example.fuzz"
TOKEN = "rt0123456789abcdef0123456789abcdef"


def build_settings():
    """The CACHE STRING settings of CMakeLists.txt."""
    text = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    return dict(re.findall(r'set\((RISK_\w+) "([^"]*)" CACHE STRING', text))


class Corpus:
    def __init__(self):
        self.seeds = {}

    def add(self, target, data):
        self.seeds.setdefault(target, set()).add(bytes(data))

    def write(self):
        out = os.path.join(HERE, "corpus")
        for target, seeds in sorted(self.seeds.items()):
            d = os.path.join(out, target)
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            for seed in seeds:
                with open(os.path.join(d, hashlib.sha1(seed).hexdigest()), "wb") as f:
                    f.write(seed)
            print("%-28s %3d seeds, %6d bytes" % (target, len(seeds), sum(len(s) for s in seeds)))


# ---- the reference server -----------------------------------------------------

class Server:
    def __init__(self):
        self.proc = subprocess.Popen(
            [sys.executable, "-B", os.path.join(SERVER_DIR, "reference_server.py"), "--port", "0",
             "--exit-on-stdin-eof"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise RuntimeError("reference server did not start: %r" % line)
        self.port = int(line.split()[1])

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)

    def call(self, path, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("POST", path, body=body)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def control(self, **settings):
        status, body = self.call("/__control", json.dumps(settings).encode())
        if status != 200:
            raise RuntimeError("control %r: %r" % (settings, body))

    def exchange(self, path, plain, gm):
        scheme = risk_ciphers.Scheme(APP_KEY, gm)
        query = [("sign", scheme.sign(plain)), ("appKey", APP_KEY.decode()), ("app", PACKAGE),
                 ("version", "v7_3_14r_df6398ec")]
        if gm:
            query.append(("alg", "gm"))
        from reference_server import zip_one
        status, body = self.call(path + "?" + urllib.parse.urlencode(query), scheme.encrypt(zip_one(plain)))
        return scheme, status, body


def token_request():
    kv = risk_schema.KeyValueList()
    for k, v in (("K1", "Pixel"), ("K10", "x86"), ("K300", "3")):
        e = kv.entries.add()
        e.key, e.value = k.encode(), v.encode()
    env = risk_schema.RequestEnvelope(kind=1002, body=kv.SerializeToString())
    env.header.sdk_version = b"v7_3_14r_df6398ec"
    env.header.app_key = APP_KEY
    env.header.package_name = PACKAGE.encode()
    env.header.marker = 1
    return env.SerializeToString()


def unzip_entry(archive):
    try:
        with zipfile.ZipFile(io.BytesIO(archive)) as zf:
            return zf.read("data")
    except (zipfile.BadZipFile, KeyError, OSError, ValueError):
        return None


def server_seeds(corpus):
    server = Server()
    try:
        cases = [
            ("/udid/m1", {"mode": "normal", "token": TOKEN}),
            ("/udid/m1", {"mode": "status", "status": -10006}),
            ("/udid/m1", {"mode": "status", "status": -10001}),
            ("/udid/m1", {"mode": "kind", "kind": 1001}),
            ("/udid/m1", {"mode": "empty_token_body"}),
            ("/udid/m1", {"mode": "not_envelope"}),
            ("/udid/m1", {"mode": "huge_claim", "token": TOKEN}),
            ("/udid/m1", {"mode": "not_zip"}),
            ("/udid/m1", {"mode": "garbage"}),
            ("/udid/sa-m", {"mode": "normal"}),
        ]
        for path, settings in cases:
            plain = token_request() if path.endswith("/m1") else b'{"K1": "Pixel", "seq": 1}'
            for gm in (False, True):
                server.control(**dict({"token": TOKEN}, **settings))
                scheme, status, body = server.exchange(path, plain, gm)
                if status != 200:
                    raise RuntimeError("%s %r: HTTP %d" % (path, settings, status))
                control = 1 if gm else 0
                # The body as it came: the exchange target's raw mode.
                corpus.add("wire_exchange_reply_fuzz", bytes([control | 2]) + body)
                archive = scheme.decrypt(body)
                if not archive:
                    continue
                corpus.add("wire_exchange_reply_fuzz", bytes([control]) + archive)
                corpus.add("wire_zip_fuzz", archive)
                reply = unzip_entry(archive)
                if reply is None:
                    continue
                if path.endswith("/m1"):
                    corpus.add("wire_token_reply_fuzz", reply)
                else:
                    corpus.add("json_parse_fuzz", reply)
    finally:
        server.close()


# ---- store files, mirrors, deny lists, JSON -----------------------------------

def store_documents():
    token_entry = {"app1:token": TOKEN, "app1:token_time": "1718100000000"}
    return [
        {PACKAGE: token_entry},
        {PACKAGE: dict(token_entry, **{"app1:Scene": "pay", "uuid": "2f1c6e4a-8b0d-4c3e-9f7a-1d2e3f405162"}),
         "com.example.other": {"app2:report_time": "1718100001000", "app2:report_failures": "2"}},
        {PACKAGE: {"name with \"quotes\"": "value\nwith\tcontrol \u00e9 bytes", "empty": ""}},
        {},
    ]


def json_text(value):
    """The library's JSON form: keys sorted, ": " and ", " separators."""
    return json.dumps(value, sort_keys=True, ensure_ascii=False, separators=(", ", ": ")).encode("utf-8")


def store_seeds(corpus, settings):
    files = [(b"xxtea", settings["RISK_STORE_FILE1_KEY"].encode()),
             (b"rc4", settings["RISK_STORE_FILE2_KEY"].encode())]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "store.db")
        for doc in store_documents():
            text = json_text(doc)
            corpus.add("json_parse_fuzz", text)
            # The store target also takes its input as the document text.
            corpus.add("store_file_fuzz", text)
            for cipher, key in files:
                corpus.add("store_file_fuzz", store_codec.encode_file(path, cipher, key, text))


def mirror_seeds(corpus, settings):
    for i in (1, 2, 3):
        value_key = settings["RISK_MIRROR%d_VALUE_KEY" % i].encode()
        for value in (TOKEN.encode(), b"1718100000000", b"pay", "\u00e9t\u00e9".encode()):
            corpus.add("mirror_deny_list_fuzz", b"\x00" + store_codec.b64encode(
                store_codec.xxtea_encrypt(value, value_key)))
            corpus.add("mirror_deny_list_fuzz", b"\x01" + value)


def deny_seeds(corpus, settings):
    key = settings["RISK_DENY_LIST_KEY"].encode()
    for names in (b"device_ids", b"device_ids|wifi_info", b"app_info|a|b|", b"|", b"K1|a|b|device_ids_ext"):
        pad = 16 - len(names) % 16
        enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
        cipher = enc.update(names + bytes([pad]) * pad) + enc.finalize()
        corpus.add("mirror_deny_list_fuzz", b"\x02" + base64.b64encode(cipher))
        corpus.add("mirror_deny_list_fuzz", b"\x03" + names)


def event_and_host_json(corpus):
    events = [
        [{"code": 17, "event": 1, "msg": "", "ts": 1718100000000},
         {"code": 50, "event": 5, "msg": "hook framework", "ts": 1718100000123},
         {"code": 3, "event": 1000, "msg": "state text", "ts": 1718100000456}],
        [{"code": 12, "event": 3, "msg": "emulator file", "ts": 9223372036854775807},
         {"code": -2147483648, "event": 2, "ts": 0}],
    ]
    for e in events:
        corpus.add("json_parse_fuzz", json_text(e))
    host = [
        {"K1131": "wlan0", "K1132": "02:00:00:00:00:00"},
        {"K77": "", "K56": "\u4e2d\u6587", "nested": {"a": [1, 2.5, -3e10, True, False, None]}},
        {"escapes": "\\\"\b\f\n\r\t\u0001 \U0001F600"},
    ]
    for h in host:
        corpus.add("json_parse_fuzz", json_text(h))
        corpus.add("json_parse_fuzz", json.dumps(h).encode())  # the host's own spacing
    # Escaped surrogates as a Java host writes them: a pair and a lone one.
    corpus.add("json_parse_fuzz", b'{"pair": "\\ud83d\\ude00", "lone": "\\udc00"}')


def main():
    settings = build_settings()
    corpus = Corpus()
    server_seeds(corpus)
    store_seeds(corpus, settings)
    mirror_seeds(corpus, settings)
    deny_seeds(corpus, settings)
    event_and_host_json(corpus)
    corpus.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
