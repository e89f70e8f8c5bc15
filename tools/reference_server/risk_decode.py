"""Decoding of everything the SDK sends or leaves behind, written
independently of the C++ library (see risk_ciphers.py and risk_schema.py):

  - request bodies: deciphered, unzipped (one entry "data"), the signature
    checked and the content decoded (a RequestEnvelope with its
    KeyValueList on the token path, JSON on the situation path);
  - degrade tokens: the same request, carried inside the token;
  - scene exports: the scene data, enciphered under a key that the app key
    and an extra text derive;
  - store files: the document of either local store file.

The reference server and the back-end decoder (tools/risk_decoder) both
decode through this module, so what one shows is what the other sees.
Every decoder returns plain JSON-ready values (texts are UTF-8 with
invalid bytes replaced) and raises DecodeError with a readable reason.
"""

import base64
import binascii
import hashlib
import io
import json
import zipfile
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import risk_ciphers
import risk_schema

# Build defaults of the store file keys (CMake RISK_STORE_FILE1_KEY and
# RISK_STORE_FILE2_KEY); a build with other keys needs them passed in.
STORE_FILES = {
    ".cache_tmpXX.db": ("xxtea", b"Qm4TzWe8RpLa2VnYc7HsKd3XgJb6FuNo"),
    ".android.db": ("rc4", b"Wq7nPz3Lk9RtVb2Xc5Hm8Jd4Fs6Gy1Ne0TaQ="),
}

# Stored entries of an application ("<appKey>:" + name) and what they hold.
ENTRY_MEANINGS = {
    "e150beba69983d909657d9003c0a4378": "device token of the last successful fetch",
    "eca0f8197edb14b1f0054232fe919e5c": "time of that fetch (ms since the epoch)",
    "Scene": "current scene name",
    "SITUATION_UP_TIME": "time of the last situation report (ms since the epoch)",
    "SITUATION_ERROR_COUNT": "situation reports in a row without a reply",
}
DEVICE_UUID_ENTRY = "96ad4b493b57f39930be3faf566de544"


class DecodeError(ValueError):
    pass


def text(b):
    """Bytes as JSON-safe text (invalid UTF-8 replaced)."""
    return b.decode("utf-8", "replace")


def modified_utf8(value):
    """The bytes the SDK holds for a Java text: the JVM's modified UTF-8, as
    JNI hands strings to native code. It differs from UTF-8 in two places:
    U+0000 is the two bytes C0 80, and a character above U+FFFF is its two
    UTF-16 surrogates, three bytes each (six in all, not UTF-8's four). The
    SDK keys and signs with these bytes, so every key the decoder derives
    from an app key or an extra text starts here."""
    out = bytearray()
    for ch in value:
        cp = ord(ch)
        if cp == 0:
            out += b"\xc0\x80"
        elif cp > 0xFFFF:
            cp -= 0x10000
            for unit in (0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)):
                out += chr(unit).encode("utf-8", "surrogatepass")
        else:
            out += ch.encode("utf-8", "surrogatepass")
    return bytes(out)


def from_modified_utf8(data):
    """Text from bytes in modified UTF-8 or in plain UTF-8 (both read back to
    the same characters): C0 80 is U+0000, surrogate pairs join."""
    try:
        units = data.replace(b"\xc0\x80", b"\x00").decode("utf-8", "surrogatepass")
        # Pairs join; an unpaired surrogate (a Java text may hold one) stays.
        return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")
    except UnicodeError as exc:
        raise DecodeError("text is neither UTF-8 nor modified UTF-8: %s" % exc)


# ---- layers ----------------------------------------------------------------

def unzip_entry(archive):
    """(content of the entry "data", description of the archive)."""
    try:
        with zipfile.ZipFile(io.BytesIO(archive)) as zf:
            infos = zf.infolist()
            described = {
                "names": [i.filename for i in infos],
                "methods": [i.compress_type for i in infos],
                "extra_lengths": [len(i.extra) for i in infos],
                "comment": text(zf.comment),
            }
            return zf.read("data"), described
    except (zipfile.BadZipFile, zlib.error, KeyError, OSError, ValueError, EOFError) as exc:
        raise DecodeError("archive: %s" % exc)


def decode_header(header):
    out = {}
    fields = []
    for fd, value in header.ListFields():
        fields.append(fd.number)
        out[fd.name] = text(value) if isinstance(value, bytes) else value
    out["fields"] = sorted(fields)
    return out


def decode_envelope(plain):
    """A packed RequestEnvelope: kind, header and the collected entries."""
    try:
        env = risk_schema.RequestEnvelope()
        env.ParseFromString(plain)
        kv = risk_schema.KeyValueList()
        kv.ParseFromString(env.body)
    except Exception as exc:  # DecodeError, missing required fields
        raise DecodeError("envelope: %s" % exc)
    return {
        "kind": env.kind,
        "header": decode_header(env.header),
        "envelope_body_bytes": len(env.body),
        "entry_keys": [text(e.key) for e in kv.entries],
        "entries": {text(e.key): text(e.value) for e in kv.entries},
        "extras": {text(e.key): text(e.value) for e in kv.extras},
    }


def decode_situation(plain):
    try:
        return json.loads(plain.decode("utf-8"))
    except ValueError as exc:
        raise DecodeError("situation is no JSON: %s" % exc)


# ---- degrade tokens ----------------------------------------------------------

def split_degrade_token(token):
    """(payload, app key, signature, version, gm) of a degrade token."""
    parts = token.split("!")
    gm = len(parts) >= 5 and parts[-1] == "gm"
    tail = 3 if gm else 2
    if len(parts) < tail + 2:
        raise DecodeError("a degrade token has at least four parts separated by '!'")
    payload = parts[0]
    key = "!".join(parts[1:len(parts) - tail])
    sign = parts[len(parts) - tail]
    version = parts[len(parts) - tail + 1]
    return payload, key, sign, version, gm


def urlsafe_b64decode(payload):
    padded = payload.replace("-", "+").replace("_", "/")
    padded += "=" * (-len(padded) % 4)
    try:
        return base64.b64decode(padded, validate=True)
    except (binascii.Error, ValueError) as exc:
        raise DecodeError("payload is no URL-safe base64: %s" % exc)


def decode_degrade_token(token, app_key=None):
    """The request inside a degrade token, with its scheme and signature check.

    The token names its app key after the URL-safe rewrite ("+" -> "-",
    "/" -> "_", "=" dropped); a key that held those characters must be
    passed as app_key.
    """
    token = token.strip()
    payload, key_in_token, sign, version, gm = split_degrade_token(token)
    key = key_in_token if app_key is None else app_key
    scheme = risk_ciphers.Scheme(modified_utf8(key), gm)
    archive = scheme.decrypt(urlsafe_b64decode(payload))
    if not archive:
        raise DecodeError("payload does not decipher under the %s scheme of app key %r"
                          % (scheme.name, key))
    plain, described = unzip_entry(archive)
    return {
        "type": "degrade_token",
        "app_key": key,
        "app_key_in_token": key_in_token,
        "version": version,
        "scheme": scheme.name,
        "sign": sign,
        "sign_ok": scheme.sign(plain) == sign,
        "plain_bytes": len(plain),
        "zip": described,
        "request": decode_envelope(plain),
    }


# ---- scene exports -------------------------------------------------------------

def scene_key(app_key, extra):
    """The 32 lowercase hexadecimal characters of md5(appKey + extra + appKey),
    over the bytes of the texts (modified_utf8)."""
    return hashlib.md5(app_key + extra + app_key).hexdigest().lower().encode("ascii")


def decode_scene(exported, app_key, extra=""):
    """The scene data of an export: AES-256-ECB under scene_key, PKCS#7."""
    key_bytes = modified_utf8(app_key)
    extra_bytes = modified_utf8(extra)
    try:
        data = base64.b64decode(exported.strip(), validate=True)
    except (binascii.Error, ValueError) as exc:
        raise DecodeError("export is no base64: %s" % exc)
    if not data or len(data) % 16:
        raise DecodeError("export is not a whole number of AES blocks")
    dec = Cipher(algorithms.AES(scene_key(key_bytes, extra_bytes)), modes.ECB()).decryptor()
    plain = dec.update(data) + dec.finalize()
    pad = plain[-1]
    if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
        raise DecodeError("bad padding: wrong app key or extra text")
    plain = plain[:-pad]
    try:
        members = json.loads(plain.decode("utf-8"))
    except ValueError as exc:
        raise DecodeError("scene data is no JSON (wrong app key or extra text?): %s" % exc)
    if not isinstance(members, dict):
        raise DecodeError("scene data is not a JSON object")
    return {"type": "scene", "app_key": app_key, "extra": extra, "text": text(plain),
            "members": members}


# ---- store files -----------------------------------------------------------------

def rc4(key, data):
    """RC4 over all key bytes, no keystream bytes dropped (both directions)."""
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def store_cipher_of(name):
    """(cipher, default key text) of a store file by its name."""
    for suffix, cipher in STORE_FILES.items():
        if name.endswith(suffix):
            return cipher
    raise DecodeError("unknown store file name %r: name the cipher" % name)


def default_store_key(cipher):
    for known, key in STORE_FILES.values():
        if known == cipher:
            return key
    raise DecodeError("unknown store cipher %r" % cipher)


def decode_store_file(raw, name, cipher=None, key=None):
    """The document of a store file: 32 hex digits of MD5 over the rest,
    then the JSON document enciphered with the file's cipher."""
    if cipher is None:
        cipher, default_key = store_cipher_of(name)
    else:
        default_key = default_store_key(cipher)
    key = key or default_key
    if len(raw) <= 32:
        raise DecodeError("a store file is longer than its 32-character digest")
    prefix, body = raw[:32], raw[32:]
    try:
        digest = bytes.fromhex(prefix.decode("ascii"))
    except ValueError:
        raise DecodeError("the first 32 bytes are no hexadecimal digest")
    digest_ok = digest == hashlib.md5(body).digest()
    plain = risk_ciphers.xxtea_decrypt(body, key) if cipher == "xxtea" else rc4(key, body)
    if not plain:
        raise DecodeError("the document does not decipher")
    try:
        document = json.loads(plain.decode("utf-8", "surrogateescape"))
    except ValueError as exc:
        raise DecodeError("the document is no JSON: %s" % exc)
    if not isinstance(document, dict):
        raise DecodeError("the document is not a JSON object")
    notes = {}
    for package, entries in document.items():
        if not isinstance(entries, dict):
            continue
        for entry in entries:
            if entry == DEVICE_UUID_ENTRY:
                notes[entry] = "persistent device UUID"
            elif ":" in entry and entry.rsplit(":", 1)[1] in ENTRY_MEANINGS:
                app, base = entry.rsplit(":", 1)
                notes[entry] = "%s of app key %r" % (ENTRY_MEANINGS[base], app)
    return {"type": "store_file", "name": name, "cipher": cipher, "digest_ok": digest_ok,
            "document": document, "notes": notes}
