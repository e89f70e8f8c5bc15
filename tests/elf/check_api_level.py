#!/usr/bin/env python3
"""Fails when a shared object needs a system symbol that Android lacks at a level.

  check_api_level.py LIBRARY BIONIC_DIR ARCH LEVEL

Lists the library's strong undefined dynamic symbols (weak ones may be
absent: the code checks them before use) and looks each one up in bionic's
maps for ARCH (x86, x86_64) at API level LEVEL. A Debian build (one that
needs glibc's libc.so.6) spells some of them as glibc does; SPELLINGS names
bionic's spelling of each, and DEBIAN_RUNTIME the few that only the Debian
C++ runtime needs. An Android build's symbols are taken as they stand.
Everything must be in libc, libm, libdl or liblog at LEVEL or below.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "android"))
import bionic_maps  # noqa: E402

# glibc's spelling -> (bionic's spelling below level 23, from 23 on, why).
SPELLINGS = {
    "__errno_location": ("__errno", "__errno", "errno's per-thread address"),
    "__isoc99_sscanf": ("sscanf", "sscanf", "glibc's C99 scanf entry; bionic's sscanf is C99"),
    "__isoc99_vsscanf": ("vsscanf", "vsscanf", "as __isoc99_sscanf"),
    "__assert_fail": ("__assert2", "__assert2", "assert()'s failure routine"),
    "__environ": ("environ", "environ", "glibc's second name of environ"),
    "__register_atfork": ("pthread_atfork", "pthread_atfork",
                          "glibc's pthread_atfork is a static stub that calls __register_atfork "
                          "with the object's handle; bionic exports pthread_atfork itself"),
    "__clone": ("clone", "clone", "glibc's own entry of clone(), which a glibc build calls to "
                "pass a sanitizer's interceptor; elsewhere clone() is called"),
    # glibc's strerror_r is the GNU one (C++ always sees _GNU_SOURCE).
    "strerror_r": ("__gnu_strerror_r", "__gnu_strerror_r", "the GNU strerror_r"),
    "__xpg_strerror_r": ("strerror_r", "strerror_r", "glibc's name of the XSI strerror_r; "
                         "bionic's strerror_r is the XSI one"),
    # A 32-bit glibc build of minizip asks for the large-file spellings;
    # bionic has them only from 24, and a build for 21 uses the plain ones
    # (32-bit file offsets: the archives are in memory).
    "fopen64": ("fopen", "fopen", "large-file spelling of a 32-bit glibc build"),
    "fseeko64": ("fseeko", "fseeko", "large-file spelling of a 32-bit glibc build"),
    "ftello64": ("ftello", "ftello", "large-file spelling of a 32-bit glibc build"),
    "fcntl64": ("fcntl", "fcntl", "glibc 2.28's fcntl for a 64-bit off_t; same commands"),
    # bionic's <stdio.h> names the standard streams as members of __sF below
    # 23, where the variables stdin, stdout and stderr first appear.
    "stdin": ("__sF", "stdin", "the standard streams"),
    "stdout": ("__sF", "stdout", "the standard streams"),
    "stderr": ("__sF", "stderr", "the standard streams"),
}

# Needed only by the Debian C++ runtime (libstdc++ and libgcc, linked
# statically, and the inline code of libstdc++'s headers); an Android build
# uses libc++, libc++abi and libunwind instead, whose link against the
# level's stub libraries (--no-undefined) checks what they need.
DEBIAN_RUNTIME = {
    "__libc_single_threaded": "read inline by libstdc++'s headers (shared_ptr counts)",
    "pthread_cond_clockwait": "called inline by libstdc++'s condition_variable for steady-clock "
                              "waits (libc++ below 30 uses pthread_cond_timedwait)",
    "gettext": "libstdc++'s message catalogues",
    "_dl_find_object": "libgcc's unwinder on glibc 2.35 and later",
}


def strong_undefined(library):
    out = subprocess.run(["nm", "-D", "--undefined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "U":
            names.append(fields[1].split("@", 1)[0])
    return sorted(set(names))


def needs_glibc(library):
    out = subprocess.run(["readelf", "-dW", library], check=True, capture_output=True,
                         text=True).stdout
    return "Shared library: [libc.so.6]" in out


def check(library, bionic_dir, arch, level):
    symbols = bionic_maps.read_all(bionic_dir, arch)
    glibc = needs_glibc(library)
    problems = []
    checked = 0
    for name in strong_undefined(library):
        if glibc and name in DEBIAN_RUNTIME:
            continue
        checked += 1
        bionic_name = name
        if glibc and name in SPELLINGS:
            below23, from23, _ = SPELLINGS[name]
            bionic_name = below23 if level < 23 else from23
        symbol = symbols.get(bionic_name)
        shown = name if bionic_name == name else "%s (bionic: %s)" % (name, bionic_name)
        if symbol is None:
            problems.append("%s: in none of libc, libm, libdl, liblog for %s" % (shown, arch))
        elif symbol.level > level:
            problems.append("%s: %s has it from API level %d, above %d" %
                            (shown, symbol.library, symbol.level, level))
    return checked, problems


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    library, bionic_dir, arch, level = argv[1], argv[2], argv[3], int(argv[4])
    checked, problems = check(library, bionic_dir, arch, level)
    for problem in problems:
        print("FAIL: " + problem, file=sys.stderr)
    if problems:
        print("%d of %d system symbols of %s are not there at API level %d" %
              (len(problems), checked, library, level), file=sys.stderr)
        return 1
    print("ok: %d system symbols of %s are all there at API level %d on %s" %
          (checked, library, level, arch))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
