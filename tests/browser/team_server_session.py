"""What the browser tests of the team server share: the real `vextora server` in a temporary app
root of its own, a small HTTP client that signs in as a script does, and headless Chromium driven
through WebDriver with its console kept.

Each TeamServer and Browser belongs to one test and is stopped by it; nothing here is shared
between tests or threads.
"""

import http.cookiejar
import json
import os
import re
import shutil
import signal
import subprocess
import time
import urllib.error
import urllib.request
import uuid
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import (ElementClickInterceptedException, NoSuchElementException,
                                        StaleElementReferenceException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

PASSWORD = "a long passphrase for the browser tests"

# Settings the machine's environment may hold; a test's server reads its own app root only.
SETTING_VARIABLES = (
    "GEMINI_API_KEY", "GEMINI_API_BASE_URL", "DATA_DIR", "BATCH_SIZE", "DUPLICATE_SIMILARITY_THRESHOLD",
    "MIN_FEEDBACK_LENGTH", "IGNORED_PHRASES", "LANGUAGE_WHITELIST", "DEFAULT_ADMIN_PASSWORD", "VEXTORA_HOME",
    "ANALYSIS_ENGINE", "OPENAI_BASE_URL", "OPENAI_MODEL", "OPENAI_API_KEY", "FEEDBACK_COLUMNS",
    "REDACT_PERSONAL_DATA", "MAX_PARALLEL_REQUESTS", "REQUESTS_PER_MINUTE", "BATCH_JOB_MIN_FILE_MB",
    "DATABASE_URL",
)


class TeamServer:
    """`vextora server` on a free loopback port, its app root and pages in `root`.

    database_url: a PostgreSQL database to keep every table in; SQLite under the root otherwise.
    """

    def __init__(self, vextora, source_tree, root, database_url=None):
        self.vextora = str(vextora)
        self.root = Path(root)
        self.env = {k: v for k, v in os.environ.items() if k not in SETTING_VARIABLES}
        self.env["VEXTORA_HOME"] = str(self.root)
        if database_url:
            self.env["DATABASE_URL"] = database_url
        self._install_pages(Path(source_tree) / "frontend")
        self.process = None
        self.url = None
        self.log = self.root / "server.log"

    def _install_pages(self, pages):
        # The pages load Chart.js from vendor/, which scripts/setup-deps fills from the npm package.
        if not (pages / "vendor" / "chart.umd.js").is_file():
            raise RuntimeError(f"{pages}/vendor/chart.umd.js is missing: run scripts/setup-deps first")
        shutil.copytree(pages, self.root / "frontend", ignore=shutil.ignore_patterns("node_modules", "dev"))

    def add_user(self, name, role):
        """Makes an account as an administrator does, the password on standard input."""
        subprocess.run([self.vextora, "users", "add", name, "--role", role], input=PASSWORD + "\n", text=True,
                       env=self.env, cwd=self.root, check=True, stdout=subprocess.DEVNULL, timeout=60)

    def start(self):
        """Starts the server on a port of the system's choosing; returns once it listens."""
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen([self.vextora, "server", "--listen", "127.0.0.1:0", "--workers", "1"],
                                            env=self.env, cwd=self.root, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            match = re.search(r"listening on (http://127\.0\.0\.1:\d+)/", self.log.read_text(errors="replace"))
            if match:
                self.url = match.group(1)
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("The team server did not start:\n" + self.log.read_text(errors="replace"))

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class ApiClient:
    """Calls the server as a script does: POST /api/login, then the session cookie and token."""

    def __init__(self, base_url):
        self.base_url = base_url
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPCookieProcessor(self.cookies))
        self.csrf_token = ""

    def _post(self, path, body, content_type):
        request = urllib.request.Request(self.base_url + path, data=body, method="POST",
                                         headers={"Content-Type": content_type, "X-CSRF-Token": self.csrf_token})
        with self.opener.open(request, timeout=60) as answer:
            return json.loads(answer.read())

    def sign_in(self, name):
        self.csrf_token = self._post("/api/login", json.dumps([name, PASSWORD]).encode(),
                                     "application/json")["csrf_token"]

    def call(self, operation, *args):
        return self._post("/api/" + operation, json.dumps(list(args)).encode(), "application/json")

    def upload(self, path):
        boundary = uuid.uuid4().hex
        body = (f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{Path(path).name}"\r\n'
                f"Content-Type: text/csv\r\n\r\n").encode() + Path(path).read_bytes() + f"\r\n--{boundary}--\r\n".encode()
        return self._post("/upload", body, f"multipart/form-data; boundary={boundary}")

    def analysed_upload(self, path):
        """Uploads and analyses the file; returns its id once the server's job is done."""
        file_id = self.upload(path)["file_id"]
        job_id = self.call("analyze_file", file_id)["job_id"]
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            job = self.call("get_job", job_id)
            if job["state"] not in ("queued", "running"):
                if job["state"] != "done":
                    raise RuntimeError(f"The analysis ended {job['state']}: {job.get('result')}")
                return file_id
            time.sleep(0.2)
        raise RuntimeError("The analysis did not end")


def get(url, cookies=None):
    """GET with the given cookies ({name: value}); returns (status, headers, body)."""
    request = urllib.request.Request(url)
    if cookies:
        request.add_header("Cookie", "; ".join(f"{k}={v}" for k, v in cookies.items()))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=30) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


class Browser:
    """Headless Chromium with its downloads in `folder`/downloads and its console kept."""

    def __init__(self, folder):
        self.folder = Path(folder)
        self.downloads = self.folder / "downloads"
        self.downloads.mkdir(parents=True)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        options.add_argument("--headless=new")
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        options.add_argument(f"--user-data-dir={self.folder / 'profile'}")
        options.add_argument("--window-size=1440,1000")
        options.add_argument("--no-proxy-server")
        options.add_argument("--disable-dev-shm-usage")
        options.add_experimental_option("prefs", {
            "download.default_directory": str(self.downloads),
            "download.prompt_for_download": False,
        })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        self.driver = webdriver.Chrome(service=Service(driver_path), options=options)
        # The page's file picker is answered by the test (send_keys on its input), not by a dialog.
        self.driver.execute_cdp_cmd("Page.setInterceptFileChooserDialog", {"enabled": True})

    def quit(self):
        self.driver.quit()

    def wait(self, seconds=20):
        """A wait that asks again while the element it found is gone (the page drew its list anew)
        or is covered for a moment."""
        return WebDriverWait(self.driver, seconds, poll_frequency=0.1,
                             ignored_exceptions=(NoSuchElementException, StaleElementReferenceException,
                                                 ElementClickInterceptedException))

    def take_console(self):
        """The console's entries since the last call."""
        return self.driver.get_log("browser")

    def cookies(self):
        return {c["name"]: c["value"] for c in self.driver.get_cookies()}

    def wait_for_download(self, pattern, seconds=30):
        """The downloaded file whose name matches the glob pattern, once Chromium has finished it."""
        def finished(_):
            done = [p for p in self.downloads.glob(pattern) if not p.name.endswith(".crdownload")]
            pending = list(self.downloads.glob("*.crdownload"))
            return done[0] if done and not pending else False
        return self.wait(seconds).until(finished, f"no download matching {pattern} in {self.downloads}")
