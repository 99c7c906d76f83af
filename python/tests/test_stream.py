"""Continuous measurements: blocks in order, none lost, and the module stops when the loop ends."""

from __future__ import annotations

import numpy as np

import vexa
from conftest import SIGNAL_COUNT, STREAM_IDLE, count_of, counting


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


def test_a_stream_kept_unread_queues_no_more_than_its_ring_and_counts_what_it_drops(sim):
    # 20 kHz, blocks of 200 frames, a ring of 4 blocks; 100 samples each turn of a wait. The
    # counting pattern stays inside its first period (16001 samples), so codes give positions.
    sim.manual_clock(5000)
    rate, block, ring = 20, 200, 800
    with vexa.E140(table="X6", unit="code", rate_khz=rate, buffer_samples=ring) as m:
        start_us = sim.now_us()
        stream = m.stream(block_frames=block)
        for first in stream:
            break
        assert not stream.closed
        # Half a second of signal (50 blocks) while the program waits in other calls.
        while sim.now_us() - start_us < 500_000:
            m.dio.read()
        produced = (sim.now_us() - start_us) * rate // 1000
        later = [next(stream) for _ in range(8)]
        stream.close()
        assert sim.stream_state(0, 1) == STREAM_IDLE
    blocks = [first] + later
    starts = [count_of(b[0, 0]) for b in blocks]
    # Every block whole and in order; every gap between two blocks counted, exactly.
    for b, s in zip(blocks, starts):
        assert b.shape == (block, 1)
        np.testing.assert_array_equal(b[:, 0], counting(s, block))
    for before, after, s0, s1 in zip(blocks, blocks[1:], starts, starts[1:]):
        assert after.lost_samples - before.lost_samples == s1 - (s0 + block)
    # What waited was at most the ring's blocks, the block being filled and one turn.
    assert produced - starts[1] <= ring + block + 100
    assert later[0].lost_samples > 0
