"""Prints where a pure-Python package goes under an install prefix, relative to it.

Usage: site_packages_dir.py PREFIX

The interpreter's own schemes decide: on Debian /usr gives lib/python3/dist-packages
and /usr/local gives lib/python3.X/dist-packages (both on the system interpreter's
path); any other prefix gives the plain lib/python3.X/site-packages layout.
"""

import os
import sys
import sysconfig


def site_packages(prefix: str) -> str:
    prefix = os.path.normpath(prefix)
    schemes = sysconfig.get_scheme_names()
    if prefix == "/usr" and "deb_system" in schemes:
        path = sysconfig.get_path("purelib", "deb_system")
    elif prefix == "/usr/local" and "posix_local" in schemes:
        path = sysconfig.get_path("purelib", "posix_local")
    else:
        path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(path, prefix)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    print(site_packages(sys.argv[1]))
