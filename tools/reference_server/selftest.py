#!/usr/bin/python3
"""Checks the reference risk server on its own: a python client builds
requests with the server's cipher and schema modules, posts them over
loopback and checks the replies and the decoded records, for both schemes
and every misbehaviour mode."""

import http.client
import io
import json
import os
import struct
import subprocess
import sys
import unittest
import urllib.parse
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import risk_ciphers  # noqa: E402
import risk_schema  # noqa: E402
from reference_server import zip_one  # noqa: E402

APP_KEY = "self test+key/ü"


def make_request(entries):
    kv = risk_schema.KeyValueList()
    for k, v in entries:
        e = kv.entries.add()
        e.key, e.value = k.encode(), v.encode()
    env = risk_schema.RequestEnvelope(kind=1002, body=kv.SerializeToString())
    env.header.sdk_version = b"v-test"
    env.header.app_key = APP_KEY.encode()
    env.header.marker = 1
    return env.SerializeToString()


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.Popen(
            ["/usr/bin/python3", "-B", os.path.join(HERE, "reference_server.py"), "--port", "0",
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = cls.proc.stdout.readline().decode()
        assert line.startswith("PORT "), line
        cls.port = int(line.split()[1])

    @classmethod
    def tearDownClass(cls):
        cls.proc.stdin.close()
        cls.proc.wait(timeout=10)

    def setUp(self):
        self.call("POST", "/__reset", b"")

    def call(self, method, path, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path, body=body)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def control(self, **settings):
        status, body = self.call("POST", "/__control", json.dumps(settings).encode())
        self.assertEqual(status, 200, body)

    def records(self):
        return json.loads(self.call("GET", "/__requests", None)[1])

    def post(self, plain, gm, path="/udid/m1", sign=None):
        scheme = risk_ciphers.Scheme(APP_KEY.encode(), gm)
        query = [("sign", sign or scheme.sign(plain)), ("appKey", APP_KEY), ("app", "com.example"),
                 ("version", "v-test")]
        if gm:
            query.append(("alg", "gm"))
        status, body = self.call("POST", path + "?" + urllib.parse.urlencode(query),
                                 scheme.encrypt(zip_one(plain)))
        return scheme, status, body

    def token_reply(self, scheme, body):
        with zipfile.ZipFile(io.BytesIO(scheme.decrypt(body))) as zf:
            env = risk_schema.ResponseEnvelope()
            env.ParseFromString(zf.read("data"))
        return env

    def test_token_request_both_schemes(self):
        for gm in (False, True):
            with self.subTest(gm=gm):
                self.setUp()
                scheme, status, body = self.post(make_request([("K1", "a"), ("K10", "b")]), gm)
                self.assertEqual(status, 200)
                env = self.token_reply(scheme, body)
                self.assertEqual((env.kind, env.status), (1002, 0))
                tb = risk_schema.TokenBody()
                tb.ParseFromString(env.body)
                rec = self.records()[-1]
                self.assertTrue(rec["sign_ok"])
                self.assertEqual(rec["scheme"], "gm" if gm else "legacy")
                self.assertEqual(rec["entries"], {"K1": "a", "K10": "b"})
                self.assertEqual(rec["entry_keys"], ["K1", "K10"])
                self.assertEqual(rec["header"]["fields"], [1, 4, 8])
                self.assertEqual(rec["query"]["appKey"], APP_KEY)
                self.assertEqual(rec["reply_token"], tb.token.decode())

    def test_situation_reply_is_json(self):
        scheme, status, body = self.post(b'{"a": 1}', True, path="/udid/sa-m")
        self.assertEqual(status, 200)
        with zipfile.ZipFile(io.BytesIO(scheme.decrypt(body))) as zf:
            reply = json.loads(zf.read("data"))
        self.assertEqual(reply["code"], 0)
        self.assertEqual(self.records()[-1]["situation_json"], {"a": 1})

    def test_bad_signature_is_refused(self):
        _, status, body = self.post(make_request([]), False, sign="0" * 32)
        self.assertEqual((status, body), (403, b""))
        self.assertFalse(self.records()[-1]["sign_ok"])

    def test_misbehaviour_modes(self):
        plain = make_request([("K1", "a")])
        for gm in (False, True):
            with self.subTest(gm=gm, mode="empty"):
                self.control(mode="empty", http_status=500)
                _, status, body = self.post(plain, gm)
                self.assertEqual((status, body), (500, b""))
            with self.subTest(gm=gm, mode="garbage"):
                self.control(mode="garbage")
                scheme, _, body = self.post(plain, gm)
                self.assertNotEqual(body, b"")
                self.assertEqual(scheme.decrypt(body), b"")
            with self.subTest(gm=gm, mode="not_zip"):
                self.control(mode="not_zip")
                scheme, _, body = self.post(plain, gm)
                self.assertRaises(zipfile.BadZipFile, zipfile.ZipFile,
                                  io.BytesIO(scheme.decrypt(body)))
            with self.subTest(gm=gm, mode="status"):
                self.control(mode="status", status=-10001)
                scheme, _, body = self.post(plain, gm)
                self.assertEqual(self.token_reply(scheme, body).status, -10001)
            with self.subTest(gm=gm, mode="kind"):
                self.control(mode="kind")
                scheme, _, body = self.post(plain, gm)
                self.assertEqual(self.token_reply(scheme, body).kind, 1001)
            with self.subTest(gm=gm, mode="huge_claim"):
                self.control(mode="huge_claim")
                scheme, _, body = self.post(plain, gm)
                archive = scheme.decrypt(body)
                self.assertEqual(struct.unpack_from("<I", archive, 22)[0], 0xF0000000)
            with self.subTest(gm=gm, mode="raw"):
                self.control(mode="raw", body_hex="00ff10")
                _, _, body = self.post(plain, gm)
                self.assertEqual(body, b"\x00\xff\x10")

    def test_drop_closes_without_answer(self):
        self.control(mode="drop")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.post(make_request([]), False)

    def test_count_returns_to_normal(self):
        self.control(mode="empty", count=1)
        self.assertEqual(self.post(make_request([]), False)[2], b"")
        scheme, _, body = self.post(make_request([]), False)
        self.assertEqual(self.token_reply(scheme, body).status, 0)

    def test_delay_and_status_still_answer(self):
        self.control(delay_ms=50, http_status=500)
        scheme, status, body = self.post(make_request([]), True)
        self.assertEqual(status, 500)
        self.assertEqual(self.token_reply(scheme, body).status, 0)
        self.assertEqual(self.records()[-1]["reply"], {"mode": "normal", "http_status": 500})

    def test_control_rejects_unknown(self):
        for settings in ({"mode": "nonsense"}, {"status": 7}, {"colour": 1}):
            status, _ = self.call("POST", "/__control", json.dumps(settings).encode())
            self.assertEqual(status, 400, settings)


if __name__ == "__main__":
    unittest.main(verbosity=2)
