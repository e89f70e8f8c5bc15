#!/usr/bin/python3
"""Back-end decoder of what the SDK hands to an application: prints, as
JSON, what a degrade token, a scene export or a local store file holds.

  risk_decoder.py token TOKEN [--app-key KEY]
      The request inside a degrade token: header, every collected entry,
      the scheme and whether the signature matches.
  risk_decoder.py scene EXPORT --app-key KEY [--extra TEXT]
      The members of an exported scene record.
  risk_decoder.py store FILE [--cipher xxtea|rc4] [--key KEYTEXT]
      The document of a store file (cache/.cache_tmpXX.db or
      databases/.android.db), with notes on the entries it knows.

App keys and extra texts are keyed as the SDK keys them, in the JVM's
modified UTF-8 (risk_decode.modified_utf8). TOKEN, EXPORT or FILE "-"
reads standard input (UTF-8 or modified UTF-8). A degrade token is URL-safe
base64 and may begin with "-": give it after "--" ("token -- TOKEN") or on
standard input. Exit status 0 when the input
decoded, 1 when it did not (the reason is printed as {"error": ...}), 2 on
a usage error. Written with independent libraries (python3-cryptography,
python3-protobuf, hashlib, zipfile); it decodes with the same module as the
reference risk server (tools/reference_server/risk_decode.py).
"""

import argparse
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reference_server"))

import risk_decode  # noqa: E402


def read_text(arg):
    """The argument, or standard input for "-", read as bytes: a text the
    SDK made may hold U+0000, which no command line can carry, and may come
    as plain or as modified UTF-8."""
    if arg != "-":
        return arg
    return risk_decode.from_modified_utf8(sys.stdin.buffer.read())


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="what", required=True)
    token = sub.add_parser("token", help="a degrade token")
    token.add_argument("token")
    token.add_argument("--app-key", help="the app key, when it held '+', '/' or '='")
    scene = sub.add_parser("scene", help="a scene export")
    scene.add_argument("export")
    scene.add_argument("--app-key", required=True)
    scene.add_argument("--extra", default="", help="the extra text of the export")
    store = sub.add_parser("store", help="a local store file")
    store.add_argument("file")
    store.add_argument("--cipher", choices=("xxtea", "rc4"))
    store.add_argument("--key", help="the file's key text, when the build changed it")
    args = parser.parse_args(argv)

    try:
        if args.what == "token":
            result = risk_decode.decode_degrade_token(read_text(args.token), args.app_key)
        elif args.what == "scene":
            result = risk_decode.decode_scene(read_text(args.export), args.app_key, args.extra)
        else:
            if args.file == "-":
                raw, name = sys.stdin.buffer.read(), ""
            else:
                with open(args.file, "rb") as f:
                    raw = f.read()
                name = os.path.basename(args.file)
            key = args.key.encode("utf-8") if args.key else None
            result = risk_decode.decode_store_file(raw, name, args.cipher, key)
    except (risk_decode.DecodeError, OSError) as exc:
        json.dump({"error": str(exc)}, sys.stdout, indent=2, sort_keys=True)
        sys.stdout.write("\n")
        return 1
    json.dump(result, sys.stdout, indent=2, sort_keys=True, ensure_ascii=False)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
