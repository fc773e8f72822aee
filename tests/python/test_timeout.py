"""Time-outs: a host that accepts and never answers, and a host that stops answering
in the middle of a session (paused with SIGSTOP)."""

from __future__ import annotations

import shutil
import socket
import threading
import time
from typing import Iterator

import pytest
from conftest import private_directory, wait_for

import ktmoxpci

SHORT = 1.0  # seconds: the time-out these tests run into


class SilentHost:
    """Accepts connections at a socket path and never answers a request."""

    def __init__(self) -> None:
        self.directory = private_directory()
        self.device = str(self.directory / "KTMOXPCI")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(self.device)
        self.listener.listen(8)
        self.accepted: list[socket.socket] = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self) -> None:
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # closed
            self.accepted.append(connection)

    def close(self) -> None:
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self._thread.join(10)
        for connection in self.accepted:
            connection.close()
        shutil.rmtree(self.directory, ignore_errors=True)


@pytest.fixture
def silent_host() -> Iterator[SilentHost]:
    fake = SilentHost()
    yield fake
    fake.close()


def test_a_host_that_never_answers_times_out_at_open(silent_host: SilentHost) -> None:
    start = time.monotonic()
    with pytest.raises(ktmoxpci.HostTimeoutError) as raised:
        ktmoxpci.open(silent_host.device, timeout=SHORT)
    assert time.monotonic() - start >= SHORT * 0.8
    assert isinstance(raised.value, TimeoutError) and raised.value.code == ktmoxpci.ErrorCode.TIMEOUT
    assert wait_for(lambda: silent_host.accepted), "it was connected, then got no reply"


def test_a_paused_host_times_out_a_call_then_serves_again(host) -> None:
    with ktmoxpci.open(host.device, timeout=SHORT) as dev:
        board = dev.board(0)
        board.da.write(2, 200)
        host.pause()
        try:
            with pytest.raises(ktmoxpci.HostTimeoutError, match=r"board 0: enc\.start\(0\)"):
                board.enc[0].start()
            time.sleep(0.2)  # past the pause between reconnect attempts: this one connects, then waits
            with pytest.raises(ktmoxpci.HostTimeoutError):
                with board.batch() as b:
                    op = b.ad.read(2)
            assert isinstance(op.error, ktmoxpci.HostTimeoutError)
        finally:
            host.resume()

        # The timed-out connection was dropped: a later call reconnects and is answered.
        def answered() -> int | None:
            try:
                return board.ad.read(2)
            except (ktmoxpci.HostTimeoutError, ktmoxpci.ConnectionLost, ktmoxpci.NoHostError):
                time.sleep(0.02)
                return None

        assert wait_for(answered) == 200


def test_bad_arguments_never_reach_the_host(host) -> None:
    with ktmoxpci.open(host.device, timeout=SHORT) as dev:
        board = dev.board(0)
        host.pause()
        try:
            # Anything sent would wait for the paused host and raise HostTimeoutError.
            for call in (lambda: board.da.write(0, 4000), lambda: board.pio.set(64), lambda: board.ad.read(1.0)):
                with pytest.raises((ValueError, TypeError)):
                    call()
        finally:
            host.resume()


def test_a_timeout_below_a_millisecond_is_kept_to_the_microsecond(host) -> None:
    with ktmoxpci.open(host.device, timeout=0.0015) as dev:
        board = dev.board(0)
        board.da.write(2, 300)
        host.pause()
        try:
            start = time.monotonic()
            with pytest.raises(ktmoxpci.HostTimeoutError):
                board.ad.read(2)
            assert time.monotonic() - start < 0.5, "1.5 ms, not rounded to the socket's ticks or seconds"
        finally:
            host.resume()
        assert wait_for(lambda: _answered(board)) == 300, "the next call goes out at once"


def _answered(board: ktmoxpci.Board) -> int | None:
    try:
        return board.ad.read(2)
    except (ktmoxpci.HostTimeoutError, ktmoxpci.ConnectionLost):
        return None
