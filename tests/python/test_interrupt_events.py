"""Interrupt inputs as events from Python: input n follows PIO output bit 60 + n on
the simulated board, so setting that output raises an edge."""

from __future__ import annotations

import threading
import time

import ktmoxpci


def test_events_of_the_chosen_inputs_arrive_once_each_with_a_rising_count(board: ktmoxpci.Board) -> None:
    board.int.all.disable()
    board.pio.clear(ktmoxpci.ALL)
    board.int[2].edge = True
    board.int[3].edge = True
    board.int.all.enable()
    events = board.int.events([2], timeout=5.0, count=3)
    fired: list[ktmoxpci.interrupt_events.Event] = []

    def pulse() -> None:
        time.sleep(0.3)  # the generator subscribes on its first next()
        for _ in range(3):
            for bit in (62, 63):  # inputs 2 and 3
                board.pio.set(bit)
                board.pio.clear(bit)
            time.sleep(0.05)

    pulser = threading.Thread(target=pulse)
    pulser.start()
    fired = list(events)
    pulser.join()
    assert [e.input for e in fired] == [2, 2, 2], "input 3 is not watched"
    assert [e.count - fired[0].count for e in fired] == [0, 1, 2]
    assert all(e.board == 0 and e.lost == 0 for e in fired)
    assert all(b.time > a.time for a, b in zip(fired, fired[1:]))
    assert abs(fired[-1].time - time.monotonic()) < 5.0, "stamps on the monotonic clock"
    assert not board.device._tasks, "the subscription ended with its generator"
    board.int.all.disable()


def test_events_end_after_a_quiet_timeout(board: ktmoxpci.Board) -> None:
    start = time.monotonic()
    assert list(board.int.events(timeout=0.3)) == []
    assert time.monotonic() - start < 5.0
