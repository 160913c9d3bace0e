"""Runs vorlant-studio on a copy of a demo for the studio's tests and benchmark.

Real parts only: the studio program, the engine it starts, Xvfb for the
engine's window, HTTP on the loopback address, and for the page's tests
Debian's Chromium driven through selenium.
"""
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def ensure_display():
    """Re-runs this script under xvfb-run when there is no X display."""
    if os.environ.get('DISPLAY'):
        return
    os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 1024x768x24 -noreset',
                           sys.executable] + sys.argv)


class Url(str):
    """The studio's address. `url + '/'`, the page, gives the address with the
    token the studio printed, so that a browser opening it gets the cookie
    every later request carries; any other path is added as it is."""
    page = ''

    def __add__(self, other):
        return self.page if other == '/' else str.__add__(self, other)


class Studio:
    """One studio on a fresh copy of `demo` (a folder holding data/)."""

    def __init__(self, build_dir, demo=None, extra_args=(), prepare=None):
        """`prepare(dir)`, when given, runs on the copy before the studio starts."""
        self.build = os.path.abspath(build_dir)
        self.tmp = tempfile.mkdtemp(prefix='vorlant-studio-test-')
        self.dir = os.path.join(self.tmp, 'demo')
        if demo is None:
            demo = os.path.join(SOURCE, 'examples', 'demo')
        shutil.copytree(demo, self.dir)
        if prepare:
            prepare(self.dir)
        env = dict(os.environ)
        env.setdefault('SDL_AUDIODRIVER', 'dummy')
        self.log = open(os.path.join(self.tmp, 'studio.log'), 'w+')
        self.proc = subprocess.Popen(
            [os.path.join(self.build, 'vorlant-studio'), '--port', '0', '--engine-port', '0',
             *extra_args, self.dir],
            stdout=subprocess.PIPE, stderr=self.log, env=env, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r'http://([\d.]+):(\d+)/\?token=([0-9a-f]+)', line)
        if not m:
            self.close()
            raise RuntimeError('studio did not start: ' + line + self.stderr())
        self.url = Url('http://%s:%s' % (m.group(1), m.group(2)))
        self.url.page = self.url + '/?token=' + m.group(3)
        self.port = int(m.group(2))
        self.token = m.group(3)
        # What the page's address gives a browser: the cookie every request carries.
        self.cookie = 'vorlant_studio_%d=%s' % (self.port, self.token)
        self.page_url = self.url + '/?token=' + self.token

    def stderr(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def call(self, path, body=None, raw=None, timeout=60, headers=None):
        """(status, parsed JSON or bytes) of a GET, or of a POST with `body`,
        carrying the studio's cookie (`headers` adds or replaces headers)."""
        data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
        sent = {'Content-Type': 'application/json', 'Cookie': self.cookie}
        sent.update(headers or {})
        req = urllib.request.Request(self.url + path, data=data,
                                     headers={k: v for k, v in sent.items() if v is not None})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                payload = r.read()
                status = r.status
                ctype = r.headers.get('Content-Type', '')
        except urllib.error.HTTPError as e:
            payload = e.read()
            status = e.code
            ctype = e.headers.get('Content-Type', '')
        if 'json' in ctype:
            return status, json.loads(payload)
        return status, payload

    def state(self):
        return self.call('/api/state')[1]

    def wait(self, what, predicate, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            try:
                value = predicate()
                if value:
                    return value
            except Exception:  # not there yet (or redrawn under us): look again
                pass
            time.sleep(0.1)
        raise AssertionError('timed out waiting for ' + what + '\n' + self.stderr())

    def wait_connected(self, timeout=90):
        return self.wait('the engine', lambda: self.state()['engine']['connected'], timeout)

    def sections(self):
        return self.call('/api/state?v=0')[1]['model']['sections']

    def section(self, type_, id_=None):
        for s in self.sections():
            if s['type'] == type_ and (id_ is None or s['id'] == id_):
                return s
        raise KeyError(type_)

    def engine_pid(self):
        """The engine this studio started (its child process)."""
        with open('/proc/%d/task/%d/children' % (self.proc.pid, self.proc.pid)) as f:
            for pid in f.read().split():
                with open('/proc/%s/cmdline' % pid, 'rb') as c:
                    if os.path.basename(c.read().split(b'\0')[0]) == b'vorlant':
                        return int(pid)
        return None

    def read(self, relative):
        with open(os.path.join(self.dir, relative), 'rb') as f:
            return f.read()

    def stop_and_check(self):
        """Ends the studio with SIGTERM and checks it ended cleanly: status 0 and
        no sanitizer report (the sanitizer build runs these tests too)."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError('the studio did not end on SIGTERM')
        err = self.stderr()
        for marker in ('ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'runtime error:'):
            if marker in err:
                raise AssertionError('sanitizer report from the studio:\n' + err)
        if code != 0:
            raise AssertionError('the studio ended with status %s:\n%s' % (code, err))

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


# ---- the page in a browser ----

def again(action, tries=30):
    """Runs a page action again while the page redraws the element under it (it polls the studio)."""
    from selenium.common.exceptions import StaleElementReferenceException
    for _ in range(tries - 1):
        try:
            return action()
        except StaleElementReferenceException:
            time.sleep(0.1)
    return action()


def browser():
    """Headless Chromium at the window size the page's tests measure against.
    (selenium is imported here: the HTTP tests and the benchmark do without it.)"""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    for a in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--window-size=1500,950'):
        options.add_argument(a)
    options.binary_location = '/usr/bin/chromium'
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


@contextlib.contextmanager
def browser_session(build_dir, demo=None, name='studio', scratch=None, before_page=None):
    """A studio on a copy of `demo` and a browser on its page, the engine
    connected: `with browser_session(...) as (studio, driver):`.

    `before_page(studio)`, when given, runs once the studio is up and before the
    browser starts. When the body ends without an exception the studio is ended
    with stop_and_check() and "NAME: passed in N s" printed. Whatever happens,
    the browser quits, the studio is closed and `scratch` (a folder of the
    caller's, e.g. the one `demo` was made in) is removed."""
    started = time.time()
    studio = driver = None
    try:
        studio = Studio(build_dir, demo)
        if before_page:
            before_page(studio)
        driver = browser()
        driver.get(studio.url + '/')
        studio.wait_connected()
        yield studio, driver
        studio.stop_and_check()
        print('%s: passed in %.0f s' % (name, time.time() - started))
    finally:
        if driver:
            driver.quit()
        if studio:
            studio.close()
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


def pause(studio, driver, bars=None):
    """Pauses the engine with the page's button and waits until it is paused
    and, when `bars` is given, until the timeline shows that many bars."""
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, 'pause').click()
    studio.wait('paused', lambda: studio.state()['engine']['state'] == 4)
    if bars is not None:
        studio.wait('bars', lambda: len(driver.find_elements(By.CSS_SELECTOR, '.bar')) == bars)


# ---- the engine's picture ----

def screen(width=640, height=400):
    """The engine's window as raw RGB bytes, read from the X server (no window
    manager: the window sits at 0,0)."""
    out = subprocess.run(['import', '-window', 'root', '-crop', '%dx%d+0+0' % (width, height),
                          '-depth', '8', 'rgb:-'], capture_output=True, check=True).stdout
    return out


def frame(studio):
    """The current frame as RGB rows: the engine's own screenshot when it offers
    one, else the X screen."""
    status, tga = studio.call('/api/frame')
    if status == 200 and isinstance(tga, bytes) and len(tga) > 18:
        w, h, bpp = tga[12] | tga[13] << 8, tga[14] | tga[15] << 8, tga[16]
        px = bpp // 8
        base = 18 + tga[0]
        rows = []
        for y in range(h):
            row = tga[base + (h - 1 - y) * w * px: base + (h - y) * w * px]
            rgb = bytearray()
            for x in range(w):
                b, g, r = row[x * px: x * px + 3]
                rgb += bytes((r, g, b))
            rows.append(bytes(rgb))
        return b''.join(rows)
    return screen()


def mean_difference(a, b):
    n = min(len(a), len(b))
    step = 7  # a sample of the pixels is enough
    total = sum(abs(a[i] - b[i]) for i in range(0, n, step))
    return total / max(1, len(range(0, n, step)))


def mean_level(a):
    return sum(a[::7]) / max(1, len(a[::7]))
