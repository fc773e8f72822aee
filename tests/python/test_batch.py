"""Batches: commands collected in Python and run in one request, on a machine of two
working boards (so boards 2 and 3 are absent)."""

from __future__ import annotations

import gc

import pytest
from conftest import machine

import ktmoxpci
from ktmoxpci import ALL

MACHINE = machine({}, {})

REFUSED_CODE = 0x63  # a code with no function: the driver refuses it


def test_operations_carry_their_values_after_the_block(board: ktmoxpci.Board) -> None:
    counts = [50 * ch - 400 for ch in range(16)]
    with board.batch() as b:
        writes = [b.da.write(ch, counts[ch]) for ch in range(16)]
        reads = [b.ad.read(ch) for ch in range(16)]  # run after the writes, in order
        raw = b.ad.read_raw(3)
        b.enc[7].load(777)
        count = b.enc[7].read()
        b.pio.write(1, 0xBEEF)
        word = b.pio.read(1)
        revision = b.revision()
    assert len(b) == 38 and b.operations[0] is writes[0]
    assert [r.value for r in reads] == counts
    assert raw.value == counts[3] + 2048
    assert (count.value, word.value, revision.value) == (777, 0xBEEF, board.info.revision)
    assert all(w.ok and w.done and w.value is None and w.error is None for w in writes)
    assert reads[5].name == "board 0: ad.read(5)" and "value=-150" in repr(reads[5])


def test_group_calls_and_set_only_settings_record_commands(board: ktmoxpci.Board) -> None:
    with board.batch() as b:
        writes = b.da.write_all([7] * 16)
        reads = b.ad.read_all()
        b.enc.all.mode = 1  # recorded, though the assignment gives no Operation back
        b.pwm[0].duty = 10
        counts = b.enc.read_all()
        words = b.pio.read_all()
    assert len(writes) == 16 and [r.value for r in reads] == [7] * 16
    assert [c.value for c in counts] == [0] * 16 and [w.value for w in words] == [0] * 4
    assert len(b) == 16 + 16 + 2 + 16 + 4
    with pytest.raises(ValueError, match="batch"):
        with board.batch() as b:
            b.ad.read_all(as_array=True)


def test_one_batch_spans_boards(dev: ktmoxpci.Device) -> None:
    with dev.batch() as b:
        b.board(0).da.write(0, 11)
        b.board(1).da.write(0, 22)
        first, second = b.board(0).ad.read(0), b.board(1).ad.read(0)
    assert (first.value, second.value) == (11, 22), "each board has its own outputs"
    assert dev.board(1).ad.read(0) == 22


@pytest.mark.parametrize("index", [2, 3])
def test_absent_boards(dev: ktmoxpci.Device, index: int) -> None:
    with pytest.raises(ktmoxpci.BoardAbsentError) as raised:
        dev.board(index)
    assert raised.value.code == ktmoxpci.ErrorCode.BOARD_ABSENT
    assert isinstance(raised.value, LookupError) and f"board {index}" in str(raised.value)
    with pytest.raises(ktmoxpci.BoardAbsentError):
        dev.batch().board(index)
    assert [info.index for info in dev.boards] == [0, 1]


def test_a_failed_operation_does_not_stop_the_batch(board: ktmoxpci.Board) -> None:
    with board.batch(check=False) as b:
        before = b.da.write(4, 44)
        refused = b.command(REFUSED_CODE)
        after = b.ad.read(4)
    assert before.ok and after.ok and after.value == 44
    assert not refused.ok and isinstance(refused.error, ktmoxpci.CommandRefused)
    assert b.failed == [refused]
    with pytest.raises(ktmoxpci.CommandRefused) as raised:
        refused.value  # noqa: B018
    assert raised.value.entry is refused and raised.value.code == ktmoxpci.ErrorCode.REFUSED
    assert "command(0x63, 0, 0x0)" in str(raised.value)


def test_the_first_failure_is_raised_at_the_end_of_the_block(board: ktmoxpci.Board) -> None:
    with pytest.raises(ktmoxpci.CommandRefused) as raised:
        with board.batch() as b:
            b.command(REFUSED_CODE, 1)
            b.command(REFUSED_CODE, 2)
            last = b.da.write(9, 99)
    assert raised.value.entry is b.operations[0], "the first one that failed"
    assert last.ok, "later operations ran all the same"
    assert board.ad.read(9) == 99


def test_a_block_that_raises_sends_nothing(board: ktmoxpci.Board) -> None:
    with pytest.raises(KeyError):
        with board.batch() as b:
            op = b.da.write(0, 999)
            raise KeyError("stop")
    assert not op.done
    with pytest.raises(RuntimeError, match="not run"):
        op.value  # noqa: B018
    assert board.ad.read(0) == 0


def test_at_most_256_commands(board: ktmoxpci.Board) -> None:
    b = board.batch()
    for i in range(ktmoxpci.LIST_MAX):
        b.enc[i % 16].read()
    with pytest.raises(ValueError, match="256"):
        b.ad.read(0)
    b2 = board.batch()
    for _ in range(250):
        b2.pio.write(0, 1)
    with pytest.raises(ValueError, match="256"):
        b2.ad.read_all()
    assert len(b2) == 250, "a group that does not fit adds nothing"
    b.run()
    assert all(op.value == 0 for op in b)


def test_bad_arguments_raise_while_recording(board: ktmoxpci.Board) -> None:
    with board.batch() as b:
        with pytest.raises(ValueError):
            b.da.write(0, 5000)
        with pytest.raises(ValueError):
            b.enc.all.read()
        ok = b.da.write(ALL, 5)
    assert ok.ok and len(b) == 1


def test_a_batch_runs_again(board: ktmoxpci.Board) -> None:
    b = board.batch()
    count = b.enc[3].read()
    b.run()
    assert count.value == 0
    board.enc[3].load(1234)
    b.run()
    assert count.value == 1234
    board.batch().run()  # empty: nothing sent, nothing raised


def test_a_batch_runs_again_with_new_arguments(board: ktmoxpci.Board) -> None:
    frame = board.batch()
    outputs = [frame.da.write(ch, 0) for ch in range(16)]
    inputs = [frame.ad.read(ch) for ch in range(16)]
    for cycle in (1, 2):
        for ch, op in enumerate(outputs):
            op.argument = cycle * 100 + ch
        frame.run()
        assert [op.value for op in inputs] == [cycle * 100 + ch for ch in range(16)]
    with pytest.raises(ValueError):
        outputs[0].argument = 2048
    assert outputs[0].argument == 200, "a refused argument leaves the operation as it was"
    assert outputs[0].status == 0 and inputs[3].result_word == 2048 + 203


def test_arguments_set_in_one_go(board: ktmoxpci.Board) -> None:
    frame = board.batch()
    outputs = [frame.da.write(ch, 0) for ch in range(16)]
    inputs = [frame.ad.read(ch) for ch in range(16)]
    frame.run()
    frame.set_arguments(outputs, [10 * ch for ch in range(16)])  # a row of D/A writes
    frame.run()
    assert frame.values(inputs) == [10 * ch for ch in range(16)]
    assert outputs[5].argument == 50 and outputs[5].name == "board 0: da.write(5, 50)"
    frame.set_arguments(outputs[::2], [-7] * 8)  # every other one: not a row
    frame.run()
    assert frame.values(inputs)[:4] == [-7, 10, -7, 30]
    for bad in ([5] * 15 + [2048], [5] * 15 + [1.5]):
        with pytest.raises((ValueError, TypeError)):
            frame.set_arguments(outputs, bad)
    assert [op.argument for op in outputs[:2]] == [-7, 10], "a refused value changes none of them"
    with pytest.raises(ValueError, match="16 operations but 2 values"):
        frame.set_arguments(outputs, [1, 2])
    late = frame.da.write(0, 0)  # runs after the reads; the batch is packed again at its next run
    frame.set_arguments(outputs, [1] * 16)
    frame.run()
    assert frame.values(inputs) == [1] * 16 and late.ok and board.ad.read(0) == 0


def test_arguments_set_through_another_batch(board: ktmoxpci.Board) -> None:
    frame = board.batch()
    [frame.ad.read(ch) for ch in range(4)]
    outputs = [frame.da.write(ch, 0) for ch in range(16)]
    frame.run()
    small = board.batch()
    small.ad.read(0)
    small.run()
    # The operations sit at 4..5 of their own list, beyond the end of this one.
    small.set_arguments(outputs[:2], [5, 6])
    assert [op.argument for op in outputs[:2]] == [5, 6]
    frame.run()
    assert [board.da.read_back(ch) for ch in range(2)] == [5, 6]


def test_a_batch_built_and_dropped_leaves_nothing_for_the_garbage_collector(dev, board) -> None:
    """A control loop that builds its batch each cycle must not feed the collector,
    whose pauses it would feel."""

    def one_cycle() -> None:
        with board.batch() as b:
            counts = [b.enc[ch].read() for ch in range(16)]
            b.ad.read_all()
            b.da.write_all([0] * 16)
        assert [c.value for c in counts] == b.values()[:16]
        other = dev.batch()
        other.board(0).ad[3].read()
        other.run()

    one_cycle()  # what the first run makes once (caches) is not the cycle's
    gc.collect()
    gc.disable()
    try:
        one_cycle()
        assert gc.collect() == 0
        assert gc.garbage == []
    finally:
        gc.enable()

