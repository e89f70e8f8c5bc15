"""Reads bionic's symbol maps (libc.map.txt, libm.map.txt, libdl.map.txt).

Each map is a linker version script whose comments carry tags: on a
version block's opening line they apply to all its symbols, on a symbol's
line to that symbol alone.

  introduced=N, introduced-<arch>=N   first API level that has it
  arm, arm64, x86, x86_64, riscv64    only on the architectures named
  var                                 a variable, not a function
  apex, llndk, platform-only          not for applications

Blocks named *_PRIVATE, *_PLATFORM and LIBC_DEPRECATED are not for
applications either. What remains at a level is what an application may
link against there, the same set the NDK's stub libraries hold.
"""

import os
import re

ARCHES = ("arm", "arm64", "x86", "x86_64", "riscv64")
NOT_FOR_APPS = ("apex", "llndk", "platform-only")
MAPS = (("libc", "libc/libc.map.txt"), ("libm", "libm/libm.map.txt"), ("libdl", "libdl/libdl.map.txt"))

# liblog is not in bionic's tree; the NDK's liblog has had these three from
# its first level on (API 3), all older than anything we support.
LIBLOG = ("__android_log_write", "__android_log_print", "__android_log_vprint")


class Symbol:
    def __init__(self, name, library, level, is_var):
        self.name = name
        self.library = library
        self.level = level
        self.is_var = is_var


def _introduced(tags, arch):
    level = None
    for tag in tags:
        if tag.startswith("introduced-" + arch + "="):
            return int(tag.split("=", 1)[1])
        if tag.startswith("introduced="):
            level = int(tag.split("=", 1)[1])
    return level


def read_map(path, library, arch):
    """Every symbol of one map for arch: name -> Symbol (any level)."""
    symbols = {}
    block_tags = None
    block_name = None
    with open(path, encoding="utf-8") as text:
        for line in text:
            code, _, comment = line.partition("#")
            code = code.strip()
            tags = comment.split()
            opening = re.match(r"^([A-Za-z0-9_]+)\s*\{$", code)
            if opening:
                block_name = opening.group(1)
                block_tags = tags
                continue
            if code.startswith("}"):
                block_name = None
                continue
            symbol = re.match(r"^([A-Za-z0-9_.$]+);$", code)
            if not symbol or block_name is None:
                continue
            if block_name.endswith(("_PRIVATE", "_PLATFORM")) or block_name == "LIBC_DEPRECATED":
                continue
            if any(t in NOT_FOR_APPS for t in tags + block_tags):
                continue
            arches = [t for t in tags if t in ARCHES] or [t for t in block_tags if t in ARCHES]
            if arches and arch not in arches:
                continue
            level = _introduced(tags, arch)
            if level is None:
                level = _introduced(block_tags, arch)
            name = symbol.group(1)
            symbols[name] = Symbol(name, library, level or 0, "var" in tags)
    return symbols


def read_all(bionic_dir, arch):
    """Symbols of libc, libm, libdl and liblog for arch: name -> Symbol."""
    symbols = {}
    for library, relative in MAPS:
        for name, symbol in read_map(os.path.join(bionic_dir, relative), library, arch).items():
            symbols.setdefault(name, symbol)
    for name in LIBLOG:
        symbols.setdefault(name, Symbol(name, "liblog", 0, False))
    return symbols


def at_level(symbols, level):
    """The symbols an application may link against at level, by library."""
    by_library = {}
    for symbol in symbols.values():
        if symbol.level <= level:
            by_library.setdefault(symbol.library, []).append(symbol)
    return by_library
