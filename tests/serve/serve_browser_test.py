"""The workbench in a real browser (headless chromium through Selenium), on
a copy of the demo laptop: the modules table, a switch read back, a block
written and read back by the tool, a failure in the library's words, a
restore that lists its changes before it makes them, and the machine's
picture with clickable modules. A screenshot is kept in OUTPUT_DIR.

    serve_browser_test.py KORVANECTL MACHINE_FILE OUTPUT_DIR
"""

import json
import pathlib
import shutil
import socket
import sys
import tempfile
import unittest

from workbench import Workbench

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # said by the test, not by a traceback
    webdriver = None

KORVANECTL = MACHINE = OUTPUT = None
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# The bound of every wait for the page (not a timing the test asserts).
WAIT_SECONDS = 60


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--user-data-dir=" + str(profile), "--no-first-run", "--no-default-browser-check",
                     "--disable-extensions", "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--proxy-server=direct://", "--proxy-bypass-list=*",
                     "--window-size=1600,2200"]:
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


class Workbench_in_the_browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [path for path in [CHROMIUM, CHROMEDRIVER] if not pathlib.Path(path).exists()]
        if webdriver is None or missing:
            raise AssertionError("the browser test needs chromium, chromium-driver and python3-selenium "
                                 "(Debian packages, which tools/bootstrap test installs); missing: " +
                                 ", ".join(missing + ([] if webdriver else ["selenium"])))
        cls.layouts = pathlib.Path(MACHINE).parents[3] / "docs" / "layouts"
        cls.bench = Workbench(KORVANECTL, MACHINE, args=["--layouts", str(cls.layouts)])
        cls.bench.start()
        cls.profile = pathlib.Path(tempfile.mkdtemp(prefix="korvane-browser-"))
        cls.snapshot = cls.bench.folder / "before.json"
        assert cls.bench.tool("snapshot", "--out", str(cls.snapshot)).returncode == 0
        cls.driver = browser(cls.profile)
        cls.driver.get(cls.bench.url)
        cls.wait_for(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true")

    @classmethod
    def tearDownClass(cls):
        try:
            OUTPUT.mkdir(parents=True, exist_ok=True)
            cls.driver.save_screenshot(str(OUTPUT / "workbench.png"))
        finally:
            cls.driver.quit()
            status = cls.bench.stop()
            cls.bench.__exit__(None, None, None)
            shutil.rmtree(cls.profile, ignore_errors=True)
        assert status == 0, "korvanectl serve ended with status %s: %s" % (status, cls.bench.stderr)

    @classmethod
    def wait_for(cls, condition):
        return WebDriverWait(cls.driver, WAIT_SECONDS).until(condition)

    def css(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def visible_rows(self):
        return [row for row in self.css("#modules tbody tr") if row.is_displayed()]

    def tool_json(self, *args):
        return json.loads(self.bench.tool("--json", *args).stdout)

    def wait_for_message(self, text):
        """Waits for the page's message to hold `text` (it keeps the last one)."""
        self.wait_for(lambda d: text in self.text_of("#message"))

    def test_1_the_modules_table(self):
        self.assertEqual(len(self.css("#modules tbody tr")), 13)
        first = [cell.text for cell in self.css("#module-row-2 td")]
        listed = self.tool_json("modules")["modules"][2]
        self.assertEqual(first[0:6], ["2", "on", listed["location"], listed["type"], listed["flow"],
                                      listed["endpointName"]])
        self.assertEqual(first[6], listed["path"])
        filter_box = self.driver.find_element(By.ID, "filter")
        for words, rows in [("APO", 6), ("espeakers EFX", 4), ("no such module", 0), ("", 13)]:
            with self.subTest(filter=words):
                filter_box.send_keys(Keys.CONTROL, "a")
                filter_box.send_keys(Keys.DELETE)
                filter_box.send_keys(words)
                self.assertEqual(len(self.visible_rows()), rows)

    def test_2_switching_reads_the_status_back(self):
        self.assertEqual(self.bench.tool("status", "@3").stdout, "disabled\n")
        self.css("#module-row-3 input.switch")[0].click()
        self.wait_for(lambda d: self.text_of("#module-row-3 .status-text") == "on")
        self.assertEqual(self.bench.tool("status", "@3").stdout, "enabled\n")

    def test_3_a_block_written_reads_back_through_the_tool(self):
        self.css("#module-row-2 button.open")[0].click()
        self.wait_for(lambda d: d.find_element(By.ID, "block-section").is_displayed())
        before = self.tool_json("get", "@2", "12", "--size", "16")["hex"]
        if "params" in self.bench.tool("help").stdout:
            # The ids and sizes params lists, each a button that reads it.
            self.wait_for(lambda d: "12 (16 bytes)" in [button.text for button in self.css("#params button")])
            [button for button in self.css("#params button") if button.text == "12 (16 bytes)"][0].click()
        else:
            self.read_block("12", "16")
        self.wait_for(lambda d: d.find_element(By.ID, "block-hex").get_attribute("value") == before)
        self.assertEqual(self.driver.find_element(By.ID, "block-size").get_attribute("value"), "16")
        written = "".join(reversed([before[i:i + 2] for i in range(0, len(before), 2)]))
        text = self.driver.find_element(By.ID, "block-hex")
        text.clear()
        text.send_keys(written)
        self.driver.find_element(By.CSS_SELECTOR, "#block-write button").click()
        self.wait_for_message("wrote 16 byte(s) to parameter 12")
        self.assertEqual(self.tool_json("get", "@2", "12", "--size", "16")["hex"], written)

    def test_4_failures_in_the_librarys_words(self):
        # A parameter the module does not hold, and a path the library cannot
        # read, which it also logs as an error (level 1).
        self.css("#module-row-2 button.open")[0].click()
        path = self.tool_json("modules")["modules"][2]["path"]
        for typed, parameter in [(path, "999"), ("nowhere/x", "12")]:
            with self.subTest(path=typed, parameter=parameter):
                box = self.driver.find_element(By.ID, "block-path")
                box.clear()
                box.send_keys(typed)
                self.read_block(parameter, "4")
                command = ["get", "--size", "4", "--", typed, parameter]
                tool = self.tool_json(*command)
                failure = "".join([tool["error"]] + ["\n  detail: " + line for line in tool.get("details", [])])
                self.wait_for(lambda d: d.find_element(By.ID, "message").text == failure)
                verbose = self.bench.tool("-v", *command).stderr.splitlines()
                logged = [line[len("error: "):] for line in verbose if line.startswith("error: ")]
                marked = [item.text for item in self.css("#log li.level-1")]
                for line in logged:
                    self.assertIn(line, marked)
        self.assertTrue(marked, "no entry of the log is marked as an error")

    def test_5_a_restore_lists_its_changes_first(self):
        self.assertEqual(self.bench.tool("enable", "@3").returncode, 0)
        self.driver.find_element(By.ID, "restore-file").send_keys(str(self.snapshot))
        self.driver.find_element(By.CSS_SELECTOR, "#restore-form button").click()
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#restore-plan li.write"))
        plan = [item.text for item in self.css("#restore-plan li.write")]
        self.assertTrue(any(line.startswith("switch off #3 ") for line in plan), plan)
        self.assertEqual(self.bench.tool("status", "@3").stdout, "enabled\n", "listing the plan changed the machine")
        self.driver.find_element(By.ID, "restore-apply").click()
        self.wait_for(lambda d: self.text_of("#restore-plan p").startswith("Restored"))
        self.assertEqual(self.bench.tool("status", "@3").stdout, "disabled\n")
        self.wait_for(lambda d: self.text_of("#module-row-3 .status-text") == "off")

    def test_6_the_picture_opens_a_modules_row(self):
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#picture svg g.clickable"))
        clickable = self.css("#picture svg g.clickable")
        rows = sorted({int(group.get_attribute("data-row")) for group in clickable})
        self.assertEqual(rows, [0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12])
        target = [group for group in clickable if group.get_attribute("data-row") == "4"][0]
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", target)
        target.click()
        self.assertIn("opened", self.css("#module-row-4")[0].get_attribute("class"))
        self.assertEqual(self.driver.find_element(By.ID, "block-row").text, "#4")

    def test_7_fields_through_a_layout(self):
        if "--layout" not in self.bench.tool("get", "--help").stdout:
            self.skipTest("this korvanectl reads no blocks through layouts")
        layout = str(self.layouts / "speaker-eq.json")
        self.css("#module-row-2 button.open")[0].click()
        options = [option.text for option in self.css("#block-layout option")]
        self.assertIn("speaker-eq.json", options)
        self.driver.find_element(By.CSS_SELECTOR, "#block-layout option[value='speaker-eq.json']").click()
        self.read_block("12", "16")
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#fields input.field[data-name='frequency']"))
        shown = self.tool_json("get", "@2", "12", "--layout", layout)["fields"]
        self.assertEqual(self.css("#fields input.field[data-name='frequency']")[0].get_attribute("value"),
                         str(shown["frequency"]))
        box = self.css("#fields input.field[data-name='frequency']")[0]
        box.clear()
        box.send_keys("1000")
        self.driver.find_element(By.ID, "fields-write").click()
        self.wait_for_message("wrote the fields of parameter 12")
        after = self.tool_json("get", "@2", "12", "--layout", layout)["fields"]
        self.assertEqual(after, dict(shown, frequency=1000), "a field not changed in the page was written")

    def text_of(self, selector):
        """The text of an element the page may be replacing meanwhile."""
        return self.driver.execute_script("const e = document.querySelector(arguments[0]); "
                                          "return e ? e.textContent : '';", selector)

    def read_block(self, parameter, size):
        for field, value in [("block-parameter", parameter), ("block-size", size)]:
            box = self.driver.find_element(By.ID, field)
            box.clear()
            box.send_keys(value)
        self.driver.find_element(By.CSS_SELECTOR, "#block-read button").click()


# The exit status ctest reads as skipped (SKIP_RETURN_CODE).
SKIPPED = 77


def localhost_resolves():
    """The driver reaches the browser it starts by the name localhost, which a
    bare root without /etc/hosts cannot resolve."""
    try:
        return bool(socket.getaddrinfo("localhost", None))
    except OSError:
        return False


if __name__ == "__main__":
    KORVANECTL, MACHINE, OUTPUT = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    if not localhost_resolves():
        print("skipped: this machine does not resolve the name localhost (no /etc/hosts entry), by which the "
              "browser's driver reaches the browser", file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
