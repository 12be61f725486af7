"""What the workbench's tests share: a `korvanectl serve` process on a copy
of a machine file, started on a free loopback port and always stopped, and
requests to it with any headers a test wants to send."""

import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

URL_LINE = re.compile(r"the workbench is at (http://(127\.0\.0\.1|\[::1\]):(\d+)/\?token=([0-9a-f]+))")
# Every wait is bounded: a server that does not start or stop fails the test.
START_SECONDS = 60
STOP_SECONDS = 30


class Workbench:
    """`korvanectl [--machine COPY] serve ARGS...`, or any command line that
    runs it (`prefix`), with its URL, port and token once it listens."""

    def __init__(self, korvanectl, machine=None, args=(), prefix=None, env=None):
        self.korvanectl = korvanectl
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="korvane-serve-test-"))
        self.machine = None
        if machine is not None:
            self.machine = self.folder / "machine.json"
            shutil.copyfile(machine, self.machine)
        self.env = dict(os.environ, **(env or {}))
        self.env.pop("WINSIM_MACHINE", None)
        command = list(prefix) if prefix else [korvanectl]
        if self.machine is not None:
            command += ["--machine", str(self.machine)]
        self.command = command + ["serve"] + list(args)
        self.process = None
        self.lines = []
        self.error_lines = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=self.env, start_new_session=True)
        found = threading.Event()

        def read():
            for line in self.process.stdout:
                self.lines.append(line)
                match = URL_LINE.search(line)
                if match:
                    self.url, self.host, self.port, self.token = match.group(1), match.group(2), \
                        int(match.group(3)), match.group(4)
                    found.set()
            found.set()

        def read_errors():
            for line in self.process.stderr:
                self.error_lines.append(line)

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        self.error_reader = threading.Thread(target=read_errors, daemon=True)
        self.error_reader.start()
        if not found.wait(START_SECONDS) or not hasattr(self, "url"):
            self.stop()
            raise AssertionError("korvanectl serve did not print its URL: " + "".join(self.lines) + self.stderr)
        return self

    def signal(self, number):
        os.killpg(self.process.pid, number)

    def wait(self):
        """Waits (bounded) for the server to end by itself; its exit status."""
        try:
            self.process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            return None
        return self.stop()

    def stop(self):
        """Ends the server (SIGTERM, then SIGKILL) and returns its exit status."""
        if self.process is None or self.process.stdout.closed:
            return self.process and self.process.returncode
        if self.process.poll() is None:
            self.signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.signal(signal.SIGKILL)
                self.process.wait(STOP_SECONDS)
        self.reader.join(STOP_SECONDS)
        self.error_reader.join(STOP_SECONDS)
        self.stderr = "".join(self.error_lines)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def request(self, method, path, body=None, headers=None, token="header", host=None):
        """One request on a connection of its own. token: "header" (the
        script's way), "cookie", "query" or None. Returns (status, headers,
        body bytes)."""
        headers = dict(headers or {})
        headers.setdefault("Host", host or "127.0.0.1:%d" % self.port)
        if token == "header":
            headers["X-Korvane-Token"] = self.token
        elif token == "cookie":
            headers["Cookie"] = "korvane_token=" + self.token
        elif token == "query":
            path += ("&" if "?" in path else "?") + "token=" + self.token
        connection = http.client.HTTPConnection("127.0.0.1" if self.host.startswith("127") else "::1", self.port,
                                                timeout=60)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in headers.items():
                connection.putheader(name, value)
            data = body.encode() if isinstance(body, str) else body
            if data is not None:
                connection.putheader("Content-Length", str(len(data)))
            connection.endheaders(data)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def api(self, method, path, body=None, **options):
        status, _, data = self.request(method, path, json.dumps(body) if isinstance(body, dict) else body, **options)
        return status, json.loads(data)

    def tool(self, *args):
        """korvanectl on the same machine file, as another process."""
        command = [self.korvanectl] + (["--machine", str(self.machine)] if self.machine else []) + list(args)
        return subprocess.run(command, capture_output=True, text=True, env=self.env, timeout=120)


def wait_until(condition, seconds=30, step=0.1):
    """Polls `condition` until it is true or the time is up (a bound, not a
    timing that the test asserts)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()
