#!/usr/bin/env python3
"""Measure with an E14-140 from Python: one measurement, a stream, the DAC and digital lines.

On the simulated module (after scripts/test):
    PYTHONPATH=build/release/python /usr/bin/python3 examples/python/measure.py
"""

import numpy as np

import vexa

print("devices:", *vexa.devices(), sep="\n  ")

with vexa.E140() as m:  # the first E14-140 found; or serial="1D356895", or slot=0
    print(m)

    # 100 000 frames of two logical channels at 200 kHz, in volts.
    data = m.acquire(table="X1,X2:2.5", frames=100_000, rate_khz=200)
    print(f"{data.shape[0]} frames at {data.rate_khz:g} kHz, {data.lost_samples} samples lost")
    for name, column in zip(data.channels, data.T):
        print(f"  {name}: mean {column.mean():+.4f} V, min {column.min():+.4f} V, max {column.max():+.4f} V")

    # Half a second of measurement, whatever the rate.
    timed = m.acquire(table="X4", time_ms=500)
    print(f"500 ms: {timed.shape[0]} frames, X4 at {timed.mean():.3f} V")

    # A continuous measurement: leave the loop to stop it.
    total = 0
    for block in m.stream(table="X1-Y1,X8", block_frames=5000, rate_khz=100):
        total += block.shape[0]
        print(f"  block: {block.shape}, RMS {np.sqrt((block ** 2).mean(axis=0)).round(3)}")
        if total >= 20_000:
            break

    # Outputs: a level at once, then 20 ms of a 500 Hz sine on channel 0.
    m.dac.set(1, 2.5)
    t = np.arange(2000) / 100_000.0
    m.dac.play(np.sin(2 * np.pi * 500 * t), rate_khz=100)

    m.dio.write(0x00FF)
    print(f"digital inputs: {m.dio.read():#06x}")
