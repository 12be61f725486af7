"""korvanectl.exe serve under Wine: it starts, prints its address and
answers its page and the API on the loopback address, then is stopped.

    serve_wine_test.py COMMAND...   (the command line that runs korvanectl.exe)
"""

import sys
import unittest

from workbench import Workbench

COMMAND = None


class ServeUnderWine(unittest.TestCase):
    def test_answers_on_loopback(self):
        with Workbench(COMMAND[-1], prefix=COMMAND) as bench:
            self.assertEqual(bench.host, "127.0.0.1")
            status, headers, _ = bench.request("GET", "/", token="query")
            self.assertEqual((status, headers.get("Location")), (303, "/"))
            status, _, page = bench.request("GET", "/", token="cookie")
            self.assertEqual(status, 200)
            self.assertIn(b"Korvane workbench", page)
            status, _, script = bench.request("GET", "/panel.js", token="cookie")
            self.assertEqual(status, 200)
            self.assertIn(b"/api/modules", script)
            status, reply = bench.api("GET", "/api/modules")
            self.assertEqual((status, reply["ok"], reply["command"]), (200, True, "modules"))
            self.assertEqual(bench.request("GET", "/api/modules", token=None)[0], 403)
            self.assertEqual(bench.request("GET", "/api/modules", host="rebound.example:%d" % bench.port)[0], 403)


if __name__ == "__main__":
    COMMAND = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
