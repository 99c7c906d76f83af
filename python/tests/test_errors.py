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
    "call, error",
    [
        (lambda m: m.acquire(), ValueError),
        (lambda m: m.acquire(frames=10, time_ms=10), ValueError),
        (lambda m: m.acquire(frames=0), ValueError),
        (lambda m: m.acquire(frames=1.5), TypeError),
        (lambda m: m.acquire(frames=10, table=[]), ValueError),
        (lambda m: m.acquire(frames=10, table=[0] * 129), ValueError),
        (lambda m: m.acquire(frames=10, table=[1 << 8]), ValueError),
        (lambda m: m.acquire(frames=10, table=b"X1"), TypeError),
        (lambda m: m.acquire(frames=10, sync="later"), ValueError),
        (lambda m: m.acquire(frames=10, colour="red"), TypeError),
        (lambda m: m.acquire(frames=2**30, table="X1,X2"), ValueError),
        (lambda m: m.acquire(frames=10, record="/no/such/folder/m.raw"), FileNotFoundError),
        (lambda m: m.stream(block_frames=0), ValueError),
        (lambda m: m.dac.set(2, 1.0), ValueError),
        (lambda m: m.dac.set(0, 5.5), ValueError),
        (lambda m: m.dac.play([0.0, 6.0], 100), ValueError),
        (lambda m: m.dac.play([0.0], 70), ValueError),
        (lambda m: m.dac.play(np.zeros((4, 3)), 100), ValueError),
        (lambda m: m.dac.play([0.0], 100, repeat=True), ValueError),
        (lambda m: m.dio.write(0x10000), ValueError),
        (lambda m: m.dio.write("1"), TypeError),
        (lambda m: m.replay("/no/such/file.raw"), FileNotFoundError),
    ],
)
def test_bad_arguments_raise_before_anything_starts(sim, call, error):
    with vexa.E140() as m:
        with pytest.raises(error):
            call(m)
        assert sim.stream_state(0, 1) == STREAM_IDLE
        assert m.acquire(frames=10).shape == (10, 1)


def test_the_l791_refuses_what_it_does_not_have(sim):
    with vexa.L791() as m:
        with pytest.raises(ValueError, match="analog"):
            m.acquire(frames=10, sync="analog")
        with pytest.raises(ValueError, match="digital-input"):
            m.acquire(frames=10, table=[1 << 24])
        with pytest.raises(ValueError):
            m.dac.play([0.0], 100)


def test_a_closed_module_and_another_thread_are_refused(sim):
    m = vexa.E140()
    errors = []
    t = threading.Thread(target=lambda: errors.append(pytest.raises(RuntimeError, m.dio.read)))
    t.start()
    t.join()
    assert errors
    m.close()
    m.close()
    with pytest.raises(RuntimeError, match="closed"):
        m.acquire(frames=10)


@pytest.mark.parametrize("measure", [
    lambda m: m.acquire(frames=10_000_000, rate_khz=1),
    lambda m: [b for b in m.stream(block_frames=1_000_000, rate_khz=1)],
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
