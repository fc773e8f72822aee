"""The host goes away in the middle of a session and comes back with other boards."""

from __future__ import annotations

import time

import pytest
from conftest import machine, wait_for

import ktmoxpci


def test_host_stopped_mid_run_then_back(host) -> None:
    with ktmoxpci.open(host.device, timeout=10) as dev:
        board = dev.board(0)
        board.da.write(0, 1)
        assert host.stop() == 0
        with pytest.raises(ktmoxpci.ConnectionLost) as raised:
            board.da.write(0, 2)
        assert isinstance(raised.value, ConnectionError) and raised.value.code == ktmoxpci.ErrorCode.CONNECTION_LOST

        # While the host is away every call fails with a cause, never a silent success.
        for _ in range(3):
            with pytest.raises((ktmoxpci.NoHostError, ktmoxpci.ConnectionLost)):
                board.ad.read(0)
            with pytest.raises((ktmoxpci.NoHostError, ktmoxpci.ConnectionLost)):
                with board.batch() as b:
                    op = b.ad.read(0)
            assert isinstance(op.error, (ktmoxpci.NoHostError, ktmoxpci.ConnectionLost))
            time.sleep(0.12)

        host.start(machine({}, {}, {}))

        def reconnected() -> bool:
            try:
                dev.board(0).da.write(0, 4)
            except (ktmoxpci.NoHostError, ktmoxpci.ConnectionLost):
                time.sleep(0.02)
                return False
            return True

        assert wait_for(reconnected)
        assert [info.index for info in dev.boards] == [0, 1, 2], "the board table was read again"
        dev.board(2).da.write(5, 55)
        assert dev.board(2).ad.read(5) == 55
