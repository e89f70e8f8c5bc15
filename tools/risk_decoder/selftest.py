#!/usr/bin/python3
"""Checks the back-end decoder on artefacts built here from the published
algorithms (the reference server's cipher and schema modules, AES from
python3-cryptography): degrade tokens of both schemes, scene exports and
store files, and the failures a back end must see as failures. The JVM
suites check it on what the library itself produces."""

import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "reference_server")
sys.dont_write_bytecode = True
sys.path.insert(0, SERVER)

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

import risk_ciphers  # noqa: E402
import risk_decode  # noqa: E402
import risk_schema  # noqa: E402
from reference_server import zip_one  # noqa: E402

VERSION = "v7_3_14r_df6398ec"


# Texts and the bytes the SDK holds for them: JNI hands native code the
# JVM's modified UTF-8 (U+0000 as C0 80, a character above U+FFFF as two
# three-byte surrogates). Written out here by hand, not by the decoder.
SDK_BYTES = {
    "app-key": b"app-key",
    "caf\u00e9": b"caf\xc3\xa9",
    "\uffff": b"\xef\xbf\xbf",
    "smile-\U0001F600": b"smile-\xed\xa0\xbd\xed\xb8\x80",
    "nul-\u0000-key": b"nul-\xc0\x80-key",
    "lone-\ud800": b"lone-\xed\xa0\x80",
}


def sdk_bytes(text):
    return SDK_BYTES[text] if text in SDK_BYTES else text.encode()


def packed_request(app_key, entries):
    kv = risk_schema.KeyValueList()
    for k, v in entries:
        e = kv.entries.add()
        e.key, e.value = k.encode(), v.encode()
    env = risk_schema.RequestEnvelope(kind=1002, body=kv.SerializeToString())
    env.header.sdk_version = VERSION.encode()
    env.header.app_key = sdk_bytes(app_key)
    env.header.marker = 1
    env.header.client_kind = 1
    return env.SerializeToString()


def degrade_token(app_key, request, gm):
    """As the SDK makes it: base64(encrypt(zip(request)))!key!sign!version[!gm], URL-safe,
    keyed and signed with the SDK's bytes of the app key; the text as Java returns it."""
    scheme = risk_ciphers.Scheme(sdk_bytes(app_key), gm)
    payload = base64.b64encode(scheme.encrypt(zip_one(request))).decode()
    token = "!".join([payload, app_key, scheme.sign(request), VERSION] + (["gm"] if gm else []))
    return token.replace("+", "-").replace("/", "_").replace("=", "")


def scene_export(app_key, extra, text):
    key = hashlib.md5(sdk_bytes(app_key) + sdk_bytes(extra) + sdk_bytes(app_key)).hexdigest().encode()
    data = text.encode()
    pad = 16 - len(data) % 16
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return base64.b64encode(enc.update(data + bytes([pad]) * pad) + enc.finalize()).decode()


def run_tool(*args, stdin=None):
    proc = subprocess.run(["/usr/bin/python3", "-B", os.path.join(HERE, "risk_decoder.py")] + list(args),
                          input=stdin, capture_output=True, timeout=60)
    return proc.returncode, json.loads(proc.stdout.decode("utf-8"))


class DecoderTest(unittest.TestCase):
    def test_texts_are_keyed_in_modified_utf8(self):
        for text, expected in SDK_BYTES.items():
            with self.subTest(text=repr(text)):
                self.assertEqual(risk_decode.modified_utf8(text), expected)
                self.assertEqual(risk_decode.from_modified_utf8(expected), text)
                self.assertEqual(risk_decode.from_modified_utf8(text.encode("utf-8", "surrogatepass")), text)

    def test_degrade_tokens_whose_app_key_holds_u1f600_or_u0000(self):
        for key in ("smile-\U0001F600", "nul-\u0000-key"):
            for gm in (False, True):
                with self.subTest(key=repr(key), gm=gm):
                    request = packed_request(key, [("K1", "x")])
                    token = degrade_token(key, request, gm)
                    # Standard input as UTF-8 and as the SDK's own bytes.
                    inputs = [("-", token.encode("utf-8")),
                              ("-", token.encode("utf-8").replace(key.encode("utf-8"), sdk_bytes(key)))]
                    if "\0" not in key:
                        inputs.append(("--", token))  # no command line carries U+0000
                    for how, data in inputs:
                        if how == "--":
                            rc, out = run_tool("token", "--", data)
                        else:
                            rc, out = run_tool("token", "-", stdin=data)
                        self.assertEqual(rc, 0, out)
                        self.assertEqual(out["app_key"], key)
                        self.assertTrue(out["sign_ok"])
                        self.assertEqual(out["request"]["entries"], {"K1": "x"})

    def test_scene_exports_whose_key_or_extra_holds_u1f600_or_u0000(self):
        text = json.dumps({"K3000": "default", "steadId": "tok"}, sort_keys=True)
        cases = [("smile-\U0001F600", "extra"), ("app-key", "smile-\U0001F600"),
                 ("nul-\u0000-key", "extra"), ("app-key", "nul-\u0000-key")]
        for key, extra in cases:
            with self.subTest(key=repr(key), extra=repr(extra)):
                export = scene_export(key, extra, text)
                self.assertEqual(risk_decode.decode_scene(export, key, extra)["members"], json.loads(text))
                if "\0" not in key + extra:
                    rc, out = run_tool("scene", export, "--app-key", key, "--extra", extra)
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(out["members"], json.loads(text))

    def test_degrade_tokens_of_both_schemes(self):
        entries = [("K1", "device"), ("K300", "12"), ("user_colour", "blue")]
        for gm in (False, True):
            for key in ("app-key", "key!with!bangs"):
                with self.subTest(gm=gm, key=key):
                    request = packed_request(key, entries)
                    token = degrade_token(key, request, gm)
                    for c in "+/=":
                        self.assertNotIn(c, token)
                    rc, out = run_tool("token", token)
                    self.assertEqual(rc, 0, out)
                    self.assertEqual(out["scheme"], "gm" if gm else "legacy")
                    self.assertEqual(out["app_key"], key)
                    self.assertEqual(out["version"], VERSION)
                    self.assertTrue(out["sign_ok"])
                    self.assertEqual(out["request"], risk_decode.decode_envelope(request))
                    self.assertEqual(out["request"]["entry_keys"], ["K1", "K300", "user_colour"])
                    self.assertEqual(out["request"]["header"]["app_key"], key)

    def test_a_key_changed_by_the_rewrite_is_given_on_the_command_line(self):
        key = "a+b/c="
        token = degrade_token(key, packed_request(key, [("K1", "x")]), False)
        rc, out = run_tool("token", token)
        self.assertEqual(rc, 1)
        self.assertIn("does not decipher", out["error"])
        rc, out = run_tool("token", token, "--app-key", key)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out["app_key_in_token"], "a-b_c")
        self.assertEqual(out["request"]["entries"], {"K1": "x"})

    def test_a_token_that_begins_with_a_hyphen(self):
        # URL-safe base64 begins with "-" for one payload in 64: such a token
        # is no option after "--", and standard input takes it as well.
        for i in range(1000):
            key = "k%d" % i
            token = degrade_token(key, packed_request(key, [("K1", "x")]), False)
            if token.startswith("-"):
                break
        self.assertTrue(token.startswith("-"))
        rc, out = run_tool("token", "--", token)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out["request"]["entries"], {"K1": "x"})
        rc, out = run_tool("token", "-", stdin=token.encode())
        self.assertEqual(rc, 0, out)
        self.assertEqual(out["app_key"], key)

    def test_tampered_tokens(self):
        request = packed_request("k", [("K1", "x")])
        token = degrade_token("k", request, False)
        payload, key, sign, version = token.split("!")
        rc, out = run_tool("token", "!".join([payload, key, "0" * 32, version]))
        self.assertEqual(rc, 0, out)
        self.assertFalse(out["sign_ok"])
        for broken in ("no-bangs-at-all", "!".join(["@@@", key, sign, version]),
                       "!".join([payload[:-4], key, sign, version])):
            rc, out = run_tool("token", broken)
            self.assertEqual(rc, 1, broken)
            self.assertIn("error", out)

    def test_scene_exports(self):
        text = json.dumps({"K3000": "default", "steadId": "tok", "user_x": ""}, sort_keys=True)
        first = scene_export("app", "extra-1", text)
        second = scene_export("app", "extra-2", text)
        self.assertNotEqual(first, second)
        for export, extra in ((first, "extra-1"), (second, "extra-2")):
            rc, out = run_tool("scene", export, "--app-key", "app", "--extra", extra)
            self.assertEqual(rc, 0, out)
            self.assertEqual(out["members"], json.loads(text))
        rc, out = run_tool("scene", first, "--app-key", "app", "--extra", "extra-2")
        self.assertEqual(rc, 1)
        rc, out = run_tool("scene", "-", "--app-key", "app", "--extra", "extra-1", stdin=first.encode())
        self.assertEqual(rc, 0, out)

    def test_store_files(self):
        document = {"com.example.app": {"k:e150beba69983d909657d9003c0a4378": "tok",
                                        "k:Scene": "shop",
                                        "96ad4b493b57f39930be3faf566de544": "uuid"}}
        plain = json.dumps(document).encode()
        with tempfile.TemporaryDirectory() as tmp:
            for name, (cipher, key) in risk_decode.STORE_FILES.items():
                with self.subTest(name=name):
                    body = risk_ciphers.xxtea_encrypt(plain, key) if cipher == "xxtea" else \
                        risk_decode.rc4(key, plain)
                    path = os.path.join(tmp, name)
                    with open(path, "wb") as f:
                        f.write(hashlib.md5(body).hexdigest().encode() + body)
                    rc, out = run_tool("store", path)
                    self.assertEqual(rc, 0, out)
                    self.assertTrue(out["digest_ok"])
                    self.assertEqual(out["document"], document)
                    self.assertIn("device token", out["notes"]["k:e150beba69983d909657d9003c0a4378"])
                    self.assertIn("UUID", out["notes"]["96ad4b493b57f39930be3faf566de544"])
                    with open(path, "wb") as f:
                        f.write(b"0" * 32 + body)
                    rc, out = run_tool("store", path)
                    self.assertEqual(rc, 0, out)
                    self.assertFalse(out["digest_ok"])
            unknown = os.path.join(tmp, "unknown.bin")
            with open(unknown, "wb") as f:
                f.write(b"0" * 40)
            rc, out = run_tool("store", unknown)
            self.assertEqual(rc, 1)
            self.assertIn("name the cipher", out["error"])


if __name__ == "__main__":
    unittest.main()
