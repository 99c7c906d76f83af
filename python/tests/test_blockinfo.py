"""Block info in Python: every block's frame indices, losses as jumps, the module's measured rate
and time of frame 0; the same run agrees with the command line's CSV; raw files of both families
replay to the live values."""

from __future__ import annotations

import csv
import ctypes
import os
import re
import subprocess

import numpy as np
import pytest

import vexa
from vexa import _vexa
from conftest import count_of, counting

MONOTONIC_BASE_NS = 5_000_000_000
REALTIME_BASE_NS = 1_700_000_000_000_000_000
PERIOD = 16001  # samples of the E14-140's counting pattern


@pytest.fixture
def sim_time(sim):
    """The manual clock, with the host clocks following the simulator's: the module's rate is
    then measured against the same time that paces it."""
    now = ctypes.cast(sim.lib.lcompsim_now_us, ctypes.c_void_p).value
    _vexa.set_host_clock(now, MONOTONIC_BASE_NS, REALTIME_BASE_NS)
    yield sim
    _vexa.set_host_clock(0, 0, 0)


def crystal(ppm):
    os.environ["VEXA_SIM_DEVICES"] = f"0:E140,ppm={ppm};1:L791,ppm={ppm}"


@pytest.mark.parametrize("module, table, rate_khz", [(vexa.E140, "X6", 100), (vexa.L791, [5, 3], 200)])
@pytest.mark.parametrize("block_frames", [1, 333, 4096])
def test_stream_blocks_continue_one_another_and_date_their_frames(sim_time, module, table, rate_khz, block_frames):
    crystal(37)
    sim_time.reset()
    sim_time.manual_clock(2000)
    with module(table=table, rate_khz=rate_khz, unit="code") as m:
        channels = len(m.settings["table"])
        with m.stream(block_frames=block_frames) as stream:
            blocks = []
            for b in stream:
                blocks.append(b)
                # Past 0.3 s of signal: the estimate has formed and settled.
                if b.first_frame + b.frames >= rate_khz * 300 / channels and len(blocks) >= 3:
                    break
    assert all(b.lost_samples == 0 and b.gaps == () for b in blocks)
    assert [b.first_frame for b in blocks] == [k * block_frames for k in range(len(blocks))]
    indices = np.concatenate([b.frame_indices() for b in blocks])
    np.testing.assert_array_equal(indices, np.arange(len(blocks) * block_frames))
    last = blocks[-1]
    assert last.rate_hz is not None and last.t0 is not None
    assert abs(last.rate_ppm - 37) <= last.rate_ppm_uncertainty
    assert last.rate_hz == pytest.approx(rate_khz * 1000 / channels * (1 + last.rate_ppm * 1e-6), rel=1e-12)
    assert last.t0 == pytest.approx((last.t0_monotonic_ns - MONOTONIC_BASE_NS + REALTIME_BASE_NS) / 1e9, abs=1e-6)
    t = last.times()
    np.testing.assert_allclose(t, last.frame_indices() / last.rate_hz)
    # A block's frames lie on the module's timeline: the last one was taken before the host read it.
    assert t[-1] * 1e9 + last.t0_monotonic_ns <= sim_time.now_us() * 1000 + MONOTONIC_BASE_NS


@pytest.mark.parametrize("ring", ["queue", "driver"])
def test_a_block_after_an_overrun_jumps_by_exactly_the_frames_lost(sim, ring):
    # 20 kHz on the counting input (its code tells the sample's position), blocks of 200 frames.
    # queue: the program waits in other calls while blocks pile up beyond the ring, and the oldest
    # are dropped; driver: one turn of the manual clock brings more than the driver's ring holds.
    rate, block = 20, 200
    step_us = 5000 if ring == "queue" else 60_000
    sim.manual_clock(step_us)
    with vexa.E140(table="X6", unit="code", rate_khz=rate, buffer_samples=800) as m:
        start_us = sim.now_us()
        with m.stream(block_frames=block) as stream:
            blocks = [next(stream)]
            if ring == "queue":
                while sim.now_us() - start_us < 500_000:
                    m.dio.read()
            blocks += [next(stream) for _ in range(12)]
    assert blocks[-1].lost_samples > 0
    for b in blocks:
        # The index is the sample's true position: the counting pattern says so.
        assert b.first_frame % PERIOD == count_of(b[0, 0]) or b.gaps
    for before, after in zip(blocks, blocks[1:]):
        jump = after.first_frame - (before.first_frame + before.frames + sum(n for _, n in before.gaps))
        assert jump == after.lost_samples - before.lost_samples - sum(n for _, n in after.gaps)
    assert any(after.first_frame > before.first_frame + before.frames for before, after in zip(blocks, blocks[1:]))


def test_acquire_describes_its_frames(sim_time):
    crystal(-100)
    sim_time.reset()
    sim_time.manual_clock(2000)
    with vexa.E140(table="X6,X4", unit="code", rate_khz=100) as m:
        data = m.acquire(frames=40_000)
    assert data.first_frame == 0 and data.gaps == () and data.lost_samples == 0
    np.testing.assert_array_equal(data.frame_indices(), np.arange(40_000))
    assert abs(data.rate_ppm + 100) <= data.rate_ppm_uncertainty
    np.testing.assert_allclose(data.times(), np.arange(40_000) / data.rate_hz)
    # Slices keep the block's info: their own indices are the whole block's, sliced alike.
    with pytest.raises(ValueError, match="^frame_indices: this array has 10 rows"):
        data[:10].times()


def test_a_replay_has_no_host_time_nor_rate(sim, tmp_path):
    sim.manual_clock(1000)
    raw = tmp_path / "m.raw"
    with vexa.E140(table="X6") as m:
        m.acquire(frames=100, record=raw)
    replayed = vexa.replay(raw, "X6", kind="e140")
    assert replayed.first_frame == 0
    np.testing.assert_array_equal(replayed.frame_indices(), np.arange(100))
    assert (replayed.t0, replayed.t0_monotonic_ns, replayed.rate_hz, replayed.rate_ppm) == (None,) * 4
    with pytest.raises(ValueError, match="^times: no rate"):
        replayed.times()


@pytest.mark.parametrize("unit", ["code", "V", "mV"])
@pytest.mark.parametrize(
    "module, kind, table",
    [(vexa.E140, "e140", "X6,X4:2.5"), (vexa.L791, "l791", [5, 3 | 1 << 6]), (vexa.L791, "L791", "5;3;")],
)
def test_a_raw_recording_replays_to_the_live_values(sim, tmp_path, module, kind, table, unit):
    sim.manual_clock(1000)
    raw = tmp_path / "m.raw"
    with module(table=table, unit=unit) as m:
        # Many blocks of the module's stream: the file holds exactly the frames returned.
        live = m.acquire(frames=30_000, record=raw)
        again = m.replay(raw)
    replayed = vexa.replay(raw, table, kind=kind, unit=unit)
    record_bytes = 2 if kind == "e140" else 4
    assert raw.stat().st_size == 30_000 * 2 * record_bytes
    assert replayed.dtype == live.dtype and replayed.channels == live.channels
    np.testing.assert_array_equal(replayed, live)
    np.testing.assert_array_equal(again, live)


def test_an_e140_recording_is_refused_as_l791_records(sim, tmp_path):
    sim.manual_clock(1000)
    raw = tmp_path / "m.raw"
    with vexa.E140(table="X6,X4") as m:
        m.acquire(frames=1000, record=raw)
    with pytest.raises(ValueError, match="^table: .* another table position"):
        vexa.replay(raw, [5, 3], kind="l791")


def vexa_measure() -> str:
    # The package is built in build/<preset>/python/vexa; the programs in build/<preset>/bin.
    path = os.path.join(os.path.dirname(vexa.__file__), os.pardir, os.pardir, "bin", "vexa-measure")
    if not os.access(path, os.X_OK):
        pytest.skip(f"vexa-measure is not built beside the package ({path})")
    return os.path.normpath(path)


def test_the_cli_csv_python_and_the_block_info_agree(sim, tmp_path):
    # Real time for both: the command line runs in its own process on its own simulator, with the
    # same device description (a module 37 ppm fast) and the same measurement.
    setting = "0:E140,ppm=37"
    # 3 s each: long enough for estimates of some ppm in real time on a busy machine.
    frames, rate_khz, table = 60_000, 20, "X6"
    out = tmp_path / "m.csv"
    run = subprocess.run(
        [vexa_measure(), "acquire", "--table", table, "--rate", str(rate_khz), "--frames", str(frames),
         "--unit", "code", "--csv", str(out), "--timestamps"],
        env=dict(os.environ, VEXA_SIM_DEVICES=setting), capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    found = re.search(r"measured rate: (\S+) frames/s, ([-+][\d.]+) ± ([\d.]+) ppm", run.stdout + run.stderr)
    assert found, run.stdout + run.stderr
    cli_rate = float(found.group(1))
    with open(out, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0][:2] == ["frame", "t"]
    cli_frame = np.array([int(r[0]) for r in rows[1:]])
    cli_t = np.array([float(r[1]) for r in rows[1:]])
    cli_codes = np.array([int(float(r[2])) for r in rows[1:]])

    os.environ["VEXA_SIM_DEVICES"] = setting
    sim.reset()
    with vexa.E140(table=table, rate_khz=rate_khz, unit="code") as m:
        data = m.acquire(frames=frames)

    np.testing.assert_array_equal(cli_frame, data.frame_indices())
    np.testing.assert_array_equal(cli_codes, data[:, 0])
    np.testing.assert_array_equal(cli_codes, counting(0, frames))
    # Each side dates its frames by its own rule on the same indices. The two runs' estimates are
    # not compared with each other: in real time on a busy machine a short run's estimate says
    # little, and how close it comes to the truth is proven on the manual clock.
    nominal = rate_khz * 1000.0
    np.testing.assert_array_equal(data.times(), data.frame_indices() / data.rate_hz)
    implied = cli_frame[1:] / cli_t[1:]
    # Every row: its frame over a rate the module could run at (a wrong column or unit fails).
    assert np.all(np.abs(implied / nominal - 1.0) < 1e-3)
    # The last row: its frame over the nominal rate or the measured one the summary prints (to its
    # four decimals), so a frame off by one (17 ppm here) fails.
    last = implied[-1]
    assert abs(last - nominal) <= 1e-9 * nominal or abs(last - cli_rate) <= 1e-4, (last, nominal, cli_rate)
