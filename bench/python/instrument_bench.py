#!/usr/bin/env python3
"""vexa.Instrument's stream() against one module's stream(), in one run, in real time.

Three simulated E14-140s on the first one's clock, 16 counting inputs each at 200 kHz, streamed
for --duration seconds: merged frames × channels per second delivered to Python, samples lost,
whether every module's column 0 continues the counting pattern on every row, and the CPU time
of the main thread (the one that runs every module's supervision steps and the merge) and of
the process, per second. Then the first module alone through vexa.E140.stream() in volts, the
same way.

Run from the build tree: PYTHONPATH=build/release/python /usr/bin/python3 bench/python/instrument_bench.py
"""

from __future__ import annotations

import argparse
import ctypes
import os
import time

import numpy as np

os.environ["VEXA_SIM_DEVICES"] = (
    "0:E140,serial=E1400001,ppm=20;1:E140,serial=E1400002,ppm=-40,clock=0;2:E140,serial=E1400003,ppm=55,clock=0"
)

import vexa  # noqa: E402  (the device set is read when the driver library is first used)

SERIALS = ["E1400001", "E1400002", "E1400003"]
TABLE = ",".join(f"X{i + 1}" for i in range(16))
VOLTS_PER_CODE = 10.0 / 8000


def simulator() -> ctypes.CDLL:
    vexa.devices()
    with open("/proc/self/maps") as maps:
        path = next(line.split()[-1] for line in maps if line.rstrip().endswith("/liblcomp.so"))
    lib = ctypes.CDLL(path)
    lib.lcompsim_set_signal.argtypes = [
        ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int, ctypes.c_double, ctypes.c_double, ctypes.c_double]
    return lib


def counting(n0: int, count: int) -> np.ndarray:
    n = np.arange(n0, n0 + count)
    return ((n + 8000) % 16001 - 8000) * VOLTS_PER_CODE


def measure(blocks, duration: float, check) -> tuple:
    frames, values, in_order, last = 0, 0, True, None
    thread0, cpu0, t0 = time.thread_time(), time.process_time(), time.perf_counter()
    for block in blocks:
        in_order = in_order and check(block, frames)
        frames += block.shape[0] if hasattr(block, "shape") else block.frames
        values += block.size if hasattr(block, "size") else block.values.size
        last = block
        if time.perf_counter() - t0 >= duration:
            break
    wall = time.perf_counter() - t0
    return frames, values, wall, (time.thread_time() - thread0) / wall, (time.process_time() - cpu0) / wall, in_order, last


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--duration", type=float, default=5.0, help="seconds of each stream")
    args = parser.parse_args()
    sim = simulator()
    for slot in range(3):
        for i in range(16):
            sim.lcompsim_set_signal(slot, i, 5, 0.0, 0.0, 0.0)

    def merged_in_order(block, frames):
        return block.first_frame == frames and all(
            np.array_equal(block.values[:, 16 * m], counting(frames, block.frames)) for m in range(3)
        )

    with vexa.Instrument(SERIALS, sync="clock", table=TABLE, rate_khz=200) as inst:
        frames, values, wall, main_cpu, cpu, in_order, last = measure(inst.stream(), args.duration, merged_in_order)
    print(f"instrument, 3 E14-140s on one clock, 16 channels each at 200 kHz, {wall:.1f} s:")
    print(f"  {values / wall:,.0f} merged values/s ({frames / wall:,.0f} frames × 48 channels); "
          f"the modules' frame rate: 12,500 frames/s")
    print(f"  lost samples: {last.lost_samples}; rows whole and in order: {in_order}; "
          f"main thread CPU: {main_cpu:.2f} s per s; process CPU: {cpu:.2f} s per s")

    def single_in_order(block, frames):
        return np.array_equal(block[:, 0], counting(frames, block.shape[0]))

    with vexa.E140(serial=SERIALS[0], table=TABLE, rate_khz=200) as m:
        frames, values, wall, main_cpu, cpu, in_order, last = measure(
            m.stream(block_frames=625), args.duration, single_in_order
        )
    print(f"one module, 16 channels at 200 kHz, {wall:.1f} s:")
    print(f"  {values / wall:,.0f} values/s ({frames / wall:,.0f} frames × 16 channels)")
    print(f"  lost samples: {last.lost_samples}; in order: {in_order}; "
          f"main thread CPU: {main_cpu:.2f} s per s; process CPU: {cpu:.2f} s per s")


if __name__ == "__main__":
    main()
