"""The ctypes bindings against <ktmox.h>: every function bound, the records laid out
field by field as the header has them, and the same numbers for results, operations
and limits. A change of the header shows here before it shows as a wrong value."""

from __future__ import annotations

import ctypes
import re

import pytest
from conftest import REPO

import ktmoxpci
from ktmoxpci import _native
from ktmoxpci._operations import RULES, Op

HEADER = (REPO / "native" / "include" / "ktmox.h").read_text()


def enum_values(prefix: str) -> dict[str, int]:
    return {name: int(value) for name, value in re.findall(rf"\b{prefix}(\w+) = (-?\d+)", HEADER)}


def struct_fields(name: str) -> list[tuple[str, str]]:
    body = re.search(rf"typedef struct {name} \{{(.*?)\}} {name};", HEADER, re.S)
    assert body, name
    return re.findall(r"^\s*(u?int32_t) (\w+);", body.group(1), re.M)


def test_every_function_is_bound() -> None:
    exported = set(re.findall(r"KTMOX_EXPORT [^;(]*?\b(ktmox_\w+)\(", HEADER))
    assert exported == set(_native._PROTOTYPES)
    library = _native.library()
    for name in exported:
        assert getattr(library, name).argtypes is not None, name


@pytest.mark.parametrize("name, record", [("ktmox_entry", _native.Entry), ("ktmox_board", _native.BoardRecord)])
def test_records_match_the_header(name: str, record: type[ctypes.Structure]) -> None:
    types = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32}
    assert [(field, types[kind]) for kind, field in struct_fields(name)] == list(record._fields_)


def test_results_operations_and_limits_match_the_header() -> None:
    results = {k: v for k, v in re.findall(r"\bKTMOX_(SUCCESS|E_\w+) = (-?\d+)", HEADER)}
    assert {("SUCCESS" if k == "SUCCESS" else k[2:]): int(v) for k, v in results.items()} == {
        code.name: code.value for code in ktmoxpci.ErrorCode
    }
    assert enum_values("KTMOX_OP_") == {op.name: op.value for op in Op}
    assert set(RULES) == set(Op)
    for name in ("MAX_BOARDS", "LIST_MAX", "CHANNELS", "PIO_PORTS", "PIO_BITS", "INT_CHANNELS", "AD_MIN", "AD_MAX",
                 "CODE_MAX", "ENC_MAX", "ALL", "NOT_REPORTED"):
        value = re.search(rf"#define KTMOX_{name} \(?(-?\w+)\)?", HEADER)
        assert value, name
        assert int(value.group(1), 0) == getattr(_native, name), name
