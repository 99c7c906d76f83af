"""Several modules as one instrument, on the simulator's manual clock with the host clocks
following it: one clock (every module's count equal at every merged frame), a TTL start and a
software start (alignments within their uncertainty of the simulator's truth), losses as NaN and
mask rather than shifted data, a cut clock wire, Ctrl-C, and the instruments refused."""

from __future__ import annotations

import ctypes
import os
import threading

import h5py  # python3-h5py, installed by scripts/install-deps
import numpy as np
import pytest

import vexa
from vexa import _vexa
from conftest import SIGNAL_COUNT, STREAM_IDLE, counting

MONOTONIC_BASE_NS = 5_000_000_000
REALTIME_BASE_NS = 1_700_000_000_000_000_000
VOLTS_PER_CODE = 10.0 / 8000  # the E14-140's 10 V range, identity calibration
PERIOD = 16001  # samples of the E14-140's counting pattern

ON_ONE_CLOCK = (
    "0:E140,serial=E1400001,ppm=20;"
    "1:E140,serial=E1400002,ppm=-40,latency=120,clock=0;"
    "2:E140,serial=E1400003,ppm=55,latency=250,clock=0"
)
ON_ONE_LINE = (
    "0:E140,serial=E1400001,ppm=-40,ttl=0;"
    "1:E140,serial=E1400002,latency=120,ttl=0;"
    "2:E140,serial=E1400003,ppm=55,latency=250,ttl=0;"
    "3:L791,serial=L7910001,ppm=10,latency=60,ttl=0"
)
SIXTEEN = ",".join(f"X{i + 1}" for i in range(16))
CLOCK_SERIALS = ["E1400001", "E1400002", "E1400003"]


class Truth(ctypes.Structure):
    _fields_ = [("timed", ctypes.c_int32), ("channels", ctypes.c_uint32), ("first_frame", ctypes.c_uint64)] + [
        (name, ctypes.c_double)
        for name in ("start_ns", "first_sample_ns", "first_frame_ns", "frame_rate_hz", "nominal_frame_rate_hz",
                     "ppm", "wander_ppm", "wander_period_s", "start_latency_us")
    ]


@pytest.fixture
def lab(sim):
    """The simulator with the devices a test names, on the manual clock; the host clocks follow
    it, so arrival times and rates are measured against the time that paces the modules."""
    sim.lib.lcompsim_get_adc_truth.argtypes = [ctypes.c_uint32, ctypes.POINTER(Truth)]
    now = ctypes.cast(sim.lib.lcompsim_now_us, ctypes.c_void_p).value
    _vexa.set_host_clock(now, MONOTONIC_BASE_NS, REALTIME_BASE_NS)

    def devices(description: str, step_us: int = 2000) -> None:
        os.environ["VEXA_SIM_DEVICES"] = description
        sim.reset()
        sim.manual_clock(step_us)

    sim.devices = devices
    yield sim
    _vexa.set_host_clock(0, 0, 0)


def truth(sim, slot: int) -> Truth:
    t = Truth()
    sim.ok(sim.lib.lcompsim_get_adc_truth(slot, ctypes.byref(t)))
    return t


def count_volts(position):
    """Volts of the counting pattern at a (fractional) sample position within one period."""
    return ((np.asarray(position, dtype=np.float64) + 8000) % PERIOD - 8000) * VOLTS_PER_CODE


def assert_nan_exactly_where_absent(data: vexa.MergedData) -> None:
    for m, serial in enumerate(data.serials):
        columns = data.module(m)
        absent = ~data.present[:, m]
        assert np.array_equal(np.isnan(columns).any(axis=1), absent), serial
        assert np.array_equal(np.isnan(columns).all(axis=1), absent), serial


def test_on_one_clock_every_module_counts_the_same_at_every_frame(lab):
    # Three E14-140s, 16 channels each at 200 kHz on the first one's clock; every input counts
    # its samples, so each value names the frame it was taken in.
    lab.devices(ON_ONE_CLOCK, step_us=5000)
    for slot in range(3):
        lab.signal(slot, range(16), SIGNAL_COUNT)
    with vexa.Instrument(CLOCK_SERIALS, sync="clock", table=SIXTEEN, rate_khz=200) as inst:
        data = inst.acquire(seconds=0.5)
    frames = 200_000 // 16 // 2
    assert data.values.shape == (frames, 48) and data.values.dtype == np.float64
    assert data.present.shape == (frames, 3) and data.present.all()
    assert data.first_frame == 0
    expected = counting(0, frames) * VOLTS_PER_CODE
    for column in range(48):
        np.testing.assert_array_equal(data.values[:, column], expected, err_msg=data.columns[column])
    assert data.columns[:2] == ("E1400001:X1:10", "E1400001:X2:10") and data.columns[47] == "E1400003:X16:10"
    # Channel k is converted k conversion periods (5 µs at 200 kHz) after channel 0.
    np.testing.assert_allclose(data.channel_offsets_ns, np.tile(np.arange(16) * 5000.0, 3))
    for m in data.modules:
        assert m.lost_samples == 0 and m.rate_khz == 200
        assert m.alignment == vexa.Alignment(True, 0.0, 1.0, 0.0, 0.0)
    # The leader's timeline: its measured rate (20 ppm fast) dates every row.
    leader = data.modules[0]
    assert abs(leader.rate_ppm - 20) <= leader.rate_ppm_uncertainty
    assert data.dt_ns == pytest.approx(1e9 / leader.rate_hz, rel=1e-9)
    assert data.t0 == pytest.approx((data.t0_monotonic_ns - MONOTONIC_BASE_NS + REALTIME_BASE_NS) / 1e9, abs=1e-6)
    np.testing.assert_allclose(data.times(), np.arange(frames) * data.dt_ns / 1e9)


def test_a_stream_yields_consecutive_blocks_and_leaving_it_stops_every_module(lab):
    lab.devices(ON_ONE_CLOCK)
    for slot in range(3):
        lab.signal(slot, [0, 1], SIGNAL_COUNT)
    with vexa.Instrument(CLOCK_SERIALS, sync="clock", table="X1,X2", rate_khz=100) as inst:
        blocks = []
        for block in inst.stream(block_frames=700):
            blocks.append(block)
            if block.first_frame + block.frames >= 12_000:
                break
        for slot in range(3):
            assert lab.stream_state(slot, 1) == STREAM_IDLE, slot
        # Without block_frames, blocks of about 50 ms of the leader's frames (50 000 a second).
        with inst.stream() as default:
            assert default.block_frames == 2500 and next(default).first_frame == 0
        # The instrument measures again after its stream.
        again = inst.acquire(frames=20_000)
        assert again.frames == 20_000 and again.first_frame == 0 and again.present.all()
    assert [b.first_frame for b in blocks] == [sum(b.frames for b in blocks[:k]) for k in range(len(blocks))]
    assert all(b.frames > 0 and b.dropped_frames == 0 and b.values.shape == (b.frames, 6) for b in blocks)
    values = np.concatenate([b.values for b in blocks])
    expected = counting(0, values.shape[0]) * VOLTS_PER_CODE
    for column in range(6):
        np.testing.assert_array_equal(values[:, column], expected)
    np.testing.assert_array_equal(np.concatenate([b.frame_indices() for b in blocks]), np.arange(values.shape[0]))


@pytest.mark.parametrize("sync", ["ttl-start", "none"])
def test_each_module_lies_on_the_leaders_timeline_within_its_uncertainty(lab, sync):
    # E14-140s at -40, 0 and +55 ppm with their own start latencies, and an L-791; ttl-start:
    # the leader's digital output 3 drives the line every start input listens to.
    lab.devices(ON_ONE_LINE)
    lab.signal(0, [0], SIGNAL_COUNT)
    lab.ok(lab.lib.lcompsim_drive_ttl_line(0, 0, 3))
    modules = ["E1400001", "E1400002", "E1400003", ("L7910001", [0, 1, 2, 3])]
    start = (0, 3) if sync == "ttl-start" else None
    with vexa.Instrument(modules, sync=sync, table="X1,X2,X3,X4", rate_khz=100, start_output=start) as inst:
        data = inst.acquire(seconds=1)
        truths = [truth(lab, slot) for slot in range(4)]
    assert data.frames == 25_000 and data.sync == sync
    np.testing.assert_array_equal(data.values[:, 0], counting(0, 25_000) * VOLTS_PER_CODE)
    assert data.present[:, 0].all()
    assert_nan_exactly_where_absent(data)
    assert data.present[data.frames // 2 :].all(), "a follower's rows are still missing half way"
    assert data.alignment[0] == vexa.Alignment(True, 0.0, 1.0, 0.0, 0.0)
    for m, t in zip(data.modules, truths):
        a = m.alignment
        assert a.valid, m.serial
        true_offset = t.first_sample_ns - truths[0].first_sample_ns
        assert abs(a.offset_ns - true_offset) <= a.uncertainty_ns, (m.serial, a, true_offset)
        assert abs(m.rate_ppm - t.ppm) <= m.rate_ppm_uncertainty, m.serial
        if m is not data.modules[0]:
            assert 0 < a.uncertainty_ns < 1e6, m.serial


def test_acquire_records_every_modules_codes_and_where_it_lies(lab, tmp_path):
    # Three E14-140s on one clock: the recording holds each module's codes as it delivered them,
    # its volts are the merged columns, and every module sits at offset 0, known exactly.
    lab.devices(ON_ONE_CLOCK)
    for slot in range(3):
        lab.signal(slot, [0], SIGNAL_COUNT)
    path = tmp_path / "run.h5"
    with vexa.Instrument(CLOCK_SERIALS, sync="clock", table="X1,X2", rate_khz=20) as inst:
        data = inst.acquire(3000, record=path)
    assert data.frames == 3000
    with vexa.open(path) as rec:
        assert tuple(m.serial for m in rec.modules) == tuple(CLOCK_SERIALS)
        for i, m in enumerate(rec.modules):
            assert m.sync == "clock" and m.sample_type == "int16", m.serial
            assert m.alignment == ("E1400001", 0.0, 0.0), m.serial
            # Everything the module delivered, every frame once and in order.
            assert m.frames == data.modules[i].delivered_frames >= 3000, m.serial
            assert m.gaps == ()
            np.testing.assert_array_equal(m.codes()[:, 0], counting(0, m.frames), err_msg=m.serial)
            np.testing.assert_array_equal(m.volts()[:3000], data.module(i), err_msg=m.serial)
    with h5py.File(path, "r") as f:
        for i, serial in enumerate(CLOCK_SERIALS):
            samples = f[serial]["samples"][...]
            assert samples.dtype == np.int16 and samples.shape == (data.modules[i].delivered_frames, 2)
            np.testing.assert_array_equal(samples[:, 0], counting(0, samples.shape[0]), err_msg=serial)
            assert f[serial].attrs["alignment_leader"] == "E1400001"


def test_a_ttl_start_recording_keeps_the_l791s_measured_place_on_the_timeline(lab, tmp_path):
    lab.devices(ON_ONE_LINE)
    lab.signal(0, [0], SIGNAL_COUNT)
    lab.ok(lab.lib.lcompsim_drive_ttl_line(0, 0, 3))
    path = tmp_path / "run.h5"
    with vexa.Instrument(["E1400001", ("L7910001", [0, 1])], sync="ttl-start", table="X1,X2", rate_khz=100,
                         start_output=(0, 3)) as inst:
        data = inst.acquire(seconds=1, record=path)
    with vexa.open(path) as rec:
        leader, follower = rec.module("E1400001"), rec.module("L7910001")
        assert leader.sample_type == "int16" and follower.sample_type == "int32"
        assert leader.sync == follower.sync == "ttl-start"
        assert leader.alignment == ("E1400001", 0.0, 0.0)
        np.testing.assert_array_equal(leader.codes()[:, 0], counting(0, leader.frames))
        assert follower.frames == data.modules[1].delivered_frames > 0
        # The file ends with the alignment the measurement ended with: measured, never exact.
        a = data.modules[1].alignment
        assert follower.alignment == ("E1400001", a.offset_ns, a.uncertainty_ns)
        assert 0 < a.uncertainty_ns < 1e6


def test_a_stream_records_every_block_each_module_delivered(lab, tmp_path):
    # The loop takes what it likes; the recording gets every module's blocks as they arrive, and
    # is closed when the loop is left.
    lab.devices(ON_ONE_CLOCK)
    for slot in range(3):
        lab.signal(slot, [0], SIGNAL_COUNT)
    path = tmp_path / "run.h5"
    with vexa.Instrument(CLOCK_SERIALS, sync="clock", table="X1,X2", rate_khz=100) as inst:
        merged = 0
        for block in inst.stream(block_frames=700, record=path):
            merged += block.frames
            last = block
            if merged >= 12_000:
                break
        for slot in range(3):
            assert lab.stream_state(slot, 1) == STREAM_IDLE, slot
    with vexa.open(path) as rec:
        for i, m in enumerate(rec.modules):
            assert m.serial == CLOCK_SERIALS[i] and m.sync == "clock"
            assert m.frames == last.modules[i].delivered_frames >= merged, m.serial
            assert m.gaps == ()
            np.testing.assert_array_equal(m.codes()[:, 0], counting(0, m.frames), err_msg=m.serial)
            assert m.alignment == ("E1400001", 0.0, 0.0)


@pytest.mark.parametrize("name", ["run.bin", "run.csv"])
def test_an_instrument_records_in_hdf5_only(lab, tmp_path, name):
    lab.devices(ON_ONE_CLOCK)
    with vexa.Instrument(CLOCK_SERIALS, sync="clock", table="X1") as inst:
        with pytest.raises(ValueError, match="HDF5"):
            inst.acquire(100, record=tmp_path / name)
        with pytest.raises(ValueError, match="HDF5"):
            inst.stream(record=tmp_path / name)
    assert not (tmp_path / name).exists()


def test_a_followers_loss_is_nan_and_absent_and_its_other_rows_are_not_shifted(lab):
    # A software start; one long turn overruns the third module's small ring (10 ms) and no
    # other. Every input counts its samples: a follower's value at leader frame n must be the
    # count at its own position offset_frames + rate_ratio * n, as the block's alignment says.
    lab.devices("0:E140,serial=E1400001;1:E140,serial=E1400002,ppm=30,latency=80;2:E140,serial=E1400003,ppm=-25")
    for slot in range(3):
        lab.signal(slot, [0], SIGNAL_COUNT)
    turns = [0]

    def step():
        turns[0] += 1
        lab.ok(lab.lib.lcompsim_advance_us(30_000 if turns[0] == 150 else 1000))

    _vexa.set_wait_hook(step)
    modules = ["E1400001", "E1400002", {"serial": "E1400003", "buffer_samples": 1024}]
    with vexa.Instrument(modules, sync="none", table="X1", rate_khz=100) as inst:
        blocks = []
        for block in inst.stream(block_frames=256):
            blocks.append(block)
            if block.first_frame + block.frames >= 40_000:
                break
    assert blocks[-1].lost_samples[2] > 0 and blocks[-1].lost_samples[:2] == (0, 0)
    present = np.concatenate([b.present for b in blocks])
    valid_from = [next(k for k, b in enumerate(blocks) if b.alignment[m].valid) for m in range(3)]
    after_valid = blocks[max(valid_from) + 1].first_frame
    assert not present[after_valid:, 2].all(), "the loss left no gap"
    assert present[after_valid:, :2].all()
    for b in blocks:
        assert_nan_exactly_where_absent(b)
        np.testing.assert_array_equal(b.values[:, 0], counting(b.first_frame, b.frames) * VOLTS_PER_CODE)
        n = b.frame_indices().astype(np.float64)
        for m in (1, 2):
            a = b.alignment[m]
            rows = b.present[:, m]
            if not rows.any():
                continue
            position = a.offset_frames + a.rate_ratio * n[rows]
            # Linear between two samples is exact on a ramp, except across the pattern's wrap.
            below = np.floor(position)
            inside = np.floor((below + 8000) / PERIOD) == np.floor((below + 8001) / PERIOD)
            np.testing.assert_allclose(b.values[rows, m][inside], count_volts(position[inside]), atol=1e-9)


def test_a_follower_whose_clock_is_cut_ends_the_stream_naming_it(lab):
    lab.devices(ON_ONE_CLOCK)
    for slot in range(3):
        lab.signal(slot, [0], SIGNAL_COUNT)
    cut = [False]
    start_us = lab.now_us()

    def step():
        lab.ok(lab.lib.lcompsim_advance_us(2000))
        if not cut[0] and lab.now_us() - start_us >= 300_000:
            cut[0] = True
            lab.ok(lab.lib.lcompsim_cut_clock(2))

    _vexa.set_wait_hook(step)
    blocks = []
    with vexa.Instrument(CLOCK_SERIALS, sync="clock", table="X1,X2", rate_khz=100) as inst:
        with pytest.raises(vexa.DeviceError, match="E14-140 №E1400003.*clock") as failure:
            for block in inst.stream(block_frames=500):
                blocks.append(block)
        for slot in range(3):
            assert lab.stream_state(slot, 1) == STREAM_IDLE, slot
    assert cut[0] and failure.value.code is None
    # The cut after 0.3 s of 50 000 frames a second, reported within about a block and the
    # slack a follower's deliveries have (200 ms).
    merged = sum(b.frames for b in blocks)
    assert 0 < merged <= 15_000 + 10_000 + 2 * 500
    values = np.concatenate([b.values for b in blocks])
    for column in range(0, 6, 2):
        np.testing.assert_array_equal(values[:, column], counting(0, merged) * VOLTS_PER_CODE)


def test_ctrl_c_stops_every_module_closes_the_instrument_and_raises(lab):
    lab.devices(ON_ONE_CLOCK)
    turns = [0]

    def step():
        turns[0] += 1
        lab.ok(lab.lib.lcompsim_advance_us(2000))
        if turns[0] == 50:
            raise KeyboardInterrupt

    _vexa.set_wait_hook(step)
    inst = vexa.Instrument(CLOCK_SERIALS, sync="clock", table="X1")
    with pytest.raises(KeyboardInterrupt):
        inst.acquire(seconds=10)
    assert inst.closed
    for slot in range(3):
        assert lab.stream_state(slot, 1) == STREAM_IDLE, slot
    # A measurement far shorter than a turn of the wait (20 ms): its blocks are longer.
    lab.manual_clock(20_000)
    with vexa.Instrument(CLOCK_SERIALS, sync="clock", table="X1") as again:
        short = again.acquire(frames=100)
    assert short.frames == 100 and short.present.all()


ONE_CLOCK_AND_L791 = ON_ONE_CLOCK + ";3:L791,serial=L7910001"
L791 = ("L7910001", [0, 1])


@pytest.mark.parametrize(
    "case, modules, kwargs, call, error, said",
    [
        ("an L-791 as a clock follower", ["E1400001", L791], {"table": "X1,X2"}, {"frames": 100},
         ValueError, ["L-791 №L7910001", "external clock"]),
        ("an L-791 as the clock leader", ["E1400001", L791], {"table": "X1,X2", "leader": "L7910001"},
         {"frames": 100}, ValueError, ["L-791 №L7910001", "clock out"]),
        ("tables of unequal length on one clock", [("E1400001", "X1,X2"), ("E1400002", "X1")], {},
         {"frames": 100}, ValueError, ["E14-140 №E1400002", "same length"]),
        ("a result beyond the memory", ["E1400001", "E1400002"], {"table": "X1"}, {"frames": 2**62},
         ValueError, ["frames", "stream()"]),
        ("a leader that is not a module", ["E1400001", "E1400002"], {"leader": 2}, None,
         ValueError, ["leader", "0 to 1"]),
        ("a module named twice", ["E1400001", "E1400001"], {}, None, ValueError, ["E1400001", "twice"]),
        ("a start output without a TTL start", ["E1400001", "E1400002"], {"start_output": (0, 3)}, None,
         ValueError, ["start_output", "ttl-start"]),
        ("an unknown mode", ["E1400001"], {"sync": "gps"}, None, ValueError, ["sync", "gps"]),
        ("rows held back on one clock", ["E1400001", "E1400002"], {"table": "X1"}, {"frames": 100, "hold": 1},
         ValueError, ["hold", "one clock"]),
        ("a negative hold", ["E1400001", "E1400002"], {"table": "X1", "sync": "none"}, {"frames": 100, "hold": -1},
         ValueError, ["hold", "0 or more"]),
        ("a table of another family", ["E1400001", ("L7910001", "X1")], {"sync": "none"}, None,
         ValueError, ["L7910001", "table"]),
        ("a setting the instrument does not take", [{"serial": "E1400001", "unit": "code"}], {}, None,
         TypeError, ["E1400001", "unit"]),
    ],
)
def test_what_cannot_run_is_refused_naming_the_module_and_nothing_is_left_running(
    lab, case, modules, kwargs, call, error, said
):
    lab.devices(ONE_CLOCK_AND_L791)
    kwargs = {"sync": "clock", **kwargs}
    with pytest.raises(error) as refused:
        with vexa.Instrument(modules, **kwargs) as inst:
            inst.acquire(**call)
    for text in said:
        assert text in str(refused.value), case
    for slot in range(4):
        assert lab.stream_state(slot, 1) == STREAM_IDLE, slot
    # Every module was closed again: each opens now.
    with vexa.Instrument(["E1400001", "E1400002", "L7910001"], sync="none", table=[0]) as inst:
        assert inst.acquire(frames=32).frames == 32


def test_a_serial_nobody_answers_to_or_a_module_open_already_is_refused_and_the_others_are_closed_again(lab):
    lab.devices(ON_ONE_CLOCK)
    with pytest.raises(vexa.NoDeviceError, match="NOSUCH01"):
        vexa.Instrument(["E1400001", "NOSUCH01"], sync="none")
    with vexa.Instrument(["E1400001"], sync="none") as inst:
        assert inst.serials == ("E1400001",) and "№E1400001 (slot 0)" in inst.descriptions[0]
    # A module open on its own is not opened again by an instrument.
    with vexa.E140(serial="E1400001"):
        with pytest.raises(vexa.DeviceError):
            vexa.Instrument(["E1400002", "E1400001"], sync="none")
    with vexa.Instrument(["E1400002", "E1400001"], sync="none") as inst:
        assert inst.acquire(frames=32).present.shape == (32, 2)


def test_an_instrument_is_used_from_the_thread_that_opened_the_modules(lab):
    lab.devices(ON_ONE_CLOCK)
    failures = []

    def other():
        try:
            vexa.Instrument(["E1400002"], sync="none").close()
        except RuntimeError as e:
            failures.append(str(e))

    with vexa.E140(serial="E1400001"):
        t = threading.Thread(target=other)
        t.start()
        t.join()
    assert len(failures) == 1 and "another thread" in failures[0]
