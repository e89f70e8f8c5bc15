"""Cipher schemes of the risk protocol, written independently of the C++
library: XXTEA from the published Corrected Block TEA algorithm, SM4 and SM3
from python3-cryptography, MD5 and SHA-1 from hashlib.

A scheme is chosen by the request's "alg" query parameter ("gm" or anything
else) and keyed by the application key:

  legacy: key text = lowercase sha1hex(appKey * 3), first 16 characters;
          XXTEA envelope; signature md5hex(appKey + body + appKey)
  gm:     key = first 16 bytes of SM3(appKey * 3); SM4-ECB with PKCS#7;
          signature sm3hex(appKey + body + appKey)
"""

import hashlib
import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

_DELTA = 0x9E3779B9
_MASK = 0xFFFFFFFF


# ---- XXTEA -----------------------------------------------------------------

def _xxtea_key(key_text: bytes):
    raw = key_text[:16]
    zero = raw.find(b"\x00")
    if zero >= 0:
        raw = raw[:zero]
    raw = raw.ljust(16, b"\x00")
    return struct.unpack("<4I", raw)


def _mx(s, y, z, p, e, k):
    return ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^
            ((s ^ y) + (k[(p & 3) ^ e] ^ z))) & _MASK


def xxtea_encipher_words(v, k):
    """Enciphers the list of 32-bit words v in place (n >= 2)."""
    n = len(v)
    rounds = 6 + 52 // n
    s = 0
    z = v[n - 1]
    for _ in range(rounds):
        s = (s + _DELTA) & _MASK
        e = (s >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]
            v[p] = (v[p] + _mx(s, y, z, p, e, k)) & _MASK
            z = v[p]


def xxtea_decipher_words(v, k):
    n = len(v)
    rounds = 6 + 52 // n
    s = (rounds * _DELTA) & _MASK
    y = v[0]
    while s != 0:
        e = (s >> 2) & 3
        for p in range(n - 1, -1, -1):
            z = v[p - 1] if p > 0 else v[n - 1]
            v[p] = (v[p] - _mx(s, y, z, p, e, k)) & _MASK
            y = v[p]
        s = (s - _DELTA) & _MASK


def _to_words(data: bytes):
    padded = data + b"\x00" * (-len(data) % 4)
    return list(struct.unpack("<%dI" % (len(padded) // 4), padded))


def xxtea_encrypt(data: bytes, key_text: bytes) -> bytes:
    """The envelope: ceil(L/4) + 1 words, the last holding L."""
    if not data or not key_text:
        return b""
    v = _to_words(data) + [len(data)]
    xxtea_encipher_words(v, _xxtea_key(key_text))
    return struct.pack("<%dI" % len(v), *v)


def xxtea_decrypt(data: bytes, key_text: bytes) -> bytes:
    if not data or not key_text:
        return b""
    v = _to_words(data)
    n = len(v)
    if n >= 2:
        xxtea_decipher_words(v, _xxtea_key(key_text))
    length = v[-1]
    if not (4 * (n - 1) - 3 <= length <= 4 * (n - 1)):
        return b""
    return struct.pack("<%dI" % n, *v)[:length]


# ---- SM4 / SM3 -------------------------------------------------------------

def sm3(data: bytes) -> bytes:
    h = hashes.Hash(hashes.SM3())
    h.update(data)
    return h.finalize()


def sm4_ecb_encrypt(key: bytes, data: bytes) -> bytes:
    pad = 16 - len(data) % 16
    enc = Cipher(algorithms.SM4(key), modes.ECB()).encryptor()
    return enc.update(data + bytes([pad]) * pad) + enc.finalize()


def sm4_ecb_decrypt(key: bytes, data: bytes) -> bytes:
    """Only the last padding byte is examined (as the client does)."""
    if not data or len(data) % 16:
        return b""
    dec = Cipher(algorithms.SM4(key), modes.ECB()).decryptor()
    plain = dec.update(data) + dec.finalize()
    v = plain[-1]
    if v > 16:
        return b""
    return plain[:len(plain) - v]


# ---- schemes ---------------------------------------------------------------

class Scheme:
    def __init__(self, app_key: bytes, gm: bool):
        self.seed = app_key
        self.gm = gm
        tripled = app_key * 3
        if gm:
            self.name = "gm"
            self.key = sm3(tripled)[:16]
        else:
            self.name = "legacy"
            self.key = hashlib.sha1(tripled).hexdigest().lower().encode("ascii")[:16]

    def encrypt(self, data: bytes) -> bytes:
        if self.gm:
            return sm4_ecb_encrypt(self.key, data)
        return xxtea_encrypt(data, self.key)

    def decrypt(self, data: bytes) -> bytes:
        if self.gm:
            return sm4_ecb_decrypt(self.key, data)
        return xxtea_decrypt(data, self.key)

    def sign(self, data: bytes) -> str:
        text = self.seed + data + self.seed
        if self.gm:
            return sm3(text).hex()
        return hashlib.md5(text).hexdigest()

    def undecipherable(self) -> bytes:
        """Bytes that this scheme's decrypt turns into an empty result."""
        if self.gm:
            return b"\x5a" * 33  # not a multiple of the block size
        # A well-formed envelope whose length word is far out of range.
        v = [0x61626364, 0x65666768, 0xFFFFFF00]
        xxtea_encipher_words(v, _xxtea_key(self.key))
        return struct.pack("<3I", *v)
