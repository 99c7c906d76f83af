"""What a user gets when the module refuses, the arguments are wrong, or Ctrl-C is pressed."""

from __future__ import annotations

import os
import signal
import threading

import numpy as np
import pytest

import vexa
from vexa import _vexa
from conftest import STREAM_IDLE


def test_error_texts_are_the_components(sim):
    assert vexa.error_text(2) == "Ошибка инициализации модуля"
    assert vexa.error_text(8) == "Неизвестная ошибка"


@pytest.mark.parametrize(
    "operation, stream, code",
    [("FillDAQparameters", 1, 2), ("SetParametersStream", 1, 2), ("StartLDeviceEx", 1, 3)],
)
def test_a_refused_measurement_raises_the_components_code(sim, operation, stream, code):
    with vexa.E140() as m:
        sim.fail_next(operation, 0, stream)
        with pytest.raises(vexa.DeviceError) as e:
            m.acquire(frames=100)
        assert (e.value.code, e.value.text) == (code, vexa.error_text(code))
        assert str(e.value) == f"{vexa.error_text(code)} (code {code})"
        sim.ok(sim.lib.lcompsim_clear_failures())
        assert m.acquire(frames=100).shape == (100, 1)


def test_dac_errors_carry_codes_4_and_5(sim):
    os.environ["VEXA_SIM_DEVICES"] = "0:E140,dac=0;2:E140,serial=2D000001"
    sim.reset()
    with vexa.E140(slot=0) as m:
        with pytest.raises(vexa.DeviceError) as e:
            m.dac.set(0, 1.0)
        assert (e.value.code, e.value.text) == (4, "Режим не поддерживается модулем")
    with vexa.E140(serial="2D000001") as m:
        m.dac.start(np.zeros(10), 100)
        with pytest.raises(vexa.DeviceError) as e:
            m.dac.set(1, 1.0)
        assert (e.value.code, e.value.text) == (5, "Ошибка ЦАП в асинхронном режиме")


def test_a_module_unplugged_during_a_measurement_raises(sim):
    turns = []

    def hook():
        turns.append(1)
        if len(turns) == 20:
            sim.unplug(0)

    _vexa.set_wait_hook(hook)
    with vexa.E140() as m:
        with pytest.raises(vexa.DeviceError) as e:
            # Short pages: the component notices a silent stream within about 500 ms.
            m.acquire(time_ms=60_000)
        assert e.value.code is None and "disconnected" in e.value.text


@pytest.mark.parametrize(
    "how, error",
    [({"serial": "NOPE"}, vexa.NoDeviceError), ({"slot": 5}, vexa.NoDeviceError),
     ({"slot": 1}, vexa.NoDeviceError), ({"serial": "1D356895", "slot": 0}, ValueError),
     ({"slot": 128}, ValueError), ({"slot": "0"}, TypeError), ({"serial": 5}, TypeError),
     ({"table": "Z9"}, ValueError), ({"unit": "volt"}, ValueError), ({"rate_khz": 250}, ValueError)],
)
def test_opening_with_bad_arguments(sim, how, error):
    with pytest.raises(error):
        vexa.E140(**how)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda m: m.acquire(), ValueError, "give frames or time_ms"),
        (lambda m: m.acquire(frames=10, time_ms=10), ValueError, "give frames or time_ms"),
        (lambda m: m.acquire(frames=0), ValueError, "^frames: 0 is outside"),
        (lambda m: m.acquire(frames=1.5), TypeError, "^frames: give an integer"),
        (lambda m: m.acquire(frames=10, table=[]), ValueError, "^table: "),
        (lambda m: m.acquire(frames=10, table=[0] * 129), ValueError, "^table: "),
        (lambda m: m.acquire(frames=10, table=[1 << 8]), ValueError, "^table: control word 256"),
        (lambda m: m.acquire(frames=10, table=b"X1"), TypeError, "^table: "),
        (lambda m: m.acquire(frames=10, table="X1,Q7"), ValueError, "^table: 'Q7': unknown input"),
        (lambda m: m.acquire(frames=10, table="X1:3"), ValueError, "^table: 'X1:3': unknown range"),
        (lambda m: m.acquire(frames=10, table=""), ValueError, "^table: "),
        (lambda m: m.acquire(frames=10, sync="later"), ValueError, "^sync: "),
        (lambda m: m.acquire(frames=10, colour="red"), TypeError, "colour"),
        (lambda m: m.acquire(frames=10, rate_khz=0.005), ValueError, r"^rate_khz: 0.005 is outside .*\(0.01 to 200 kHz\)"),
        (lambda m: m.acquire(frames=10, rate_khz=0), ValueError, r"\(0.01 to 200 kHz\)"),
        (lambda m: m.acquire(frames=2**45, table="X1,X2"), ValueError,
         r"^frames: 35184372088832 frames of 2 channels need .* more than the .* of memory available; stream\(\)"),
        (lambda m: m.acquire(frames=2**45, table="X1", unit="code"), ValueError, r"of 1 channel need"),
        (lambda m: m.acquire(time_ms=4_000_000_000, table=",".join(["X1"] * 128)), ValueError,
         r"^time_ms: 4000000000 ms at 200 kHz of 128 channels need .* of memory available; stream\(\)"),
        (lambda m: m.acquire(frames=10, record="/no/such/folder/m.raw"), FileNotFoundError, "/no/such/folder"),
        (lambda m: m.stream(block_frames=0), ValueError, "^block_frames: "),
        (lambda m: m.stream(block_frames=10**7, table="X1"), ValueError, r"^block_frames: 1 to \d+ frames of 1 channel$"),
        (lambda m: m.dac.set(2, 1.0), ValueError, "^channel: "),
        (lambda m: m.dac.set("0", 1.0), TypeError, "^channel: give an integer"),
        (lambda m: m.dac.set(0, 5.5), ValueError, "^volts: "),
        (lambda m: m.dac.play([0.0, 6.0], 100), ValueError, "^waveform: "),
        (lambda m: m.dac.play([0.0], 70), ValueError, "^rate_khz: "),
        (lambda m: m.dac.play(np.zeros((4, 3)), 100), ValueError, "^waveform: shape"),
        (lambda m: m.dac.play([0.0], 100, repeat=True), ValueError, "duration_ms"),
        (lambda m: m.dac.play(np.zeros(0), 100), ValueError, "^waveform: no frames"),
        (lambda m: m.dac.start(np.zeros((0, 2)), 100), ValueError, "^waveform: no frames"),
        (lambda m: m.dio.write(0x10000), ValueError, "^word: 65536 is outside"),
        (lambda m: m.dio.write("1"), TypeError, "^word: give an integer, not str"),
        (lambda m: m.replay("/no/such/file.raw"), FileNotFoundError, "no such file"),
        (lambda m: m.replay("/tmp"), IsADirectoryError, "^replay: /tmp is a directory"),
    ],
)
def test_bad_arguments_raise_before_anything_starts(sim, call, error, message):
    with vexa.E140() as m:
        with pytest.raises(error, match=message) as e:
            call(m)
        assert "--" not in str(e.value)
        assert sim.stream_state(0, 1) == STREAM_IDLE
        assert not m.dac.running
        assert m.acquire(frames=10).shape == (10, 1)


def test_the_core_names_a_directory_given_as_a_raw_file(sim, tmp_path):
    with pytest.raises(OSError, match=f"^{tmp_path}: Is a directory$"):
        _vexa.replay(str(tmp_path), [0], "code", [])


def test_the_l791_refuses_what_it_does_not_have(sim, tmp_path):
    with vexa.L791() as m:
        with pytest.raises(ValueError, match="analog"):
            m.acquire(frames=10, sync="analog")
        with pytest.raises(ValueError, match="digital-input"):
            m.acquire(frames=10, table=[1 << 24])
        with pytest.raises(ValueError):
            m.dac.play([0.0], 100)
        with pytest.raises(ValueError, match=r"^rate_khz: 500 is outside .*\(0.01 to 400 kHz\)"):
            m.acquire(frames=10, rate_khz=500)
        with pytest.raises(ValueError, match="E14-140 only"):
            m.acquire(frames=10, record=tmp_path / "l791.raw")
        assert not (tmp_path / "l791.raw").exists()
        assert sim.stream_state(1, 1) == STREAM_IDLE


def test_the_lowest_rate_is_measured(sim):
    sim.manual_clock(100_000)
    with vexa.E140(table="X6", unit="code") as m:
        data = m.acquire(frames=3, rate_khz=0.01)
    assert data.rate_khz == pytest.approx(0.01)
    np.testing.assert_array_equal(data[:, 0], [0, 1, 2])


def _in_thread(fn):
    """What fn raised in another thread (None when nothing)."""
    raised = []

    def run():
        try:
            fn()
        except Exception as e:  # handed to the test's thread
            raised.append(e)
        else:
            raised.append(None)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return raised[0]


def test_modules_are_used_from_the_one_thread_that_opened_them(sim):
    m = vexa.E140()
    used = _in_thread(m.dio.read)
    assert isinstance(used, RuntimeError)
    assert "used from another thread than the one that opened it" in str(used)
    # While a module is open, every module of the process is opened from its thread too.
    opened = _in_thread(lambda: vexa.L791().close())
    assert isinstance(opened, RuntimeError) and "another thread" in str(opened)
    m.close()
    m.close()
    with pytest.raises(RuntimeError, match="closed"):
        m.acquire(frames=10)
    # Once every module is closed, another thread may open and use one.
    assert _in_thread(lambda: vexa.L791().close()) is None
    with vexa.E140() as again:
        assert again.acquire(frames=10).shape == (10, 1)


@pytest.mark.parametrize(
    "first, second",
    [({}, {}), ({"slot": 0}, {"serial": "1d356895"}), ({"serial": "1D356895"}, {"slot": 0}), ({}, {"serial": "1D356895"})],
)
def test_a_module_open_in_this_process_is_refused_a_second_time(sim, first, second):
    with vexa.E140(**first) as m:
        with pytest.raises(vexa.DeviceError, match="№1D356895 at slot 0 is open already in this process") as e:
            vexa.E140(**second)
        assert type(e.value) is vexa.DeviceError and e.value.code is None
        # The first goes on, and the other modules open.
        assert m.acquire(frames=10).shape == (10, 1)
        with vexa.L791() as other:
            assert other.acquire(frames=10).shape == (10, 1)
    with vexa.E140(**second) as again:
        assert again.acquire(frames=10).shape == (10, 1)
    c = sim.counters(0)
    assert c.opens == c.closes and c.live_references == 0


class _InterruptedWhileHandedOver:
    """A waveform whose conversion is interrupted by Ctrl-C."""

    def __array__(self, dtype=None):
        raise KeyboardInterrupt


@pytest.mark.parametrize("call", [
    lambda m: m.dac.play(_InterruptedWhileHandedOver(), 100),
    lambda m: m.dac.start(_InterruptedWhileHandedOver(), 100),
    lambda m: m.dac.play(np.zeros(100), 100, refill=lambda n: _InterruptedWhileHandedOver()),
])
def test_ctrl_c_while_a_waveform_is_handed_over_closes_the_module(sim, call):
    sim.manual_clock(1000)
    m = vexa.E140()
    with pytest.raises(KeyboardInterrupt):
        call(m)
    assert m.closed
    assert sim.stream_state(0, 2) == STREAM_IDLE
    c = sim.counters(0)
    assert c.opens == c.closes and c.live_references == 0


@pytest.mark.parametrize("measure", [
    lambda m: m.acquire(frames=10_000_000, rate_khz=1),
    lambda m: [b for b in m.stream(block_frames=1_000_000, rate_khz=1)],
    # Handing 6 million frames over takes a while: Ctrl-C may come then or while they play.
    lambda m: m.dac.play(np.zeros((6_000_000, 2)), 100),
])
def test_ctrl_c_frees_the_module_and_raises_keyboard_interrupt(sim, measure):
    m = vexa.E140()
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            measure(m)
    finally:
        timer.cancel()
    assert m.closed
    assert sim.stream_state(0, 1) == STREAM_IDLE
    c = sim.counters(0)
    assert c.opens == c.closes and c.live_references == 0
    with vexa.E140() as again:
        assert again.acquire(frames=10).shape == (10, 1)
