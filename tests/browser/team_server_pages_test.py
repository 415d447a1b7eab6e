"""The team server's pages in a real browser: headless Chromium signs in, uploads through the
page's file input, follows the analysis, triages, exports, downloads and signs out, against the
real `vextora server` on loopback; a viewer reads the same dashboard and is refused a change.
Every page must run without a script error or a refusal of the content security policy.

    team_server_pages_test.py --vextora build/vextora --vextora-server build/vextora-server \
        [--screenshots DIR] [unittest arguments]

Each test has its own temporary app root, server and browser profile. With VEXTORA_TEST_STORE=
postgres the server keeps its tables in a PostgreSQL server that the test starts for itself.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as EC

from team_server_session import PASSWORD, ApiClient, Browser, TeamServer, get

SOURCE_TREE = Path(__file__).resolve().parents[2]
EXAMPLE = SOURCE_TREE / "examples" / "feedback.csv"
ARGUMENTS = argparse.Namespace(vextora=None, vextora_server=None, screenshots=None)

# A whole analysis of the example on the built-in engine takes a few seconds; this only bounds a
# run that never ends.
ANALYSIS_SECONDS = 90


class PostgresServer:
    """A private PostgreSQL server in a folder of its own under /tmp, reached on a Unix socket there
    (a socket's path must stay short). Under root it runs as the postgres account."""

    def __init__(self):
        bin_dirs = sorted(Path("/usr/lib/postgresql").glob("*/bin/pg_ctl"))
        if not bin_dirs:
            raise RuntimeError("PostgreSQL's server programs were not found under /usr/lib/postgresql")
        self.bin = bin_dirs[-1].parent
        self.folder = Path(tempfile.mkdtemp(prefix="vextora-pg-"))
        self.as_account = []
        if os.geteuid() == 0:
            shutil.chown(self.folder, "postgres", "postgres")
            self.as_account = ["/usr/sbin/runuser", "-u", "postgres", "--"]
        data = str(self.folder / "data")
        self._run("initdb", "-D", data, "-U", "vextora", "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync")
        self._run("pg_ctl", "-D", data, "-l", str(self.folder / "server.log"), "-w", "-o",
                  f"-k {self.folder} -c listen_addresses='' -c fsync=off -c full_page_writes=off", "start")
        self._run("createdb", "-h", str(self.folder), "-U", "vextora", "browser")
        self.url = f"postgresql:///browser?host={self.folder}&user=vextora"

    def _run(self, program, *args):
        subprocess.run(self.as_account + [str(self.bin / program), *args], check=True, cwd="/",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        try:
            self._run("pg_ctl", "-D", str(self.folder / "data"), "-m", "immediate", "stop")
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


class TeamServerPages(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="vextora-browser-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        database_url = None
        if os.environ.get("VEXTORA_TEST_STORE") == "postgres":
            postgres = PostgresServer()
            self.addCleanup(postgres.stop)
            database_url = postgres.url
        self.server = TeamServer(ARGUMENTS.vextora, SOURCE_TREE, self.folder / "home", database_url)
        self.server.add_user("ana", "analyst")
        self.server.add_user("vic", "viewer")
        self.server.start()
        self.addCleanup(self.server.stop)
        self.browser = Browser(self.folder / "browser")
        self.addCleanup(self.browser.quit)
        self.driver = self.browser.driver

    # ---- what a person does on the pages ----------------------------------------------------------

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def wait_visible(self, css, seconds=20):
        return self.browser.wait(seconds).until(EC.visibility_of_element_located((By.CSS_SELECTOR, css)),
                                                f"{css} is not shown")

    def wait_toast(self, words, seconds=20):
        """The text of the notice that says `words`."""
        def said(driver):
            texts = [t.text for t in driver.find_elements(By.CSS_SELECTOR, "#toast-region .toast-text")]
            return next((t for t in texts if words in t), False)
        return self.browser.wait(seconds).until(said, f"no notice saying {words!r}")

    def sign_in(self, name):
        self.driver.get(self.server.url + "/")
        self.browser.wait().until(lambda d: d.current_url.endswith("/signinlogin.html"))
        self.browser.wait().until(lambda d: self.find("#signin-form").get_attribute("data-mode") == "signin")
        self.find("#username").send_keys(name)
        self.find("#password").send_keys(PASSWORD)
        self.find("#login-button").click()
        self.browser.wait().until(lambda d: d.current_url.endswith("/index.html"), "the sign-in did not open the dashboard")
        self.browser.wait().until(lambda d: self.find("body").get_attribute("data-ready") == "true")
        self.browser.wait().until(EC.text_to_be_present_in_element((By.ID, "account-name"), name))

    def sign_out(self):
        self.click("#account-button")
        self.wait_visible("#sign-out-button")
        self.click("#sign-out-button")
        self.browser.wait().until(lambda d: d.current_url.endswith("/signinlogin.html"), "signing out stayed put")

    def click(self, css):
        """Clicks the element once it can be clicked; a list drawn again meanwhile is found anew."""
        self.browser.wait().until(lambda d: self.find(css).click() or True, f"{css} could not be clicked")

    def attribute(self, css, name):
        return self.browser.wait().until(lambda d: self.find(css).get_attribute(name), f"{css} has no {name}")

    def choose_file(self, path):
        """Clicks Upload and picks the file in the page's file input."""
        self.click("#upload-button")
        picker = self.browser.wait().until(EC.presence_of_element_located((By.CSS_SELECTOR, "input[type=file]")),
                                           "the page opened no file picker")
        picker.send_keys(str(path))

    def issue_cards(self):
        return self.driver.find_elements(By.CSS_SELECTOR, "#issues-list > li.card")

    def wait_for_issues(self, seconds=20):
        self.wait_visible("#dashboard-content", seconds)
        self.browser.wait(seconds).until(lambda d: len(self.issue_cards()) > 0, "the dashboard shows no issue")
        return self.issue_cards()

    def screenshot(self, name, css=None):
        """A picture of the window (or of one element) for a person to look at; nothing compares it."""
        path = self.folder / name
        if css:
            self.find(css).screenshot(str(path))
        else:
            self.driver.save_screenshot(str(path))
        if ARGUMENTS.screenshots:
            Path(ARGUMENTS.screenshots).mkdir(parents=True, exist_ok=True)
            shutil.copy(path, Path(ARGUMENTS.screenshots) / name)

    def assert_console_clean(self, refused=()):
        """Since the last check: no script error, no refusal of the content security policy, and no
        failed request but those that `refused` (patterns of the console's words) expects."""
        problems = []
        for entry in self.browser.take_console():
            message = entry.get("message", "")
            if "Content Security Policy" in message or entry.get("source") == "security":
                problems.append(entry)
            elif entry.get("level") == "SEVERE":
                expected = entry.get("source") == "network" and any(re.search(p, message) for p in refused)
                if not expected:
                    problems.append(entry)
        self.assertEqual(problems, [], "the browser's console says something went wrong")

    # ---- the tests --------------------------------------------------------------------------------

    def test_an_analyst_uploads_analyses_triages_exports_and_signs_out(self):
        self.sign_in("ana")
        self.assertEqual(self.find("#dashboard-empty").get_attribute("data-state"), "no-files")

        self.choose_file(EXAMPLE)
        self.wait_toast("Uploaded feedback.csv")
        self.browser.wait().until(EC.text_to_be_present_in_element((By.ID, "file-title"), "feedback.csv"))

        # The analysis runs as a job of the server; the page follows it until the issues appear.
        self.wait_visible("#analyze-button")
        self.click("#analyze-button")
        self.wait_toast("The analysis of feedback.csv is complete", ANALYSIS_SECONDS)
        self.wait_for_issues()
        self.assertEqual(self.find("#file-status").text, "Analyzed")
        self.assertNotEqual(self.find("#kpi-clusters").text, "0")
        self.assertTrue(self.find("#progress-panel").get_attribute("hidden"))

        # Triage: the first issue marked resolved stays resolved when the page is read again.
        card = f"#issues-list > li.card[data-issue-id='{self.attribute('#issues-list > li.card', 'data-issue-id')}']"
        name = self.find(card + " .card-name").text
        self.click(card + " .status-button[data-status=resolved]")
        self.wait_toast("is now resolved")
        self.browser.wait().until(lambda d: self.find(card).get_attribute("data-status") == "resolved")
        self.driver.refresh()
        self.wait_for_issues()
        self.assertEqual(self.find(card).get_attribute("data-status"), "resolved")
        self.assertEqual(self.find(card + " .status").text, "Resolved")
        self.screenshot("team-server-dashboard.png")
        self.screenshot("team-server-issues.png", "#issues-list")

        # Exports: each button's file arrives in the browser's downloads.
        self.click("#export-csv-button")
        data = self.browser.wait_for_download("Vextora_Data*.csv").read_text(encoding="utf-8-sig")
        self.assertIn(name, data)
        self.assertIn("resolved", data)
        self.wait_toast("Saved as Vextora_Data")
        self.click("#export-pdf-button")
        report = self.browser.wait_for_download("Vextora_Report*.pdf")
        self.assertEqual(report.read_bytes()[:5], b"%PDF-")
        # The recent exports link to the same files, for this session only.
        self.browser.wait().until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#recent-exports-list a")) == 2)
        link = self.attribute("#recent-exports-list a[href$='.pdf']", "href")
        status, _, body = get(link, self.browser.cookies())
        self.assertEqual(status, 200)
        self.assertEqual(body, report.read_bytes())
        self.assertEqual(get(link)[0], 401)
        self.assert_console_clean()

        # Signing out ends the session: the dashboard sends the browser back to the sign-in.
        cookies = self.browser.cookies()
        self.sign_out()
        self.assertEqual(get(link, cookies)[0], 401)
        self.driver.get(self.server.url + "/index.html")
        self.browser.wait().until(lambda d: d.current_url.endswith("/signinlogin.html"))
        self.assert_console_clean(refused=[r"/api/\w+ - .* status of 401 "])

    def test_a_viewer_reads_the_dashboard_and_is_refused_every_change(self):
        analyst = ApiClient(self.server.url)
        analyst.sign_in("ana")
        file_id = analyst.analysed_upload(EXAMPLE)
        issues = analyst.call("get_issues", {"file_id": file_id})

        self.sign_in("vic")
        cards = self.wait_for_issues()
        self.assertEqual(self.find("#file-title").text, "feedback.csv")
        self.assertEqual(len(cards), min(8, len(issues)))
        self.assert_console_clean()

        # The refusal is said on the page, and the issue keeps its status.
        card = f"#issues-list > li.card[data-issue-id='{self.attribute('#issues-list > li.card', 'data-issue-id')}']"
        self.click(card + " .status-button[data-status=resolved]")
        self.assertIn("may not", self.wait_toast("could not be saved"))
        self.screenshot("team-server-viewer-refused.png")
        self.browser.wait().until(lambda d: self.find(card + " .status-button").is_enabled())
        self.assertEqual(self.find(card).get_attribute("data-status"), "pending")

        self.choose_file(EXAMPLE)
        self.assertIn("may not upload", self.wait_toast("could not be uploaded"))
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#file-list .file-item")), 1)

        # Nothing changed on the server either.
        self.assertEqual([i["status"] for i in analyst.call("get_issues", {"file_id": file_id})],
                         [i["status"] for i in issues])
        self.assertEqual(len(analyst.call("get_files")), 1)
        self.assert_console_clean(refused=[r"/api/mark_issue_status - .* status of 403 ", r"/upload - .* status of 403 "])


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--vextora", required=True)
    parser.add_argument("--vextora-server", required=True)
    parser.add_argument("--screenshots")
    known, rest = parser.parse_known_args()
    known.vextora = os.path.abspath(known.vextora)
    for program in (known.vextora, known.vextora_server):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not built")
    ARGUMENTS.__dict__.update(vars(known))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
