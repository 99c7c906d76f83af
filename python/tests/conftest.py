"""The simulated driver library's control interface for the tests, and fixtures around it."""

from __future__ import annotations

import ctypes
import os
from typing import Iterator, Optional

import pytest

import vexa
from vexa import _vexa

SIGNAL_DC, SIGNAL_SINE, SIGNAL_COUNT, SIGNAL_DAC0, SIGNAL_DAC1 = 0, 1, 5, 6, 7
STREAM_IDLE = 0


class Counters(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_uint32)
        for name in ("opens", "closes", "add_refs", "releases", "objects_created", "objects_freed", "live_references")
    ]


class Simulator:
    """liblcomp.so as the components loaded it: the same instance, found in the process's maps."""

    def __init__(self) -> None:
        vexa.devices()  # binds the driver library as the components do
        path = None
        with open("/proc/self/maps") as maps:
            for line in maps:
                if line.rstrip().endswith("/liblcomp.so"):
                    path = line.split()[-1]
                    break
        assert path, "the components did not load liblcomp.so"
        lib = ctypes.CDLL(path)
        lib.lcompsim_advance_us.argtypes = [ctypes.c_uint64]
        lib.lcompsim_now_us.restype = ctypes.c_uint64
        lib.lcompsim_set_signal.argtypes = [
            ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int, ctypes.c_double, ctypes.c_double, ctypes.c_double]
        lib.lcompsim_fail_next.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]
        lib.lcompsim_dac_output.argtypes = [
            ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double)]
        lib.lcompsim_dio_outputs.argtypes = [
            ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(ctypes.c_int32)]
        lib.lcompsim_get_counters.argtypes = [ctypes.c_uint32, ctypes.POINTER(Counters)]
        self.lib = lib

    def ok(self, result: int) -> None:
        assert result == 0, f"simulator call failed: {result}"

    def reset(self) -> None:
        self.ok(self.lib.lcompsim_reset())

    def manual_clock(self, step_us: int) -> None:
        """Streams advance only by step_us at each turn of a vexa wait."""
        self.ok(self.lib.lcompsim_set_manual_clock(1))
        _vexa.set_wait_hook(lambda: self.ok(self.lib.lcompsim_advance_us(step_us)))

    def now_us(self) -> int:
        """The simulator's time."""
        return int(self.lib.lcompsim_now_us())

    def signal(self, slot: int, inputs, kind: int, amplitude: float = 0.0, hz: float = 0.0, offset: float = 0.0) -> None:
        for i in inputs:
            self.ok(self.lib.lcompsim_set_signal(slot, i, kind, amplitude, hz, offset))

    def fail_next(self, operation: str, slot: int = 0, stream: int = -1) -> None:
        self.ok(self.lib.lcompsim_fail_next(operation.encode(), slot, stream))

    def dac_volts(self, slot: int, channel: int) -> float:
        code, volts = ctypes.c_int32(), ctypes.c_double()
        self.ok(self.lib.lcompsim_dac_output(slot, channel, ctypes.byref(code), ctypes.byref(volts)))
        return volts.value

    def dio_outputs(self, slot: int):
        word, enabled = ctypes.c_uint16(), ctypes.c_int32()
        self.ok(self.lib.lcompsim_dio_outputs(slot, ctypes.byref(word), ctypes.byref(enabled)))
        return word.value, bool(enabled.value)

    def stream_state(self, slot: int, stream: int) -> int:
        return int(self.lib.lcompsim_stream_state(slot, stream))

    def counters(self, slot: int) -> Counters:
        c = Counters()
        self.ok(self.lib.lcompsim_get_counters(slot, ctypes.byref(c)))
        return c

    def unplug(self, slot: int) -> None:
        self.ok(self.lib.lcompsim_unplug(slot))


_simulator: Optional[Simulator] = None


def pytest_configure(config) -> None:
    config.addinivalue_line("markers", "long: minutes in real time; run by the ctest python_long_tests (label long)")


@pytest.fixture
def sim() -> Iterator[Simulator]:
    """The simulator in its default device set, real time; left so after the test."""
    global _simulator
    if _simulator is None:
        _simulator = Simulator()
    os.environ.pop("VEXA_SIM_DEVICES", None)
    _simulator.reset()
    yield _simulator
    _vexa.set_wait_hook(None)
    os.environ.pop("VEXA_SIM_DEVICES", None)
    _simulator.reset()


def counting(n0: int, count: int, full_scale: int = 8000):
    """Codes of the counting pattern from sample n0 on (full scale 8000: E14-140, 8191: L-791)."""
    import numpy as np

    n = np.arange(n0, n0 + count)
    return (n + full_scale) % (2 * full_scale + 1) - full_scale


def count_of(code: int, full_scale: int = 8000) -> int:
    """Position of a code in the counting pattern, within its first period."""
    return int(code) % (2 * full_scale + 1)
