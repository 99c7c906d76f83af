"""Continuous measurements: blocks in order, none lost, and the module stops when the loop ends."""

from __future__ import annotations

import numpy as np

import vexa
from conftest import SIGNAL_COUNT, STREAM_IDLE, counting


def test_stream_blocks_continue_one_another(sim):
    sim.manual_clock(5000)
    with vexa.E140(table="X6", unit="code") as m:
        blocks = []
        for block in m.stream(block_frames=3000):
            blocks.append(block)
            if len(blocks) == 12:
                break
        assert sim.stream_state(0, 1) == STREAM_IDLE
    data = np.concatenate(blocks)
    assert all(b.shape == (3000, 1) and b.lost_samples == 0 for b in blocks)
    np.testing.assert_array_equal(data[:, 0], counting(0, 36_000))


def test_stream_at_full_rate_on_16_channels_loses_nothing(sim):
    # Real time: 200 kHz over 16 counting inputs for about a second.
    sim.signal(0, range(16), SIGNAL_COUNT)
    table = ",".join(f"X{i + 1}" for i in range(16))
    with vexa.E140(table=table, unit="code") as m:
        with m.stream(block_frames=1250) as stream:
            blocks = [b for _, b in zip(range(10), stream)]
    data = np.concatenate(blocks)
    assert blocks[-1].lost_samples == 0
    expected = counting(0, data.shape[0])
    for c in range(16):
        np.testing.assert_array_equal(data[:, c], expected)


def test_another_measurement_ends_a_stream_left_open(sim):
    sim.manual_clock(2000)
    with vexa.E140(table="X6", unit="code") as m:
        stream = m.stream(block_frames=100)
        first = next(stream)
        data = m.acquire(frames=10)
        assert list(stream) == []
    np.testing.assert_array_equal(first[:, 0], counting(0, 100))
    np.testing.assert_array_equal(data[:, 0], counting(0, 10))
