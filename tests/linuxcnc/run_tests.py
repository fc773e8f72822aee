"""Runs the LinuxCNC tests with pytest, or exits 77 (CTest: skipped) with the
reason when LinuxCNC's realtime cannot run here."""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import halsandbox  # noqa: E402

import pytest  # noqa: E402

SKIPPED = 77

if __name__ == "__main__":
    reason = halsandbox.why_not_runnable()
    if reason is not None:
        print(f"skipped: {reason}")
        sys.exit(SKIPPED)
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
