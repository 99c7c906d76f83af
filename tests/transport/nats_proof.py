#!/usr/bin/python3
"""Proof with processes, as a user runs them: N publishers (`vexa-measure acquire --publish`, each
its own simulated E14-140 at 200 kHz x 16 channels with counting inputs) into one collector
(`vexa-measure collect`) and one HDF5 file, read back with h5py: every sample once and in order
per module. During the run the collector is killed with SIGKILL and started again, the server is
stopped and started again (file storage), and a malformed message is published on the subject;
afterwards the file holds no duplicate, and any gap is exactly a loss its publisher reported.

    nats_proof.py PATH/TO/vexa-measure [--publishers N] [--seconds S]
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nats_server import NatsServer  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("tool")
parser.add_argument("--publishers", type=int, default=4)
parser.add_argument("--seconds", type=float, default=12)
parser.add_argument("--quiet-run", action="store_true", help="no kill, no server restart, no bad message")
options = parser.parse_args()

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


# Input 0 counts every sample, input 1 once per 16001: together they number every frame. The
# other inputs count too.
SIGNALS = ",".join("sig%d=count/1/%d/0" % (i, 16001 if i == 1 else 1) for i in range(16))
TABLE = ",".join("X%d" % (i + 1) for i in range(16))


def expected_frame_codes(frames):
    c0 = ((frames + 8000) % 16001) - 8000
    c1 = ((frames // 16001 + 8000) % 16001) - 8000
    return c0, c1


with tempfile.TemporaryDirectory(prefix="vexa-nats-proof-") as scratch:
    server = NatsServer(os.path.join(scratch, "server"))
    h5 = os.path.join(scratch, "run.h5")
    collect_args = [options.tool, "collect", "--from", server.url, "--subject", "daq.>", "--h5", h5,
                    "--durable", "proof", "--idle", "5"]
    logs = []

    def start_collector():
        log = open(os.path.join(scratch, "collect-%d.log" % len(logs)), "w+")
        logs.append(log)
        return subprocess.Popen(collect_args, stdout=log, stderr=log)

    collector = start_collector()
    serials = ["P%07d" % (i + 1) for i in range(options.publishers)]
    publishers = []
    for serial in serials:
        env = dict(os.environ, VEXA_SIM_DEVICES="0:E140,serial=%s,%s" % (serial, SIGNALS))
        out = open(os.path.join(scratch, "pub-%s.log" % serial), "w+")
        p = subprocess.Popen([options.tool, "acquire", "--table", TABLE, "--rate", "200", "--time",
                              str(int(options.seconds * 1000)), "--publish", server.url,
                              "--subject", "daq.proof.%s" % serial], env=env, stdout=out, stderr=out)
        publishers.append((serial, p, out))

    start = time.monotonic()

    def at(fraction):
        time.sleep(max(0.0, start + fraction * options.seconds - time.monotonic()))

    if not options.quiet_run:
        at(0.25)
        collector.send_signal(signal.SIGKILL)
        collector.wait()
        at(0.35)
        collector = start_collector()
        at(0.5)
        server.stop()
        time.sleep(1.5)
        server.start()
        at(0.7)
        server.publish_raw("daq.proof.intruder", b"not a block")

    reports = {}
    cpu = []
    for serial, p, out in publishers:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = code = os.waitstatus_to_exitcode(status)
        cpu.append(usage.ru_utime + usage.ru_stime)
        out.seek(0)
        text = out.read()
        reports[serial] = text
        lost = re.search(r"lost samples: (\d+)", text)
        check(lost is not None and lost.group(1) == "0", "%s: the module lost samples (the machine did not keep up)" % serial)
        dropped = re.search(r"dropped: (.*)", text)
        check(dropped is not None, "%s: no drop report:\n%s" % (serial, text))
        if dropped and dropped.group(1) == "none":
            check(code == 0, "%s: exit %d:\n%s" % (serial, code, text))
    collector.wait(timeout=120)
    collected = ""
    for log in logs:
        log.seek(0)
        collected += log.read()
    server.stop()

    if not options.quiet_run:
        check(re.search(r"warning: refused a message on daq\.proof\.intruder: ", collected) is not None,
              "no warning for the malformed message:\n" + collected)
    check(collected.count("warning") == (0 if options.quiet_run else 1), "other warnings:\n" + collected)

    with h5py.File(h5, "r", swmr=True) as f:
        check(sorted(f.attrs["modules"]) == serials, "modules %s" % list(f.attrs["modules"]))
        for serial in serials:
            g = f[serial]
            samples = g["samples"][:]
            blocks = g["blocks"][:]
            # Every block once, in order: sequence numbers, rows and frames follow one another.
            seq = blocks["sequence"].astype(np.int64)
            check(len(seq) > 0 and np.all(np.diff(seq) > 0), "%s: sequences not increasing" % serial)
            rows = blocks["row"].astype(np.int64)
            lengths = blocks["frames"].astype(np.int64)
            check(rows[0] == 0 and np.all(rows[1:] == rows[:-1] + lengths[:-1]), "%s: rows do not follow" % serial)
            check(samples.shape == (int(lengths.sum()), 16), "%s: samples %s" % (serial, samples.shape))
            first = blocks["first_frame"].astype(np.int64)
            frame = np.repeat(first - rows, lengths) + np.arange(samples.shape[0])
            c0, c1 = expected_frame_codes(frame)
            check(np.array_equal(samples[:, 0], c0) and np.array_equal(samples[:, 1], c1),
                  "%s: codes are not the frames the blocks name" % serial)
            check(np.all(samples[:, 2:] == c0[:, None]), "%s: an input's codes differ" % serial)
            # Gaps: exactly the blocks the publisher reported dropped or unacknowledged.
            jumps = first[1:] - (first[:-1] + lengths[:-1])
            check(np.all(jumps >= 0), "%s: frames go back" % serial)
            missing = int(jumps.sum()) + int(first[0])
            marked = np.all((blocks["flags"][1:][jumps > 0] & 1) == 1)
            check(marked, "%s: a gap is not marked" % serial)
            reported = 0
            for name in ("dropped", "unacknowledged"):
                m = re.search(r"%s: \d+ blocks, (\d+) frames" % name, reports[serial])
                if m:
                    reported += int(m.group(1))
            where = [(int(seq[i + 1]), int(first[i + 1]), int(jumps[i])) for i in np.nonzero(jumps)[0][:5]]
            check(missing == reported, "%s: %d frames missing in the file (first frame %d; block, frame, frames: %s), "
                  "%d reported" % (serial, missing, first[0], where, reported))
            total = re.search(r"frames: (\d+)", reports[serial])
            check(total is not None and int(total.group(1)) == samples.shape[0] + missing,
                  "%s: the file holds %d frames, the publisher measured %s" %
                  (serial, samples.shape[0], total.group(1) if total else "?"))
            print("%s: %d frames, %d blocks, %d missing (reported %d)" %
                  (serial, samples.shape[0], len(blocks), missing, reported))

print("CPU per publisher: %.1f %% of a core on average (%.1f to %.1f), load %.1f" %
      (100 * sum(cpu) / len(cpu) / options.seconds, 100 * min(cpu) / options.seconds, 100 * max(cpu) / options.seconds,
       os.getloadavg()[0]))
if failures:
    print("collector:\n" + collected)
    print("%d failures" % len(failures))
    sys.exit(1)
print("every sample once and in order")
