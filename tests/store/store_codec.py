#!/usr/bin/python3
"""Independent codec of the store's file and mirror formats, for the tests.

Written from the published algorithms (RC4, MD5 of RFC 1321, base64 of
RFC 4648; XXTEA "corrected block TEA" from tools/reference_server/
risk_ciphers.py), sharing no code with the library.

Reads one request per line on stdin, arguments hexadecimal:
  decode-file PATH CIPHER KEY       -> the document text of a store file
  encode-file PATH CIPHER KEY TEXT  -> writes a store file holding TEXT
  mirror-key NAMEKEY PACKAGE NAME   -> the mirror key text of an entry
  mirror-value VALUEKEY VALUE       -> the mirror value text of a value
  mirror-decode VALUEKEY TEXT       -> the value held in a mirror value text
  selftest                          -> checks the primitives on known vectors
CIPHER is "xxtea" or "rc4". Writes one line per request: "OK <hex result>"
or "ERR <reason>".
"""
import os
import struct
import sys

# XXTEA comes from the reference server's cipher module, itself written from
# the published algorithm. The codec runs from the source tree: no bytecode
# is written beside either file.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "reference_server"))
from risk_ciphers import xxtea_decrypt, xxtea_encrypt  # noqa: E402

MASK = 0xFFFFFFFF


# --- MD5 (RFC 1321) -------------------------------------------------------
def _md5_tables():
    import math
    k = [int(abs(math.sin(i + 1)) * 2**32) & MASK for i in range(64)]
    s = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
    return k, s


_MD5_K, _MD5_S = _md5_tables()


def _rotl(x, c):
    return ((x << c) | (x >> (32 - c))) & MASK


def md5(data):
    a0, b0, c0, d0 = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    length_bits = (len(data) * 8) & 0xFFFFFFFFFFFFFFFF
    data = data + b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", length_bits)
    for off in range(0, len(data), 64):
        m = struct.unpack("<16I", data[off:off + 64])
        a, b, c, d = a0, b0, c0, d0
        for i in range(64):
            if i < 16:
                f, g = (b & c) | (~b & d), i
            elif i < 32:
                f, g = (d & b) | (~d & c), (5 * i + 1) % 16
            elif i < 48:
                f, g = b ^ c ^ d, (3 * i + 5) % 16
            else:
                f, g = c ^ (b | (~d & MASK)), (7 * i) % 16
            f = (f + a + _MD5_K[i] + m[g]) & MASK
            a, d, c = d, c, b
            b = (b + _rotl(f, _MD5_S[i])) & MASK
        a0, b0, c0, d0 = (a0 + a) & MASK, (b0 + b) & MASK, (c0 + c) & MASK, (d0 + d) & MASK
    return struct.pack("<4I", a0, b0, c0, d0)


# --- RC4 -------------------------------------------------------------------
def rc4(key, data):
    if not key or not data:
        return b""
    S = list(range(256))
    j = 0
    for i in range(256):
        j = (j + S[i] + key[i % len(key)]) & 0xFF
        S[i], S[j] = S[j], S[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + S[i]) & 0xFF
        S[i], S[j] = S[j], S[i]
        out.append(byte ^ S[(S[i] + S[j]) & 0xFF])
    return bytes(out)


# --- base64 (RFC 4648, standard alphabet) ----------------------------------
B64 = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def b64encode(data):
    out = bytearray()
    for off in range(0, len(data), 3):
        chunk = data[off:off + 3]
        value = int.from_bytes(chunk.ljust(3, b"\x00"), "big")
        chars = [B64[(value >> shift) & 63] for shift in (18, 12, 6, 0)]
        keep = len(chunk) + 1
        out += bytes(chars[:keep]) + b"=" * (4 - keep)
    return bytes(out)


def b64decode(text):
    if len(text) % 4:
        raise ValueError("length")
    out = bytearray()
    for off in range(0, len(text), 4):
        group = text[off:off + 4]
        pad = len(group) - len(group.rstrip(b"="))
        if pad > 2 or (pad and off + 4 != len(text)):
            raise ValueError("padding")
        value = 0
        for c in group[:4 - pad]:
            idx = B64.find(bytes([c]))
            if idx < 0:
                raise ValueError("alphabet")
            value = value * 64 + idx
        value <<= 6 * pad
        out += value.to_bytes(3, "big")[:3 - pad]
    return bytes(out)


# --- store formats ---------------------------------------------------------
def encipher(cipher, key, data):
    return xxtea_encrypt(data, key) if cipher == b"xxtea" else rc4(key, data)


def decipher(cipher, key, data):
    return xxtea_decrypt(data, key) if cipher == b"xxtea" else rc4(key, data)


def decode_file(path, cipher, key):
    with open(path, "rb") as f:
        raw = f.read()
    prefix, body = raw[:32], raw[32:]
    if len(prefix) != 32 or any(c not in b"0123456789abcdef" for c in prefix):
        raise ValueError("prefix is not 32 lowercase hexadecimal digits")
    if bytes.fromhex(prefix.decode()) != md5(body):
        raise ValueError("digest mismatch")
    text = decipher(cipher, key, body)
    if not text:
        raise ValueError("does not decipher")
    return text


def encode_file(path, cipher, key, text):
    body = encipher(cipher, key, text)
    raw = md5(body).hex().encode() + body
    with open(path, "wb") as f:
        f.write(raw)
    return raw


def selftest():
    import base64
    import hashlib
    vectors = {b"": "d41d8cd98f00b204e9800998ecf8427e", b"abc": "900150983cd24fb0d6963f7d28e17f72",
               b"message digest": "f96b697d7cb7938d525a2f31aaf161d0"}
    for data, digest in vectors.items():
        assert md5(data).hex() == digest, data
    for n in (55, 56, 63, 64, 65, 1000):
        assert md5(b"x" * n) == hashlib.md5(b"x" * n).digest(), n
    assert rc4(b"Key", b"Plaintext").hex() == "bbf316e8d940af0ad3"
    assert rc4(b"Wiki", b"pedia").hex() == "1021bf0420"
    for n in range(8):
        data = bytes(range(n * 7 % 256))[:n]
        assert b64encode(data) == base64.b64encode(data), n
        assert b64decode(b64encode(data)) == data
    for n in range(1, 40):
        data = bytes((i * 37 + n) & 0xFF for i in range(n))
        sealed = xxtea_encrypt(data, b"0123456789abcdef")
        assert len(sealed) == 4 * ((n + 3) // 4 + 1)
        assert xxtea_decrypt(sealed, b"0123456789abcdef") == data
    return b"selftest"


def run(op, args):
    if op == "decode-file":
        return decode_file(args[0].decode(), args[1], args[2])
    if op == "encode-file":
        return encode_file(args[0].decode(), args[1], args[2], args[3])
    if op == "mirror-key":
        return b64encode(xxtea_encrypt(args[1] + b"-" + args[2], args[0]))
    if op == "mirror-value":
        return b64encode(xxtea_encrypt(args[1], args[0]))
    if op == "mirror-decode":
        value = xxtea_decrypt(b64decode(args[1]), args[0])
        if not value:
            raise ValueError("does not decipher")
        return value
    if op == "selftest":
        return selftest()
    raise ValueError("unknown request " + op)


def main():
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        try:
            result = run(parts[0], [bytes.fromhex(p) for p in parts[1:]])
            print("OK " + result.hex())
        except Exception as error:  # reported to the test, which fails on it
            print("ERR " + str(error).replace("\n", " "))
    return 0


if __name__ == "__main__":
    sys.exit(main())
