#!/usr/bin/python3
"""h5py reads what `vexa-measure acquire --h5` wrote on the simulated E14-140 and L-791: the codes
equal the CSV of the same run (in codes), with the module's identity, table and calibration.

    h5py_measure_check.py PATH/TO/vexa-measure
"""
import csv
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np

TOOL = sys.argv[1]
CASES = [
    dict(name="e140", devices="0:E140", args=["--table", "X1-Y1:10,X6,X4:2.5", "--frames", "3000", "--rate", "50"],
         serial="1D356895", kind="E14-140", dtype=np.int16),
    dict(name="l791", devices="1:L791", args=["--kind", "l791", "--table", "X1:10,X2:5", "--frames", "3000"],
         serial="6A2B40917C", kind="L-791", dtype=np.int32),
]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


with tempfile.TemporaryDirectory() as folder:
    for c in CASES:
        h5, out = os.path.join(folder, c["name"] + ".h5"), os.path.join(folder, c["name"] + ".csv")
        env = dict(os.environ, VEXA_SIM_DEVICES=c["devices"])
        run = subprocess.run([TOOL, "acquire", *c["args"], "--unit", "code", "--csv", out, "--h5", h5], env=env,
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            failures.append(c["name"] + ": acquire failed: " + run.stderr)
            continue
        with open(out, newline="") as f:
            rows = list(csv.reader(f))[1:]
        expected = np.array([[int(float(v)) for v in row] for row in rows])
        with h5py.File(h5, "r") as f:
            check(f.attrs["format"] == "vexa-recording", c["name"] + ": format")
            group = f[c["serial"]]
            samples = group["samples"]
            check(samples.dtype == c["dtype"], c["name"] + ": samples are " + str(samples.dtype))
            check(samples.shape == expected.shape, c["name"] + ": shape %s, CSV %s" % (samples.shape, expected.shape))
            check(np.array_equal(samples[...], expected), c["name"] + ": the codes differ from the CSV")
            check(group.attrs["kind"] == c["kind"], c["name"] + ": kind " + str(group.attrs["kind"]))
            check(int(group["blocks"]["frames"].sum()) == len(rows), c["name"] + ": the blocks table's frames")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("h5py reads the recordings of both families equal to their CSV")
