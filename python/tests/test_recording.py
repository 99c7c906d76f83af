"""HDF5 recordings from Python: what acquire and stream record reads back equal to the live
arrays, through vexa.open and through h5py; damaged files are refused with a clear error."""

from __future__ import annotations

import h5py  # python3-h5py, installed by scripts/install-deps: a missing one fails, never skips
import numpy as np
import pytest

import vexa
from conftest import SIGNAL_COUNT, SIGNAL_DC, counting

# Module class, table, rate, the counting pattern's full scale, the stored code type.
FAMILIES = pytest.mark.parametrize(
    "module, table, rate_khz, full_scale, code_type",
    [(vexa.E140, "X6,X4:2.5", 200, 8000, np.int16), (vexa.L791, [5, 3 | 1 << 6], 400, 8191, np.int32)],
    ids=["E14-140", "L-791"],
)


def only_group(f):
    """The one module group of a recording read with h5py."""
    groups = [g for g in f.values() if isinstance(g, h5py.Group) and "samples" in g]
    assert len(groups) == 1
    return groups[0]


@FAMILIES
@pytest.mark.parametrize("unit", ["code", "V", "mV"])
def test_acquire_records_what_it_returns(sim, tmp_path, module, table, rate_khz, full_scale, code_type, unit):
    sim.manual_clock(1000)
    path = tmp_path / "run.h5"
    with module(table=table, rate_khz=rate_khz) as m:
        live = m.acquire(frames=20_000, unit=unit, record=path)
        codes = m.acquire(frames=20_000, unit="code")
        plain = m.acquire(frames=20_000, unit=unit)
        serial = m.serial
    assert live.shape == (20_000, 2) and live.unit == unit
    # Recording changes nothing of the result: the same frames as a measurement without it.
    np.testing.assert_array_equal(live, plain)
    assert live.dtype == plain.dtype
    with vexa.open(path) as rec:
        got = rec.data(unit)
        assert rec.only.serial == serial and rec.only.table == tuple(codes_table(module, table))
        assert rec.only.channels == live.channels
        assert rec.frames == 20_000 and rec.gaps == ()
        np.testing.assert_array_equal(rec.frame_indices(), live.frame_indices())
        np.testing.assert_array_equal(rec.codes()[:, 0], counting(0, 20_000, full_scale))
        assert rec.codes().dtype == code_type
        assert rec.only.nominal_rate_hz == pytest.approx(live.rate_khz * 1000 / 2)
    if unit == "code":
        np.testing.assert_array_equal(got, live)
    else:
        np.testing.assert_allclose(got, live, rtol=1e-12, atol=0)
    # h5py: the stored codes are the live codes, and scale gives the live volts.
    with h5py.File(path, "r") as f:
        g = only_group(f)
        samples = g["samples"][...]
        assert samples.dtype == code_type and samples.shape == (20_000, 2)
        np.testing.assert_array_equal(samples[:, 0], counting(0, 20_000, full_scale))
        np.testing.assert_array_equal(samples[:, 1], codes[:, 1])
        if unit == "code":
            np.testing.assert_array_equal(samples, live)


def codes_table(module, table):
    return vexa._table.parse_table(table, "E140" if module is vexa.E140 else "L791")


@FAMILIES
def test_stream_records_every_block_once_and_in_order(sim, tmp_path, module, table, rate_khz, full_scale, code_type):
    sim.manual_clock(2000)
    path = tmp_path / "stream.hdf5"
    with module(table=table, rate_khz=rate_khz, unit="V") as m:
        with m.stream(block_frames=1000, record=path) as s:
            blocks = [b for _, b in zip(range(7), s)]
        later = m.acquire(frames=10)  # the module goes on after the recording closed
    live = np.concatenate(blocks)
    assert later.shape == (10, 2)
    with vexa.open(path) as rec:
        assert rec.frames == 7000
        np.testing.assert_allclose(rec.volts(), live, rtol=1e-12, atol=0)
        np.testing.assert_array_equal(rec.frame_indices(), np.concatenate([b.frame_indices() for b in blocks]))
        np.testing.assert_array_equal(rec.codes()[:, 0], counting(0, 7000, full_scale))
        assert rec.only.blocks == 7
        # Slices read the same frames as the whole.
        np.testing.assert_allclose(rec.volts(first=2500, count=1000), live[2500:3500], rtol=1e-12, atol=0)
        times = rec.times()
        assert np.all(np.diff(times) > 0) and times[0] == 0.0
    with h5py.File(path, "r") as f:
        g = only_group(f)
        np.testing.assert_array_equal(g["samples"][:, 0], counting(0, 7000, full_scale))
        assert len(g["blocks"]) == 7


def test_a_stream_loop_left_closes_its_recording(sim, tmp_path):
    # Leaving a loop over m.stream(...) itself stops the stream: the file is complete and closed.
    sim.manual_clock(2000)
    path = tmp_path / "loop.h5"
    sim.signal(0, [3], SIGNAL_DC, offset=1.0)
    with vexa.E140(table="X4", unit="code") as m:
        n = 0
        for block in m.stream(block_frames=500, record=path):
            n += 1
            if n == 3:
                break
        with vexa.open(path) as rec:
            assert rec.frames == 1500
            assert set(rec.codes()[:, 0].tolist()) == {800}
            assert rec.volts()[:, 0] == pytest.approx(1.0)


def test_a_recording_is_read_while_the_stream_writes_it(sim, tmp_path):
    # Real time: 10 kHz in blocks of 0.1 s. The writer flushes at least once a second, so after
    # 1.5 s of blocks a reader that opened the file at the start sees blocks appear.
    path = tmp_path / "live.h5"
    with vexa.E140(table="X6", unit="code", rate_khz=10) as m:
        with m.stream(block_frames=1000, record=path) as s:
            first = next(s)
            with vexa.open(path) as rec:
                seen = rec.frames
                for _ in range(15):
                    next(s)
                assert rec.refresh()
                assert seen < rec.frames <= 16_000
                np.testing.assert_array_equal(rec.codes()[:, 0], counting(0, rec.frames))
    np.testing.assert_array_equal(first[:, 0], counting(0, 1000))


@pytest.mark.parametrize(
    "damage, message",
    [
        (lambda p: p.write_bytes(b"not a recording at all" * 100), "run.h5"),
        (lambda p: p.write_bytes(p.read_bytes()[: len(p.read_bytes()) // 3]), "run.h5"),
        (lambda p: p.write_bytes(b""), "run.h5"),
    ],
    ids=["not HDF5", "truncated", "empty"],
)
def test_a_damaged_file_is_refused_naming_it(sim, tmp_path, damage, message):
    sim.manual_clock(1000)
    path = tmp_path / "run.h5"
    with vexa.E140(table="X6") as m:
        m.acquire(frames=20_000, record=path)
    damage(path)
    with pytest.raises(OSError, match=message):
        vexa.open(path)


@pytest.mark.parametrize(
    "edit, message",
    [
        (lambda f: f.attrs.modify(version_attr(f), 99), "version"),
        (lambda f: replace(only_group(f), "samples", np.zeros((10, 2), np.float64)), "samples"),
        (lambda f: replace(only_group(f), "samples", np.zeros(10, np.int16)), "samples"),
    ],
    ids=["other version", "samples of floats", "samples of one dimension"],
)
def test_a_file_with_a_wrong_version_type_or_shape_is_refused(sim, tmp_path, edit, message):
    sim.manual_clock(1000)
    path = tmp_path / "run.h5"
    with vexa.E140(table="X6,X4") as m:
        m.acquire(frames=1000, record=path)
    with h5py.File(path, "r+") as f:
        edit(f)
    with pytest.raises(OSError, match=message):
        vexa.open(path)


def version_attr(f):
    names = [n for n in f.attrs if "version" in n.lower()]
    assert names, f"no version attribute among {list(f.attrs)}"
    return names[0]


def replace(group, name, data):
    del group[name]
    group[name] = data


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda rec: rec.data("volts"), ValueError),
        (lambda rec: rec.volts(first=999, count=2), ValueError),
        (lambda rec: rec.module("nobody"), KeyError),
    ],
    ids=["unknown unit", "frames beyond the file", "unknown module"],
)
def test_bad_requests_of_a_recording_raise(sim, tmp_path, call, error):
    sim.manual_clock(1000)
    path = tmp_path / "run.h5"
    with vexa.E140(table="X6") as m:
        m.acquire(frames=1000, record=path)
    with vexa.open(path) as rec:
        with pytest.raises(error):
            call(rec)
    with pytest.raises(ValueError, match="closed"):
        rec.volts()


@pytest.mark.parametrize(
    "target, error", [("missing.h5", FileNotFoundError), (".", IsADirectoryError)], ids=["missing", "folder"]
)
def test_open_names_what_is_not_a_file(tmp_path, target, error):
    with pytest.raises(error, match="open: "):
        vexa.open(tmp_path / target)


def test_a_recording_that_cannot_be_created_fails_before_measuring(sim, tmp_path):
    sim.manual_clock(1000)
    blocked = tmp_path / "folder.h5"
    blocked.mkdir()
    with vexa.E140(table="X6") as m:
        with pytest.raises(OSError, match="folder.h5"):
            m.acquire(frames=100, record=blocked)
        with pytest.raises(OSError, match="folder.h5"):
            m.stream(record=blocked)
        with pytest.raises(ValueError, match="HDF5 only"):
            m.stream(record=tmp_path / "raw.bin")
        # The module still measures.
        assert m.acquire(frames=10).shape == (10, 1)


# Read by another process, as a user's reader would while the recording grows: rows, frames,
# and the codes held so far.
_READER = """
import json, sys, h5py
with h5py.File(sys.argv[1], "r", swmr=True) as f:
    g = f[f.attrs["modules"][0]]
    blocks = g["blocks"][:]
    frames = int(blocks["frames"].sum())
    print(json.dumps({"rows": len(blocks), "frames": frames, "codes": g["samples"][:frames].tolist()}))
"""


def read_elsewhere(path):
    import json
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-c", _READER, str(path)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_acquire_writes_its_recording_block_by_block_while_it_measures(sim, tmp_path):
    # 4 s of signal at 200 kHz on the manual clock, each turn taking a little wall time, so that
    # the writer's flush (at least once a second of wall time) comes while the module measures.
    import time

    path = tmp_path / "run.h5"
    sim.manual_clock(2000)
    started = time.monotonic()
    during = []

    def turn():
        sim.ok(sim.lib.lcompsim_advance_us(2000))
        time.sleep(0.001)
        if not during and time.monotonic() - started > 1.5:
            during.append(read_elsewhere(path))

    vexa._vexa.set_wait_hook(turn)
    with vexa.E140(table="X6,X4", rate_khz=200, unit="code") as m:
        live = m.acquire(frames=400_000, record=path)
    assert live.shape == (400_000, 2) and live.lost_samples == 0
    # Seen while measuring: some of the frames, the codes of the result's first frames.
    assert during, "the measurement ended before a reader looked"
    seen = during[0]
    assert 1 <= seen["rows"] and 0 < seen["frames"] < 400_000
    np.testing.assert_array_equal(np.array(seen["codes"], np.int16).reshape(-1, 2), live[: seen["frames"]])
    with h5py.File(path, "r", swmr=True) as f:
        g = only_group(f)
        np.testing.assert_array_equal(g["samples"][...], live)
        np.testing.assert_array_equal(g["samples"][:, 0], counting(0, 400_000))
        blocks = g["blocks"][:]
    # The blocks as harvested (joined up to 64 KiB of codes): several rows covering every frame
    # once and in order, each read by the host after the one before, with the rate once fitted.
    assert len(blocks) >= 6
    assert blocks["frames"].sum() == 400_000
    ends = np.cumsum(blocks["frames"])
    np.testing.assert_array_equal(blocks["row"], np.concatenate([[0], ends[:-1]]))
    np.testing.assert_array_equal(blocks["first_frame"], blocks["row"])
    assert np.all(np.diff(blocks["host_monotonic_ns"]) > 0) and np.all(np.diff(blocks["sequence"]) > 0)
    assert np.all(blocks["flags"] & 4) and not np.any(blocks["flags"] & 3)
    assert blocks["flags"][-1] & 8 and blocks["rate_hz"][-1] > 0


def test_acquire_and_stream_record_the_same_layout(sim, tmp_path):
    sim.manual_clock(2000)
    with vexa.E140(table="X6,X4:2.5", rate_khz=100, unit="V") as m:
        m.acquire(frames=50_000, record=tmp_path / "acquire.h5")
        with m.stream(block_frames=5000, record=tmp_path / "stream.h5") as s:
            for _, _ in zip(range(10), s):
                pass
    timed = {"rate_hz", "ppm", "ppm_uncertainty", "t0_monotonic_ns", "t0_realtime_ns", "t0_uncertainty_ns"}
    with h5py.File(tmp_path / "acquire.h5", "r") as a, h5py.File(tmp_path / "stream.h5", "r") as s:
        assert set(a.attrs) == set(s.attrs)
        ga, gs = only_group(a), only_group(s)
        assert set(ga.attrs) == set(gs.attrs) and set(ga) == set(gs)
        for name in set(ga.attrs) - timed:
            np.testing.assert_array_equal(ga.attrs[name], gs.attrs[name], err_msg=name)
        assert ga["blocks"].dtype == gs["blocks"].dtype and ga["samples"].dtype == gs["samples"].dtype
        np.testing.assert_array_equal(ga["samples"][:50_000], gs["samples"][:50_000])
        for g in (ga, gs):
            blocks = g["blocks"][:]
            assert blocks["frames"].sum() == g["samples"].shape[0] == 50_000
            assert np.all(np.diff(blocks["host_monotonic_ns"]) > 0)


def test_a_killed_acquisition_leaves_every_flushed_block(sim, tmp_path):
    # Real time: a child records 30 s; once a reader sees frames, the child is killed.
    import os
    import signal
    import subprocess
    import sys
    import time

    path = tmp_path / "killed.h5"
    child = subprocess.Popen(
        [sys.executable, "-c",
         "import sys, vexa\n"
         "with vexa.E140(table='X6,X4', rate_khz=100, unit='code') as m:\n"
         "    m.acquire(time_ms=30_000, record=sys.argv[1])\n",
         str(path)],
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    try:
        seen = {"frames": 0}
        deadline = time.monotonic() + 20
        while seen["frames"] == 0 and time.monotonic() < deadline:
            time.sleep(0.5)
            if path.exists() and path.stat().st_size > 0:
                try:
                    seen = read_elsewhere(path)
                except AssertionError:
                    pass  # not yet in single-writer mode
        assert child.poll() is None, "the child ended before it was killed"
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    assert seen["frames"] > 0, "no block was flushed within 20 s"
    after = read_elsewhere(path)
    assert after["frames"] >= seen["frames"]
    codes = np.array(after["codes"], np.int16).reshape(-1, 2)
    np.testing.assert_array_equal(codes[:, 0], counting(0, after["frames"]))


def mem_available_bytes():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    pytest.skip("no MemAvailable in /proc/meminfo")


@pytest.mark.parametrize("unit, value_bytes", [("V", 8), ("mV", 8), ("code", 2)])
@pytest.mark.parametrize("record", ["run.h5", "run.raw", None])
def test_a_result_twice_the_available_memory_is_refused_before_measuring(sim, tmp_path, unit, value_bytes, record):
    # The result holds a value of value_bytes per sample whether or not the run is recorded:
    # twice the memory available by that count is refused before the module measures a turn.
    channels = 16
    frames = 2 * mem_available_bytes() // (value_bytes * channels)
    turns = []

    def turn():
        turns.append(1)
        if len(turns) > 50:
            raise AssertionError("the module measured a result that cannot fit")

    vexa._vexa.set_wait_hook(turn)
    sim.ok(sim.lib.lcompsim_set_manual_clock(1))
    table = ",".join(f"X{i}" for i in range(1, channels + 1))
    with vexa.E140(table=table, rate_khz=200) as m:
        with pytest.raises(ValueError, match=r"need .* more than the .* of memory available"):
            m.acquire(frames=frames, unit=unit, record=None if record is None else tmp_path / record)
        assert turns == []
    if record is not None:
        assert not (tmp_path / record).exists()


def record_sixteen_channels(sim, path, seconds, how):
    """16 channels at 200 kHz for `seconds` of the manual clock, recorded as acquire(record=)
    or stream(record=) do by default; returns the frames measured."""
    sim.manual_clock(10_000)
    sim.signal(0, range(16), SIGNAL_COUNT)
    table = ",".join(f"X{i}" for i in range(1, 17))
    frames = seconds * 12_500
    with vexa.E140(table=table, rate_khz=200, unit="code") as m:
        if how == "acquire":
            data = m.acquire(frames=frames, record=path)
            assert data.lost_samples == 0
        else:
            got = 0
            with m.stream(record=path) as s:
                for block in s:
                    assert block.lost_samples == 0
                    got += block.shape[0]
                    if got >= frames:
                        break
            frames = got
    return frames


def check_sixteen_channels(path, frames):
    """Every frame once and in order, no gap, and the file within 1 % of its codes."""
    import os

    with h5py.File(path, "r", swmr=True) as f:
        g = only_group(f)
        samples = g["samples"]
        assert samples.shape == (frames, 16)
        blocks = g["blocks"][:]
        assert blocks["frames"].sum() == frames
        np.testing.assert_array_equal(blocks["first_frame"], blocks["row"])
        assert not np.any(blocks["flags"] & 3)
        for first in range(0, frames, 500_000):
            codes = samples[first:first + 500_000]
            expected = counting(first, codes.shape[0])
            assert np.all(codes == expected[:, None]), f"frames from {first}"
    size, codes_bytes = os.path.getsize(path), frames * 16 * 2
    print(f"\n[observed] {len(blocks)} rows, file {size / codes_bytes:.5f} times its codes")
    assert size <= 1.01 * codes_bytes, f"{size / codes_bytes:.4f} times the codes, {len(blocks)} rows"


def test_a_minute_of_sixteen_channels_at_200_khz_is_within_one_percent_of_its_codes(sim, tmp_path):
    # A stream's default blocks of 0.1 s are the recorder's own minute test (tests/session).
    path = tmp_path / "minute.h5"
    check_sixteen_channels(path, record_sixteen_channels(sim, path, 60, "acquire"))


@pytest.mark.long
@pytest.mark.parametrize("how", ["acquire", "stream"])
def test_ten_minutes_of_sixteen_channels_at_200_khz_are_within_one_percent_of_their_codes(sim, tmp_path, how):
    path = tmp_path / "ten.h5"
    check_sixteen_channels(path, record_sixteen_channels(sim, path, 600, how))
