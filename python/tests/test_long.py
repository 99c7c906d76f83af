"""Long measurements in real time while every core is busy: nothing lost (ctest label long)."""

from __future__ import annotations

import os
import subprocess
import sys
from typing import Iterator, List

import numpy as np
import pytest

import vexa
from conftest import counting


@pytest.fixture
def busy_cores() -> Iterator[List[subprocess.Popen]]:
    """One busy loop per core, each in a process of its own, for the test's length."""
    loads = [
        subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 1)
    ]
    try:
        yield loads
    finally:
        for p in loads:
            p.kill()
            p.wait()


@pytest.mark.long
@pytest.mark.parametrize(
    "module, table, rate_khz, frames, time_ms, full_scale",
    [
        (vexa.E140, "X6", 200, None, 85_000, 8000),
        (vexa.L791, [5], 400, None, 43_000, 8191),
        (vexa.E140, "X6", 200, 16_777_217, None, 8000),
    ],
    ids=["E14-140 85 s", "L-791 43 s", "E14-140 2^24 + 1 frames"],
)
def test_an_acquisition_past_2_24_samples_on_busy_cores_loses_nothing(
    sim, busy_cores, module, table, rate_khz, frames, time_ms, full_scale
):
    with module(table=table, rate_khz=rate_khz, unit="code") as m:
        data = m.acquire(frames=frames, time_ms=time_ms)
    # The load ran throughout.
    assert all(p.poll() is None for p in busy_cores)
    n = data.shape[0]
    print(f"\n[observed] {module.__name__} at {data.rate_khz:g} kHz: {n} frames, {data.lost_samples} samples lost, "
          f"{len(busy_cores)} cores busy")
    assert n > 2**24
    if time_ms is not None:
        assert n >= rate_khz * time_ms and n % 32 == 0
    else:
        assert n == frames
    assert data.lost_samples == 0
    np.testing.assert_array_equal(data[:, 0], counting(0, n, full_scale))
