#!/usr/bin/python3
"""`vexa-measure acquire --publish` against a server that requires a user and password: refused
with a clear error without them or with wrong ones (exit 1, naming no secret), published with them
from the environment or from --nats-config.

    nats_access_check.py PATH/TO/vexa-measure
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nats_server import NatsServer  # noqa: E402

TOOL = sys.argv[1]
SECRET = "pw-c0ffee-42"
WRONG = "pw-wrong-77"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


with tempfile.TemporaryDirectory(prefix="vexa-nats-access-") as scratch:
    server = NatsServer(os.path.join(scratch, "server"),
                        "authorization { user: lab, password: %s }\n" % SECRET)
    config = os.path.join(scratch, "nats.conf")
    with open(config, "w") as f:
        f.write("# the lab's server\nuser = lab\npassword = %s\n" % SECRET)
    base = [TOOL, "acquire", "--table", "X1", "--frames", "1000", "--rate", "10", "--publish", server.url,
            "--subject", "daq.access.test"]
    clean = {k: v for k, v in os.environ.items() if not k.startswith("VEXA_NATS_")}
    cases = [
        ("no credentials", [], {}, 1),
        ("wrong password", [], {"VEXA_NATS_USER": "lab", "VEXA_NATS_PASSWORD": WRONG}, 1),
        ("environment", [], {"VEXA_NATS_USER": "lab", "VEXA_NATS_PASSWORD": SECRET}, 0),
        ("file", ["--nats-config", config], {}, 0),
        ("file named by the environment", [], {"VEXA_NATS_CONFIG": config}, 0),
    ]
    for name, extra, env, expected in cases:
        run = subprocess.run(base + extra, env=dict(clean, **env), capture_output=True, text=True, timeout=60)
        text = run.stdout + run.stderr
        check(run.returncode == expected, "%s: exit %d, expected %d:\n%s" % (name, run.returncode, expected, text))
        check(SECRET not in text and WRONG not in text, "%s: a secret in the output:\n%s" % (name, text))
        if expected == 1:
            check("cannot connect to %s: the server refused the access (authorization violation)" % server.url in text,
                  "%s: no clear refusal:\n%s" % (name, text))
        else:
            check("acknowledged: " in text and "dropped: none" in text, "%s: not published:\n%s" % (name, text))
    # A password on the command line is not taken.
    run = subprocess.run(base[:-4] + ["--publish", "nats://lab:%s@127.0.0.1:%d" % (SECRET, server.port)],
                         env=clean, capture_output=True, text=True, timeout=60)
    check(run.returncode == 2 and "no credentials in the address" in run.stderr, "user@ address: %s" % run.stderr)
    server.stop()

if failures:
    sys.exit(1)
print("access refused without the credentials, granted with them")
