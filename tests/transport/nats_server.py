"""A real nats-server for the Python tests and proofs: JetStream on 127.0.0.1 at a free port, its
store in a scratch folder, stopped by its pid (SIGTERM, then SIGKILL after a bound)."""
import os
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class NatsServer:
    def __init__(self, folder, config=None):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.config = None
        if config:
            self.config = os.path.join(folder, "server.conf")
            with open(self.config, "w") as f:
                f.write(config)
        self.port = None
        self.process = None
        self.start()

    @property
    def url(self):
        return "nats://127.0.0.1:%d" % self.port

    def start(self):
        """Starts it (again on the same port and store after stop) and waits until it accepts."""
        keep = self.port is not None
        for _ in range(1 if keep else 5):
            if not keep:
                self.port = free_port()
            args = ["nats-server", "-js", "-a", "127.0.0.1", "-p", str(self.port), "-sd",
                    os.path.join(self.folder, "store")]
            if self.config:
                args += ["-c", self.config]
            log = open(os.path.join(self.folder, "server.log"), "a")
            self.process = subprocess.Popen(args, stdout=log, stderr=log)
            log.close()
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if self.process.poll() is not None:
                    break
                if accepts(self.port):
                    return
                time.sleep(0.02)
            self.stop()
        raise RuntimeError("nats-server did not start; see %s/server.log" % self.folder)

    def stop(self):
        if self.process is None:
            return
        os.kill(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process = None

    def publish_raw(self, subject, payload):
        """Publishes one plain message (no headers) with the server's own protocol."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.recv(4096)  # INFO
            s.sendall(b'CONNECT {"verbose":false,"pedantic":false}\r\n' +
                      b"PUB %s %d\r\n%s\r\nPING\r\n" % (subject.encode(), len(payload), payload))
            reply = b""
            while b"PONG" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
