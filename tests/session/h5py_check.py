#!/usr/bin/python3
"""h5py reads what the recorder wrote: the codes, the blocks table and the attributes, for both
module families; it follows a file while the writer flushes; and it opens a file whose writer was
killed with every block flushed before the kill. The writer program records the plan of
RecordingPlan.h, which this script builds again on its own.

    h5py_check.py PATH/TO/session_recording_writer
"""
import os
import signal
import subprocess
import sys
import tempfile

import h5py
import numpy as np

WRITER = sys.argv[1]
NOMINAL = 100000.0
KINDS = {
    "e140": dict(serial="1D356895", kind="E14-140", name="E140", revision="B", dtype=np.int16,
                 words=[0, 1 | (1 << 6), 2 | (2 << 6), 3 | (1 << 5)], modulus=16001, middle=8000),
    "l791": dict(serial="6A2B40917C", kind="L-791", name="L791", revision="C", dtype=np.int32,
                 words=[0, 1 | (3 << 6), 1 << 24], modulus=2000001, middle=1000000),
}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def plan_rows(channels, blocks):
    """The plan's rows: (sequence, row, first_frame, frames, flags, lost_samples_before)."""
    rows, end, row, seq = [], 0, 0, 0
    for b in range(blocks):
        lost = 5 if b % 4 == 3 else 0
        first, frames = end + lost, 50 + (b % 3) * 17
        base = 4 | (8 if b >= 2 else 0)
        run = 3 if b % 5 == 2 else frames
        rows.append((seq, row, first, run, base | (3 if lost else 0), lost * channels, b))
        seq, row, end = seq + 1, row + run, first + run
        if b % 5 == 2:
            rows.append((seq, row, end + 2, frames - run, base | 3, 2 * channels, b))
            seq, row, end = seq + 1, row + frames - run, end + 2 + frames - run
    return rows


def expected_codes(k, rows):
    frames = np.concatenate([np.arange(r[2], r[2] + r[3], dtype=np.int64) for r in rows])
    channels = np.arange(len(k["words"]), dtype=np.int64)
    n = frames[:, None] * 7 + channels[None, :] * 131
    return (n % k["modulus"] - k["middle"]).astype(k["dtype"])


def check_module(f, k, blocks, label, rows=None):
    g = f[k["serial"]]
    channels = len(k["words"])
    rows = plan_rows(channels, blocks) if rows is None else rows
    table = g["blocks"][:]
    # A row without frames was reserved by a writer that was killed before it wrote the row.
    while len(table) and table["frames"][-1] == 0:
        table = table[:-1]
    check(len(table) == len(rows), f"{label}: {len(table)} rows, expected {len(rows)}")
    for field, i in (("sequence", 0), ("row", 1), ("first_frame", 2), ("frames", 3), ("flags", 4),
                     ("lost_samples_before", 5)):
        check(list(table[field]) == [r[i] for r in rows], f"{label}: blocks column {field}")
    b = np.array([r[6] for r in rows])
    check(np.array_equal(table["host_monotonic_ns"], 1_000_000_000_000 + b * 10_000_000), f"{label}: host_monotonic_ns")
    check(np.array_equal(table["rate_hz"], np.where(b >= 2, NOMINAL + b, 0.0)), f"{label}: rate_hz")
    samples = g["samples"]
    check(samples.dtype == k["dtype"], f"{label}: samples dtype {samples.dtype}")
    stored = sum(r[3] for r in rows)
    check(samples.shape[1] == channels and samples.shape[0] >= stored, f"{label}: samples shape {samples.shape}")
    check(np.array_equal(samples[:stored], expected_codes(k, rows)), f"{label}: samples equal the written codes")
    return g


def check_attributes(f, k, blocks, label):
    check(f.attrs["format"] == "vexa-recording", f"{label}: format")
    check(int(f.attrs["format_version"]) == 1, f"{label}: format_version")
    check(len(f.attrs["run_id"]) == 32, f"{label}: run_id")
    check(list(f.attrs["modules"]) == [k["serial"]], f"{label}: modules")
    g = f[k["serial"]]
    a = g.attrs
    for name, value in (("serial", k["serial"]), ("kind", k["kind"]), ("name", k["name"]),
                        ("revision", k["revision"]), ("sync_mode", "none")):
        check(a[name] == value, f"{label}: attribute {name} = {a[name]!r}")
    check(list(a["control_words"]) == k["words"], f"{label}: control_words")
    check(a["control_table"] == "".join(f"{w};" for w in k["words"]), f"{label}: control_table")
    check(list(a["channel_names"]) == [f"ch{i}" for i in range(len(k["words"]))], f"{label}: channel_names")
    for name in ("calibration", "channel_ranges_v", "scale_offset", "scale_factor", "table_hash"):
        check(name in a, f"{label}: attribute {name}")
    check(a["nominal_rate_hz"] == NOMINAL, f"{label}: nominal_rate_hz")
    last = blocks - 1
    check(a["time_map_valid"] == 1 and a["rate_hz"] == NOMINAL + last and a["ppm"] == 12.5 + last,
          f"{label}: time map of the last block")
    codes = g["samples"][:10].astype(np.float64)
    volts = (codes + a["scale_offset"]) * a["scale_factor"]
    check(np.all(np.isfinite(volts)), f"{label}: volts through the scale")


def written_and_read(tmp):
    for arg, k in KINDS.items():
        for extra in ([], ["--deflate", "4"]):
            path = os.path.join(tmp, f"{arg}.h5")
            subprocess.run([WRITER, path, arg, "25", "--flush-every", "7"] + extra, check=True, stdout=subprocess.DEVNULL)
            with h5py.File(path, "r") as f:
                label = f"{arg} {' '.join(extra)}"
                check_module(f, k, 25, label)
                check_attributes(f, k, 25, label)


def followed_while_written(tmp):
    for arg, k in KINDS.items():
        path = os.path.join(tmp, f"follow-{arg}.h5")
        writer = subprocess.Popen([WRITER, path, arg, "30", "--flush-every", "5", "--step"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        f = None
        for expected in range(5, 31, 5):
            writer.stdin.write("flush\n")
            writer.stdin.flush()
            line = writer.stdout.readline().strip()
            check(line == f"flushed up to block {expected}", f"follow {arg}: {line!r}")
            if f is None:
                f = h5py.File(path, "r", libver="latest", swmr=True)
            else:
                f[k["serial"]]["blocks"].refresh()
                f[k["serial"]]["samples"].refresh()
            check_module(f, k, expected, f"follow {arg} at {expected}")
        check(writer.stdout.readline().strip() == "closed", f"follow {arg}: closed")
        check(writer.wait(timeout=60) == 0, f"follow {arg}: writer's exit status")
        f.close()


def survives_sigkill(tmp):
    for arg, k in KINDS.items():
        path = os.path.join(tmp, f"killed-{arg}.h5")
        writer = subprocess.Popen([WRITER, path, arg, "100000000", "--flush-every", "4"], stdout=subprocess.PIPE, text=True)
        flushed = 0
        while flushed < 40:
            flushed = int(writer.stdout.readline().strip().rsplit(" ", 1)[1])
        os.kill(writer.pid, signal.SIGKILL)
        check(writer.wait(timeout=60) == -signal.SIGKILL, f"killed {arg}: ended by SIGKILL")
        with h5py.File(path, "r", libver="latest", swmr=True) as f:
            stored = int(np.count_nonzero(f[k["serial"]]["blocks"]["frames"]))
            channels = len(k["words"])
            check(stored >= len(plan_rows(channels, flushed)), f"killed {arg}: {stored} rows, fewer than flushed")
            # Every row is the plan's: those flushed before the kill, perhaps some after.
            rows = plan_rows(channels, flushed + stored)[:stored]
            check_module(f, k, None, f"killed {arg}", rows)

with tempfile.TemporaryDirectory(prefix="vexa-h5py-") as tmp:
    written_and_read(tmp)
    followed_while_written(tmp)
    survives_sigkill(tmp)

if failures:
    print(f"h5py: 0 passed, {len(failures)} failed")
    sys.exit(1)
print("h5py: 3 passed, 0 failed")
