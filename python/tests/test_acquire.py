"""Devices, opening, and measurements by count and by time on the simulated modules."""

from __future__ import annotations

import numpy as np
import pytest

import vexa
from conftest import SIGNAL_COUNT, SIGNAL_DC, counting

# Default signals of the simulated E14-140: X4 (input 3) holds 1 V, X6 (input 5) counts,
# X8 (input 7) is a 1 kHz sine of 1 V about 0.5 V.
SCALE = {"code": 1.0, "V": 10.0 / 8000, "mV": 10000.0 / 8000}


def test_devices_lists_the_simulated_set(sim):
    found = vexa.devices()
    assert found[:2] == [
        vexa.Device("E140", "1D356895", "E140", 0),
        vexa.Device("L791", "6A2B40917C", "L791", 1),
    ]
    assert [(d.kind, d.slot) for d in found[2:]] == [("L502", None), ("E502", None)]


@pytest.mark.parametrize("how", [{"serial": "1D356895"}, {"serial": "1d356895"}, {"slot": 0}, {}])
def test_a_module_opens_by_serial_slot_or_as_the_first_found(sim, how):
    with vexa.E140(**how) as m:
        assert (m.serial, m.name, m.revision, m.slot, m.has_dac) == ("1D356895", "E140", "B", 0, True)
        assert m.calibration == [0, 0, 0, 0, 1, 1, 1, 1]
    assert m.closed
    assert sim.counters(0).live_references == 0


@pytest.mark.parametrize("unit", ["code", "V", "mV"])
def test_acquire_by_count_delivers_the_counting_pattern_and_levels(sim, unit):
    sim.manual_clock(2000)
    with vexa.E140() as m:
        data = m.acquire(table="X6,X4,X6", frames=50_000, rate_khz=200, unit=unit)
    assert data.shape == (50_000, 3)
    assert data.dtype == (np.int16 if unit == "code" else np.float64)
    assert data.lost_samples == 0 and data.rate_khz == 200.0 and data.unit == unit
    assert data.channels == ("X6:10", "X4:10", "X6:10")
    # The counting input is counted per input: its two positions take turns.
    codes = counting(0, 100_000).reshape(-1, 2)
    np.testing.assert_allclose(data[:, 0], codes[:, 0] * SCALE[unit])
    np.testing.assert_allclose(data[:, 2], codes[:, 1] * SCALE[unit])
    np.testing.assert_allclose(data[:, 1], 800 * SCALE[unit])


def test_acquire_delivers_the_sine_at_its_sample_times(sim):
    sim.manual_clock(2000)
    with vexa.E140() as m:
        data = m.acquire(table="X8:2.5", frames=20_000, rate_khz=100)
    t = np.arange(data.shape[0]) / (data.rate_khz * 1000.0)
    w = 2 * np.pi * 1000.0 * t
    basis = np.column_stack([np.sin(w), np.cos(w), np.ones_like(t)])
    coef, *_ = np.linalg.lstsq(basis, data[:, 0], rcond=None)
    residual = data[:, 0] - basis @ coef
    assert np.hypot(coef[0], coef[1]) == pytest.approx(1.0, abs=0.002)
    assert coef[2] == pytest.approx(0.5, abs=0.002)
    # Every sample lies on that sine: nothing missing, nothing out of order.
    assert np.max(np.abs(residual)) < 0.005


def test_acquire_by_time_covers_the_time_in_whole_blocks(sim):
    # Real time at the module's full rate on two counting inputs.
    sim.signal(0, [0, 1], SIGNAL_COUNT)
    with vexa.E140(table="X1,X2") as m:
        data = m.acquire(time_ms=300)
    assert data.lost_samples == 0
    assert data.shape[0] % 32 == 0
    assert data.shape[0] >= 300 * data.rate_khz / 2
    expected = counting(0, data.shape[0])
    np.testing.assert_array_equal(data[:, 0], expected * SCALE["V"])
    np.testing.assert_array_equal(data[:, 1], expected * SCALE["V"])


def test_a_recorded_file_replays_to_the_same_values(sim, tmp_path):
    sim.manual_clock(1000)
    raw = tmp_path / "m.raw"
    with vexa.E140(table="X6,X4:2.5") as m:
        # Many blocks of the module's stream: the file holds exactly the frames returned.
        live = m.acquire(frames=50_000, record=raw)
        replayed = m.replay(raw)
        codes = vexa.replay(str(raw), "X6,X4:2.5", unit="code")
    assert raw.stat().st_size == 50_000 * 2 * 2
    np.testing.assert_array_equal(replayed, live)
    assert codes.dtype == np.int16
    np.testing.assert_array_equal(codes[:, 0], counting(0, 50_000))
    assert set(codes[:, 1].tolist()) == {3200}


@pytest.mark.parametrize(
    "module, table, rate_khz, frames, full_scale",
    [(vexa.E140, "X6", 200, 16_777_217, 8000), (vexa.L791, [5], 400, 4_194_305, 8191)],
    ids=["E14-140 past 2^24 frames", "L-791 past 2^22 frames"],
)
def test_acquire_longer_than_the_drivers_block_delivers_every_sample(sim, module, table, rate_khz, frames, full_scale):
    # One stream block of the driver holds at most 2^24 (E14-140) or 2^22 (L-791) samples.
    sim.manual_clock(1_000_000)
    with module(table=table, rate_khz=rate_khz, unit="code") as m:
        data = m.acquire(frames=frames)
    assert data.shape == (frames, 1) and data.dtype == np.int16
    assert data.lost_samples == 0
    np.testing.assert_array_equal(data[:, 0], counting(0, frames, full_scale))


def test_settings_persist_and_a_call_overrides_them_for_itself(sim):
    sim.manual_clock(1000)
    with vexa.E140(table="X4", unit="code", rate_khz=50) as m:
        assert m.acquire(frames=10, unit="mV")[0, 0] == pytest.approx(1000.0)
        first = m.acquire(frames=10)
        assert first.dtype == np.int16 and first.rate_khz == 50.0
        m.configure(table="X4:2.5,X4")
        assert m.acquire(frames=10)[0].tolist() == [3200, 800]


def test_the_l791_measures_with_its_own_ranges_and_pattern(sim):
    sim.manual_clock(1000)
    sim.signal(1, [3], SIGNAL_DC, offset=1.0)
    with vexa.L791() as m:
        assert (m.serial, m.slot) == ("6A2B40917C", 1)
        data = m.acquire(table=[5, 3 | 1 << 6], frames=2000, unit="code", rate_khz=400)
        volts = m.acquire(table="3;", frames=10)
    assert data.channels == ("X6:10", "X4:5")
    # Each L-791 entry counts on its own.
    np.testing.assert_array_equal(data[:, 0], np.arange(2000))
    assert set(data[:, 1].tolist()) == {round(8191 / 5)}
    assert volts[:, 0] == pytest.approx(round(8191 / 10) * 10 / 8191)
