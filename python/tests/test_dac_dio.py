"""DAC outputs read back through the simulator's loop-back inputs, and the digital lines."""

from __future__ import annotations

import numpy as np
import pytest

import vexa
from conftest import SIGNAL_DAC0, SIGNAL_DAC1

LSB = 10.0 / 8000  # one code on the 10 V range


def test_set_outputs_are_measured_through_the_loop_back(sim):
    sim.manual_clock(1000)
    sim.signal(0, [0], SIGNAL_DAC0, amplitude=1.0)
    sim.signal(0, [1], SIGNAL_DAC1, amplitude=1.0)
    with vexa.E140(table="X1,X2") as m:
        for v0, v1 in [(1.25, -2.0), (-4.5, 3.3), (0.0, 5.0)]:
            m.dac.set(0, v0)
            m.dac.set(1, v1)
            data = m.acquire(frames=64)
            np.testing.assert_allclose(data.mean(axis=0), [v0, v1], atol=LSB)


def test_a_started_waveform_repeats_while_a_measurement_waits(sim):
    sim.manual_clock(2000)
    sim.signal(0, [0], SIGNAL_DAC0, amplitude=1.0)
    # 10 ms at +2 V, 10 ms at -2 V, at 100 kHz per channel: a 50 Hz square.
    square = np.repeat([2.0, -2.0], 1000)
    with vexa.E140(table="X1", rate_khz=100) as m:
        assert m.dac.start(square, 100) == pytest.approx(100.0)
        assert m.dac.running
        data = m.acquire(frames=40_000)[:, 0]
        m.dac.stop()
        assert not m.dac.running
    assert np.all(np.abs(np.abs(data) - 2.0) < 0.01)
    # Runs of one level between two changes last 10 ms (1000 frames at 100 kHz) throughout:
    # every step of the ring was refilled in time and in order.
    edges = np.flatnonzero(np.diff(np.sign(data)) != 0)
    runs = np.diff(edges)
    assert len(runs) >= 30
    assert np.all(np.abs(runs - 1000) <= 2)
    assert sim.dac_volts(0, 0) == 0.0


@pytest.mark.parametrize("first", [np.zeros((100, 2)), np.zeros((0, 2))], ids=["100 frames first", "refill from the start"])
def test_play_takes_frames_from_refill_until_it_ends(sim, first):
    sim.manual_clock(1000)
    chunks = []
    seen = set()

    def refill(n):
        seen.add(round(sim.dac_volts(0, 0), 3))
        if len(chunks) == 20:
            return None
        level = 0.1 * (len(chunks) + 1)
        chunks.append(level)
        return np.column_stack([np.full(n, level), np.full(n, -level)])

    with vexa.E140() as m:
        m.dac.play(first, 50, refill=refill)
        assert m.dac.underruns == 0
        assert not m.dac.running
    assert len(chunks) == 20
    # While playing, the output showed levels the refill had given.
    assert seen - {0.0} and seen <= {0.0} | {round(c, 3) for c in chunks}
    assert (sim.dac_volts(0, 0), sim.dac_volts(0, 1)) == (0.0, 0.0)


def test_play_once_returns_after_the_waveform(sim):
    sim.manual_clock(1000)
    calls = []
    _vexa_hook_counter(sim, calls)
    with vexa.E140() as m:
        m.dac.play(np.linspace(-1, 1, 50_000), 100)
    # 50 000 frames at 100 kHz are 500 ms of the module's time; one step of the ring more at most.
    assert 500 <= len(calls) <= 500 + 100


def _vexa_hook_counter(sim, calls):
    from vexa import _vexa

    def hook():
        calls.append(1)
        sim.ok(sim.lib.lcompsim_advance_us(1000))

    _vexa.set_wait_hook(hook)


@pytest.mark.parametrize("word", [0x0000, 0xA5C3, 0xFFFF, 0x0001])
def test_digital_outputs_loop_back_to_the_inputs(sim, word):
    with vexa.E140() as m:
        m.dio.write(word)
        assert sim.dio_outputs(0) == (word, True)
        assert m.dio.read() == word
