"""stream(..., publish=...) through a real nats-server (127.0.0.1, a free port, a scratch store):
every block the loop gets reaches the server and, through `vexa-measure collect`, the recording,
equal to the live arrays; access refused without credentials; bad arguments refused."""

from __future__ import annotations

import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

import vexa
from conftest import counting

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "transport"))
from nats_server import NatsServer  # noqa: E402

# The build's vexa-measure beside the package (build/<preset>/bin), or the one VEXA_MEASURE names.
TOOL = os.environ.get("VEXA_MEASURE") or os.path.join(
    os.path.dirname(os.path.abspath(vexa.__file__)), "..", "..", "bin", "vexa-measure")


@pytest.fixture
def server(tmp_path):
    s = NatsServer(str(tmp_path / "server"))
    yield s
    s.stop()


def test_a_published_stream_is_collected_whole(sim, server, tmp_path):
    sim.manual_clock(2000)
    with vexa.E140(table="X6,X4:2.5", rate_khz=200, unit="code") as m:
        with m.stream(block_frames=1000, publish=server.url, subject="daq.pytest.E140") as s:
            blocks = [b for _, b in zip(range(6), s)]
            live_report = s.published
        report = s.published
    assert live_report is not None and live_report["subject"] == "daq.pytest.E140"
    assert report["messages"] == 6 and report["acknowledged"] == 6
    assert report["acknowledged_frames"] == 6000
    assert report["dropped"] == [] and report["unacknowledged"] == []
    live = np.concatenate(blocks)
    np.testing.assert_array_equal(live[:, 0], counting(0, 6000))
    assert os.path.exists(TOOL), "no vexa-measure at %s: build it, or name it in VEXA_MEASURE" % TOOL
    path = tmp_path / "collected.h5"
    run = subprocess.run([TOOL, "collect", "--from", server.url, "--h5", str(path), "--idle", "1.5"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "module 1D356895: 6 blocks, 6000 frames stored, 0 gaps" in run.stdout
    with h5py.File(path, "r", swmr=True) as f:
        g = f["1D356895"]
        np.testing.assert_array_equal(g["samples"][:], live)
        assert list(g["blocks"]["first_frame"]) == [b.first_frame for b in blocks]


def test_a_server_that_requires_credentials_refuses_without_them(sim, tmp_path):
    secret = "pw-py-3141"
    s = NatsServer(str(tmp_path / "auth"), "authorization { user: lab, password: %s }\n" % secret)
    try:
        with vexa.E140(table="X1") as m:
            with pytest.raises(ConnectionError, match="authorization violation") as error:
                m.stream(publish=s.url)
            assert secret not in str(error.value)
            config = tmp_path / "nats.conf"
            config.write_text("user = lab\npassword = %s\n" % secret)
            sim.manual_clock(2000)
            with m.stream(block_frames=100, publish=s.url, nats_config=config) as st:
                next(st)
            assert st.published["acknowledged"] == 1
    finally:
        s.stop()


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(publish="http://h:1"), "publish: a server address"),
        (dict(publish="nats://lab:pw@h:1"), "no credentials in the address"),
        (dict(subject="daq.x"), "go with publish"),
        (dict(publish="nats://h:1", publish_buffer_s=0), "publish_buffer_s"),
    ],
)
def test_bad_publish_arguments_are_refused(sim, kwargs, message):
    with vexa.E140(table="X1") as m:
        with pytest.raises(ValueError, match=message):
            m.stream(**kwargs)


def test_a_stream_without_publish_has_no_report(sim):
    sim.manual_clock(2000)
    with vexa.E140(table="X1") as m:
        with m.stream(block_frames=100) as s:
            next(s)
            assert s.published is None
