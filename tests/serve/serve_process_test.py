"""korvanectl serve as a process: who it refuses, where it refuses to listen,
that it holds the machine file only while it changes it, and that SIGTERM
ends it with the machine file whole.

    serve_process_test.py KORVANECTL MACHINE_FILE
"""

import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from workbench import Workbench, wait_until

KORVANECTL = MACHINE = None


def status_of(bench, row):
    result = bench.tool("--json", "status", row)
    return json.loads(result.stdout)["status"]


class Refusals(unittest.TestCase):
    """One server; every request that must be refused is, and none of them
    changes the machine file."""

    @classmethod
    def setUpClass(cls):
        cls.bench = Workbench(KORVANECTL, MACHINE).start()
        cls.before = cls.bench.machine.read_bytes()
        cls.status = status_of(cls.bench, "@3")

    @classmethod
    def tearDownClass(cls):
        cls.bench.stop()

    def test_refused_requests(self):
        bench = self.bench
        port = bench.port
        change = json.dumps({"path": "@3", "on": False})
        own = {"Origin": "http://127.0.0.1:%d" % port, "Content-Type": "application/json"}
        cases = [
            # name, method, path, body, token, headers, host, HTTP status
            ("no token, the page", "GET", "/", None, None, {}, None, 403),
            ("no token, the API", "GET", "/api/modules", None, None, {}, None, 403),
            ("a wrong token", "GET", "/api/modules", None, None, {"X-Korvane-Token": "0" * 64}, None, 403),
            ("a wrong cookie", "GET", "/api/modules", None, None, {"Cookie": "korvane_token=1234"}, None, 403),
            ("another site's name", "GET", "/api/modules", None, "header", {}, "rebound.example:%d" % port, 403),
            ("another port", "GET", "/api/modules", None, "header", {}, "127.0.0.1:%d" % (port + 1), 403),
            ("no port", "GET", "/api/modules", None, "header", {}, "127.0.0.1", 403),
            ("a change by GET", "GET", "/api/status?path=@3&on=false", None, "header", {}, None, 200),
            ("a restore by GET", "GET", "/api/restore?apply=1", None, "header", {}, None, 404),
            ("a change from another origin", "POST", "/api/status", change, "cookie",
             {"Origin": "http://rebound.example:%d" % port}, None, 403),
            ("a change from the right host on another port", "POST", "/api/status", change, "cookie",
             {"Origin": "http://127.0.0.1:%d" % (port + 1)}, None, 403),
            ("a change with the cookie and no origin", "POST", "/api/status", change, "cookie", {}, None, 403),
            ("a change by PUT", "PUT", "/api/status", change, "header", own, None, 405),
            ("a change by DELETE", "DELETE", "/api/status", None, "header", own, None, 405),
            ("a file outside the page", "GET", "/../../CMakeLists.txt", None, "header", {}, None, 404),
            ("a file beside the page", "GET", "/panel.js/../../README.md", None, "header", {}, None, 404),
            ("a body larger than any snapshot", "POST", "/api/restore", "{" + " " * (17 << 20) + "}", "header",
             own, None, 413),
        ]
        for name, method, path, body, token, headers, host, expected in cases:
            with self.subTest(name):
                status, _, _ = bench.request(method, path, body, headers=headers, token=token, host=host)
                self.assertEqual(status, expected)
        self.assertEqual(bench.machine.read_bytes(), self.before, "a refused request changed the machine file")
        self.assertEqual(status_of(bench, "@3"), self.status)

    def test_allowed_requests(self):
        bench = self.bench
        for host in ["127.0.0.1:%d" % bench.port, "localhost:%d" % bench.port]:
            with self.subTest(host=host):
                status, reply = bench.api("GET", "/api/modules", host=host)
                self.assertEqual(status, 200)
                self.assertEqual(len(reply["result"]["modules"]), 13)

    def test_first_visit_sets_the_cookie(self):
        status, headers, _ = self.bench.request("GET", "/", token="query")
        self.assertEqual(status, 303)
        self.assertEqual(headers["Location"], "/")
        cookie = headers["Set-Cookie"]
        self.assertIn("korvane_token=" + self.bench.token, cookie)
        for flag in ["HttpOnly", "SameSite=Strict", "Path=/"]:
            self.assertIn(flag, cookie)
        status, headers, page = self.bench.request("GET", "/", token="cookie")
        self.assertEqual(status, 200)
        self.assertIn(b"Korvane workbench", page)
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])


class Changes(unittest.TestCase):
    def test_same_origin_change_and_other_writers(self):
        with Workbench(KORVANECTL, MACHINE, env={"WINSIM_MACHINE_LOCK_WAIT": "2"}) as bench:
            own = {"Origin": "http://127.0.0.1:%d" % bench.port}
            status, reply = bench.api("POST", "/api/status", {"path": "@3", "on": False}, token="cookie",
                                      headers=own)
            self.assertEqual((status, reply["ok"], reply["result"]["status"]), (200, True, 0))
            self.assertEqual(status_of(bench, "@3"), 0)
            # Idle, the workbench holds no lock: another writer gets in at
            # once, and the workbench reads what it wrote.
            self.assertEqual(bench.tool("enable", "@3").returncode, 0)
            status, reply = bench.api("GET", "/api/status?path=@3")
            self.assertEqual(reply["result"]["status"], 1)
            # A script changes with the token in its header and no origin.
            status, reply = bench.api("POST", "/api/status", {"path": "@3", "on": False})
            self.assertEqual((status, reply["result"]["status"]), (200, 0))

    def test_failures_carry_the_tools_text(self):
        # The answer's error is the tool's, word for word: for a failure the
        # library reports, the library's own text.
        with Workbench(KORVANECTL, MACHINE) as bench:
            cases = [
                ("GET", "/api/block?path=@3&parameter=999&size=4", None, ["get", "@3", "999", "--size", "4"], 422),
                ("GET", "/api/block?path=nowhere/x&parameter=1&size=4", None,
                 ["get", "nowhere/x", "1", "--size", "4"], 422),
                ("GET", "/api/status?path=@99", None, ["status", "@99"], 400),
                ("POST", "/api/block", {"path": "@3", "parameter": "1", "hex": "zz"},
                 ["set", "@3", "1", "--hex", "zz"], 400),
                ("POST", "/api/block", {"path": "@3", "parameter": "1", "hex": ""},
                 ["set", "@3", "1", "--hex", ""], 400),
                ("POST", "/api/block", {"path": "@3", "parameter": "1", "hex": "-1"},
                 ["set", "@3", "1", "--hex=-1"], 400),
                ("GET", "/api/block?path=@3&parameter=3&size=-4", None, ["get", "@3", "3", "--size=-4"], 400),
            ]
            for method, path, body, command, expected in cases:
                with self.subTest(path=path, body=body):
                    status, reply = bench.api(method, path, body)
                    tool = json.loads(bench.tool("--json", *command).stdout)
                    self.assertEqual(status, expected)
                    self.assertFalse(reply["ok"])
                    self.assertEqual((reply["error"], reply["details"]), (tool["error"], tool.get("details", [])))
            status, reply = bench.api("GET", "/api/block?path=@3&parameter=999&size=4")
            library = bench.tool("get", "@3", "999", "--size", "4").stderr.splitlines()[0]
            self.assertEqual(reply["error"], library)


class Diff(unittest.TestCase):
    def test_a_snapshot_against_the_live_machine(self):
        with Workbench(KORVANECTL, MACHINE) as bench:
            if "diff" not in bench.tool("help").stdout:
                self.skipTest("this korvanectl has no diff command")
            snapshot = bench.folder / "before.json"
            self.assertEqual(bench.tool("snapshot", "--out", str(snapshot)).returncode, 0)
            status, reply = bench.api("POST", "/api/diff", snapshot.read_text())
            self.assertEqual((status, reply["ok"], reply["result"]["equal"]), (200, True, True))
            self.assertEqual(bench.tool("enable", "@3").returncode, 0)
            status, reply = bench.api("POST", "/api/diff", snapshot.read_text())
            # Machines that differ: diff's status 1, and no failure.
            self.assertEqual((status, reply["ok"], reply["exitStatus"], reply["result"]["equal"]), (200, True, 1, False))
            status, reply = bench.api("POST", "/api/diff", "{not json")
            self.assertEqual((status, reply["ok"], reply["exitStatus"]), (400, False, 2))


class Layouts(unittest.TestCase):
    def test_only_the_folders_own_files(self):
        folder = pathlib.Path(MACHINE).parents[3] / "docs" / "layouts"
        with Workbench(KORVANECTL, MACHINE, args=["--layouts", str(folder)]) as bench:
            status, reply = bench.api("GET", "/api/layouts")
            self.assertEqual(reply["layouts"], sorted(path.name for path in folder.glob("*.json")))
            for name in ["../../README.md", "/etc/passwd", "speaker-eq", "..", ""]:
                with self.subTest(layout=name):
                    status, reply = bench.api("GET", "/api/block?path=@2&parameter=12&size=16&layout=" +
                                              urllib.parse.quote(name))
                    if name:
                        self.assertEqual(status, 400)
                        self.assertEqual(reply["error"], "the layouts folder holds no layout file '%s'" % name)
                    else:
                        self.assertEqual(status, 200)
        with Workbench(KORVANECTL, MACHINE) as bench:
            status, reply = bench.api("GET", "/api/block?path=@2&parameter=12&layout=speaker-eq.json")
            self.assertEqual((status, reply["error"]),
                             (400, "no layouts folder was given (korvanectl serve --layouts DIR)"))
        result = subprocess.run([KORVANECTL, "--machine", MACHINE, "serve", "--layouts", str(folder / "none")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("is not a folder", result.stderr)


class Opening(unittest.TestCase):
    def test_open_hands_the_address_to_the_browser(self):
        # A stand-in for xdg-open that keeps what it was given, and one that
        # fails: the user is told to open the address.
        for status in [0, 3]:
            with self.subTest(status=status), tempfile.TemporaryDirectory() as bin_folder:
                opener = pathlib.Path(bin_folder) / "xdg-open"
                opened = pathlib.Path(bin_folder) / "opened"
                opener.write_text('#!/bin/sh\nprintf %%s "$1" > "%s"\nexit %d\n' % (opened, status))
                opener.chmod(0o755)
                path = bin_folder + os.pathsep + os.environ["PATH"]
                with Workbench(KORVANECTL, MACHINE, args=["--open"], env={"PATH": path}) as bench:
                    self.assertTrue(wait_until(opened.exists))
                    self.assertTrue(wait_until(lambda: opened.read_text() == bench.url))
                    told = "korvanectl serve: cannot open the browser"
                    if status != 0:
                        self.assertTrue(wait_until(lambda: told in "".join(bench.error_lines)))
                    self.assertEqual(bench.stop(), 0)
                    self.assertEqual(told in bench.stderr, status != 0)


class Listening(unittest.TestCase):
    def test_only_loopback(self):
        for address in ["0.0.0.0", "::", "192.168.1.10", "10.0.0.1", "127.0.0.2", "example.com", ""]:
            with self.subTest(address=address):
                result = subprocess.run([KORVANECTL, "--machine", MACHINE, "serve", "--address", address],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertIn("loopback address only", result.stderr)

    def test_ipv6_loopback(self):
        with Workbench(KORVANECTL, MACHINE, args=["--address", "::1"]) as bench:
            self.assertTrue(bench.url.startswith("http://[::1]:"))
            status, _ = bench.api("GET", "/api/modules", host="[::1]:%d" % bench.port)
            self.assertEqual(status, 200)

    def test_a_port_in_use(self):
        with Workbench(KORVANECTL, MACHINE) as bench:
            result = subprocess.run([KORVANECTL, "--machine", MACHINE, "serve", "--port", str(bench.port)],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 2)
            self.assertIn("cannot listen on 127.0.0.1 port %d" % bench.port, result.stderr)


class Stopping(unittest.TestCase):
    def test_signals_end_it_with_the_machine_whole(self):
        for number in [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(signal=number.name), Workbench(KORVANECTL, MACHINE) as bench:
                status, _ = bench.api("POST", "/api/status", {"path": "@3", "on": False})
                self.assertEqual(status, 200)
                bench.signal(number)
                self.assertEqual(bench.wait(), 0)
                self.assertIn("korvanectl serve: stopped\n", bench.lines)
                json.loads(bench.machine.read_text())
                self.assertEqual(status_of(bench, "@3"), 0)


if __name__ == "__main__":
    KORVANECTL, MACHINE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
