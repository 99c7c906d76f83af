#!/usr/bin/env python3
"""Frames per second of vexa's stream() against the components' own rate, in one run.

1. Real time: stream() of the simulated E14-140 at 200 kHz over N counting inputs for
   --duration seconds: frames/s delivered to Python against the frame rate the module
   settled (rate / N), samples lost, whether every block continues the counting pattern, and
   the process's CPU time per second.
2. Throughput: the simulator on its manual clock, moved on by --step-us at each turn of a
   wait, so that the module is no limit. frames/s of stream() (a NumPy block per turn of the
   loop) against acquire() of as many frames in the same session (the frames are taken from
   the components' lists after every step into one array that reaches Python once, at the end).

Run from the build tree: PYTHONPATH=build/release/python /usr/bin/python3 bench/python/stream_bench.py
"""

from __future__ import annotations

import argparse
import ctypes
import os
import sys
import time

import numpy as np

import vexa
from vexa import _vexa


def simulator() -> ctypes.CDLL:
    vexa.devices()
    with open("/proc/self/maps") as maps:
        path = next(line.split()[-1] for line in maps if line.rstrip().endswith("/liblcomp.so"))
    lib = ctypes.CDLL(path)
    lib.lcompsim_set_signal.argtypes = [
        ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int, ctypes.c_double, ctypes.c_double, ctypes.c_double]
    lib.lcompsim_advance_us.argtypes = [ctypes.c_uint64]
    return lib


def counting(n0: int, count: int) -> np.ndarray:
    n = np.arange(n0, n0 + count)
    return (n + 8000) % 16001 - 8000


def real_time(sim, channels: int, duration: float, block_frames: int) -> None:
    sim.lcompsim_reset()
    for i in range(channels):
        sim.lcompsim_set_signal(0, i, 5, 0.0, 0.0, 0.0)
    table = [i for i in range(channels)]
    frames = 0
    in_order = True
    lost = 0
    rate = 0.0
    cpu0, t0 = time.process_time(), time.perf_counter()
    with vexa.E140(table=table, unit="code", rate_khz=200) as m:
        for block in m.stream(block_frames=block_frames):
            if not np.array_equal(block[:, 0], counting(frames, block.shape[0])):
                in_order = False
            frames += block.shape[0]
            lost, rate = block.lost_samples, block.rate_khz
            if time.perf_counter() - t0 >= duration:
                break
    wall, cpu = time.perf_counter() - t0, time.process_time() - cpu0
    module_fps = rate * 1000.0 / channels
    print(f"real time, {channels} channels at {rate:g} kHz, blocks of {block_frames} frames, {wall:.1f} s:")
    print(f"  stream(): {frames / wall:,.0f} frames/s; the module's frame rate: {module_fps:,.0f} frames/s "
          f"({frames / wall / module_fps:.1%})")
    print(f"  lost samples: {lost}; counting pattern in order: {in_order}; "
          f"process CPU: {cpu / wall:.2f} s per s")


def throughput(sim, channels: int, total_frames: int, block_frames: int, step_us: int) -> None:
    sim.lcompsim_reset()
    sim.lcompsim_set_manual_clock(1)
    _vexa.set_wait_hook(lambda: sim.lcompsim_advance_us(step_us))
    table = list(range(channels))
    try:
        with vexa.E140(table=table, unit="V", rate_khz=200) as m:
            t0 = time.perf_counter()
            data = m.acquire(frames=total_frames)
            acquire_s = time.perf_counter() - t0
            t0 = time.perf_counter()
            frames = 0
            lost = 0
            for block in m.stream(block_frames=block_frames):
                frames += block.shape[0]
                lost = block.lost_samples
                if frames >= total_frames:
                    break
            stream_s = time.perf_counter() - t0
    finally:
        _vexa.set_wait_hook(None)
        sim.lcompsim_reset()
    print(f"throughput, manual clock moved {step_us} us per turn, {channels} channels, {total_frames} frames:")
    print(f"  components (acquire): {data.shape[0] / acquire_s:,.0f} frames/s, {data.lost_samples} samples lost")
    print(f"  stream(), blocks of {block_frames}: {frames / stream_s:,.0f} frames/s, {lost} samples lost "
          f"({frames / stream_s / (data.shape[0] / acquire_s):.0%} of the components' rate)")


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--duration", type=float, default=5.0, help="seconds of real-time streaming (5)")
    p.add_argument("--channels", type=int, default=16, help="logical channels on inputs 0..N-1 (16)")
    p.add_argument("--block-frames", type=int, default=1250, help="frames per block (1250: 100 ms at 16 channels)")
    p.add_argument("--frames", type=int, default=500_000, help="frames of the throughput run (500000)")
    p.add_argument("--step-us", type=int, default=100_000, help="manual clock step of the throughput run (100000)")
    a = p.parse_args()
    sim = simulator()
    real_time(sim, a.channels, a.duration, a.block_frames)
    throughput(sim, a.channels, a.frames, a.block_frames, a.step_us)
    return 0


if __name__ == "__main__":
    sys.exit(main())
