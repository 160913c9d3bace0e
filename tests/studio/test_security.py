"""The studio against the attacks a local web server meets: pages of other
sites in a real browser, foreign Host names, requests without the token,
another local user listening on the engine's port first, links planted in
the demo folder, a link swapped while it is read, slow and idle clients,
malformed Content-Lengths, pipelining, and section texts that would leave
scripts the engine cannot start on.

usage: test_security.py BUILD_DIR   (run with Debian's /usr/bin/python3)
"""
import hashlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.ensure_display()

import test_http  # noqa: E402  (its small demo)

ALLOWED_NAME = 'studio.test'


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def checksums(root):
    """Every entry under root: file contents, link targets, folders."""
    out = {}
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = 'link ' + os.readlink(p)
            elif os.path.isdir(p):
                out[rel] = 'dir'
            else:
                with open(p, 'rb') as f:
                    out[rel] = hashlib.sha256(f.read()).hexdigest()
    return out


def exchange(studio, data, wait=3.0):
    """Sends raw bytes; returns (everything received, closed by the server)."""
    with socket.create_connection(('127.0.0.1', studio.port), timeout=10) as s:
        s.sendall(data)
        s.settimeout(wait)
        reply = b''
        closed = False
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    closed = True
                    break
                reply += chunk
        except socket.timeout:
            pass
    return reply, closed


def request(studio, method, path, headers, body=b''):
    lines = ['%s %s HTTP/1.1' % (method, path)] + ['%s: %s' % kv for kv in headers.items()]
    if body or method == 'POST':
        lines.append('Content-Length: %d' % len(body))
    return exchange(studio, ('\r\n'.join(lines) + '\r\n\r\n').encode() + body)[0]


def status_of(reply):
    try:
        return int(reply.split(b' ', 2)[1])
    except (IndexError, ValueError):
        return 0


# ---- attacks through HTTP ----

def token_host_origin(studio):
    """No token, a wrong token, a foreign Host, another Origin, a form's
    content type: refused, for pages, files, frames and changes alike."""
    host = '127.0.0.1:%d' % studio.port
    good = {'Host': host, 'Cookie': studio.cookie}
    script = studio.read('data/00_small.spo')
    uid = studio.section('background', 'sky')['uid']
    delete = json.dumps({'uid': uid}).encode()
    json_type = {'Content-Type': 'application/json'}
    cases = [
        # (what, method, path, headers, body, expected status)
        ('page without token', 'GET', '/', {'Host': host}, b'', 403),
        ('script without token', 'GET', '/studio.js', {'Host': host}, b'', 403),
        ('file without token', 'GET', '/api/file?path=data/00_small.spo', {'Host': host}, b'', 403),
        ('frame without token', 'GET', '/api/frame', {'Host': host}, b'', 403),
        ('state, wrong cookie', 'GET', '/api/state', {'Host': host, 'Cookie': studio.cookie[:-1] + 'x'}, b'', 403),
        ('state, other port\'s cookie', 'GET', '/api/state',
         {'Host': host, 'Cookie': 'vorlant_studio_1=' + studio.token}, b'', 403),
        ('delete without token', 'POST', '/api/section/delete', dict({'Host': host}, **json_type), delete, 403),
        ('file, foreign Host', 'GET', '/api/file?path=data/00_small.spo', dict(good, Host='evil.example'), b'', 403),
        ('file, foreign Host with port', 'GET', '/api/file?path=data/00_small.spo',
         dict(good, Host='evil.example:%d' % studio.port), b'', 403),
        ('file, look-alike Host', 'GET', '/api/file?path=data/00_small.spo',
         dict(good, Host='127.0.0.1.evil.example'), b'', 403),
        ('file, no Host', 'GET', '/api/file?path=data/00_small.spo', {'Cookie': studio.cookie}, b'', 403),
        ('delete, foreign Host', 'POST', '/api/section/delete',
         dict(good, Host='evil.example:%d' % studio.port, **json_type), delete, 403),
        ('delete, other Origin', 'POST', '/api/section/delete',
         dict(good, Origin='http://evil.example', **json_type), delete, 403),
        ('delete, null Origin', 'POST', '/api/section/delete', dict(good, Origin='null', **json_type), delete, 403),
        ('delete as a form (text/plain)', 'POST', '/api/section/delete',
         dict(good, **{'Content-Type': 'text/plain'}), delete, 415),
        ('delete as a form (urlencoded)', 'POST', '/api/section/delete',
         dict(good, **{'Content-Type': 'application/x-www-form-urlencoded'}), delete, 415),
        ('delete without a type', 'POST', '/api/section/delete', good, delete, 415),
        ('preflight', 'OPTIONS', '/api/section/delete',
         dict(good, Origin='http://evil.example', **{'Access-Control-Request-Method': 'POST'}), b'', None),
        # Allowed: the studio's own names, the name given with --allow-host.
        ('state, localhost', 'GET', '/api/state', dict(good, Host='localhost:%d' % studio.port), b'', 200),
        ('state, [::1]', 'GET', '/api/state', dict(good, Host='[::1]:%d' % studio.port), b'', 200),
        ('state, --allow-host', 'GET', '/api/state', dict(good, Host=ALLOWED_NAME.upper()), b'', 200),
        ('state, token in the query', 'GET', '/api/state?token=' + studio.token, {'Host': host}, b'', 200),
        ('script with cookie', 'GET', '/studio.js', good, b'', 200),
    ]
    for what, method, path, headers, body, expected in cases:
        reply = request(studio, method, path, headers, body)
        status = status_of(reply)
        check(status == expected if expected else status >= 400, '%s: status %s\n%r' % (what, status, reply[:300]))
        check(b'access-control-' not in reply.lower(), '%s: no CORS header: %r' % (what, reply[:300]))
    check(studio.read('data/00_small.spo') == script, 'nothing changed by the refused requests')
    # The address printed gives the cookie, HttpOnly and SameSite=Strict, and leaves the token out of the address bar.
    reply = request(studio, 'GET', '/?token=' + studio.token, {'Host': host})
    head = reply.split(b'\r\n\r\n')[0].decode()
    check(status_of(reply) == 303 and '\r\nLocation: /\r\n' in head, 'token address redirects: %s' % head)
    cookie = [line for line in head.split('\r\n') if line.lower().startswith('set-cookie:')]
    check(len(cookie) == 1 and studio.cookie in cookie[0] and 'HttpOnly' in cookie[0] and
          'SameSite=Strict' in cookie[0], 'cookie: %s' % cookie)
    # The same request with the JSON type, the right Origin and the cookie is obeyed.
    reply = request(studio, 'POST', '/api/command', dict(good, Origin='http://' + host, **json_type),
                    b'{"op": "pause"}')
    check(status_of(reply) == 200 and b'"ok":true' in reply, 'a change from the page itself: %r' % reply[-200:])
    print('token, Host, Origin, Content-Type: %d requests refused or allowed as they should be, no CORS header'
          % len(cases))


def malformed_lengths(studio):
    """Bad Content-Lengths and encodings get 400 at once and the connection
    closes; pipelined requests get one reply and the connection closes."""
    head = 'POST /api/command HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\nContent-Type: application/json\r\n' % \
        studio.cookie
    cases = [('-5', '-5'), ('20 digits', '9' * 20), ('letters', 'abc'), ('plus sign', '+5'), ('empty', ''),
             ('two values', '5, 5')]
    for what, value in cases:
        started = time.time()
        reply, closed = exchange(studio, (head + 'Content-Length: %s\r\n\r\n{"op"' % value).encode())
        took = time.time() - started
        check(status_of(reply) == 400 and closed and took < 2.5,
              'Content-Length %s: %r, closed %s after %.1f s' % (what, reply[:80], closed, took))
    for what, extra in (('two Content-Length lines', 'Content-Length: 2\r\nContent-Length: 2\r\n'),
                        ('chunked', 'Transfer-Encoding: chunked\r\n')):
        reply, closed = exchange(studio, (head + extra + '\r\n{}').encode())
        check(status_of(reply) == 400 and closed, '%s: %r' % (what, reply[:80]))
    one = ('GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\n\r\n' % studio.cookie).encode()
    reply, closed = exchange(studio, one * 50)
    check(reply.count(b'HTTP/1.1 200') == 1 and closed, '50 pipelined: %d replies, closed %s' %
          (reply.count(b'HTTP/1.1 '), closed))
    print('malformed Content-Length (%s), two lengths, chunked: 400 and closed; 50 pipelined requests: '
          '1 reply, then closed' % ', '.join(c[0] for c in cases))


def open_sockets(pid):
    """The sockets a process holds; one closed while they are counted is not."""
    held = 0
    for fd in os.listdir('/proc/%d/fd' % pid):
        try:
            held += os.readlink('/proc/%d/fd/%s' % (pid, fd)).startswith('socket:')
        except FileNotFoundError:
            pass
    return held


def slow_and_idle(studio):
    """8 clients sending a header line every 3 s and 100 idle connections do
    not delay a normal request by more than a second."""
    stop = threading.Event()
    slow_ends = []

    def slow():
        s = socket.create_connection(('127.0.0.1', studio.port))
        started = time.time()
        try:
            s.sendall(b'GET /api/state HTTP/1.1\r\n')
            while not stop.is_set():
                stop.wait(3)
                s.sendall(b'X-Slow: 1\r\n')
        except OSError:
            pass
        slow_ends.append(time.time() - started)
        s.close()

    threads = [threading.Thread(target=slow) for _ in range(8)]
    for t in threads:
        t.start()
    idle = [socket.create_connection(('127.0.0.1', studio.port)) for _ in range(100)]
    worst = 0
    try:
        for _ in range(12):
            started = time.time()
            status, _ = studio.call('/api/state', timeout=10)
            took = time.time() - started
            worst = max(worst, took)
            check(status == 200, 'normal request answered')
            time.sleep(0.5)
    finally:
        stop.set()
        for s in idle:
            s.close()
        for t in threads:
            t.join()
    check(worst < 1.0, 'a normal request took %.3f s beside slow and idle clients' % worst)
    check(max(slow_ends) < 12, 'slow clients are cut off: %s' % ['%.1f' % e for e in slow_ends])
    # Far more idle connections than one client may hold: the oldest make room.
    idle = [socket.create_connection(('127.0.0.1', studio.port)) for _ in range(400)]
    try:
        time.sleep(0.3)
        started = time.time()
        status, _ = studio.call('/api/state', timeout=10)
        crowded = time.time() - started
        held = open_sockets(studio.proc.pid)
    finally:
        for s in idle:
            s.close()
    check(status == 200 and crowded < 1.0, 'beside 400 idle connections: %s after %.3f s' % (status, crowded))
    check(held <= 140, 'the studio holds %d sockets for one client' % held)
    print('8 slow and 100 idle clients: the slowest of 12 normal requests took %.3f s; slow clients cut after '
          '%.1f s at most; beside 400 idle connections a request took %.3f s, the studio holding %d sockets'
          % (worst, max(slow_ends), crowded, held))


def link_swap_race(studio):
    """A link in DIR swapped between a file inside and one outside while it
    is read: no reply ever holds the outside file."""
    outside = os.path.join(studio.tmp, 'outside-secret.txt')
    with open(outside, 'wb') as f:
        f.write(b'SECRET FROM OUTSIDE\n')
    data = os.path.join(studio.dir, 'data')
    link = os.path.join(data, 'swap.txt')
    os.symlink('images/sky.tga', link)
    stop = threading.Event()

    def swapper():
        n = 0
        while not stop.is_set():
            tmp = os.path.join(data, '.swap-%d' % (n % 2))
            if os.path.lexists(tmp):
                os.unlink(tmp)
            os.symlink(outside if n % 2 else 'images/sky.tga', tmp)
            os.rename(tmp, link)
            n += 1

    t = threading.Thread(target=swapper)
    t.start()
    leaked = served = refused = 0
    try:
        for _ in range(3000):
            status, body = studio.call('/api/file?path=data/swap.txt', timeout=10)
            if status == 200:
                served += 1
                leaked += b'SECRET' in body
            else:
                refused += 1
    finally:
        stop.set()
        t.join()
    os.unlink(link)
    for n in ('.swap-0', '.swap-1'):
        if os.path.lexists(os.path.join(data, n)):
            os.unlink(os.path.join(data, n))
    check(leaked == 0, '%d of 3000 replies held the outside file' % leaked)
    check(served > 0 and refused > 0, 'both sides of the race were met: %d served, %d refused' % (served, refused))
    print('link-swap race: 0 of 3000 replies held the outside file (%d served from inside, %d refused)'
          % (served, refused))


TEXTS = [
    # (what, text) -- each must be refused before it reaches the engine
    ('configuration before the header', 'demo_end 3\n[efxInverse]\nid efxInverse_1\nstart 0\nend 20\nlayer 50\n'),
    ('comment before the header', '; note\n[efxInverse]\nstart 0\nend 20\nlayer 50\n'),
    ('a second header', '[efxInverse]\nstart 0\nend 20\nlayer 50\n[efxInverse]\nstart 0\nend 5\n'),
    ('a NUL byte in a comment', '[efxInverse]\n; a \x00 here\nstart 0\nend 20\nlayer 50\n'),
    ('an escape byte', '[efxInverse]\n; \x1b[31m\nstart 0\nend 20\nlayer 50\n'),
    ('a form feed', '[efxInverse]\nstart 0\x0c\nend 20\nlayer 50\n'),
    ('a DEL byte', '[efxInverse]\nstart 0\nend 20\x7f\nlayer 50\n'),
    ('a line too long', '[efxInverse]\n; ' + 'x' * 300 + '\nstart 0\nend 20\nlayer 50\n'),
    ('layer 99999999999', '[efxInverse]\nstart 0\nend 20\nlayer 99999999999\n'),
    ('end 1e300', '[efxInverse]\nstart 0\nend 1e300\nlayer 50\n'),
]


def section_texts(studio, build):
    """Texts that would leave a script the engine cannot start on are refused
    and change nothing; after a run of accepted edits, a fresh engine starts
    on the saved files."""
    path = os.path.join(studio.dir, 'data', '00_small.spo')
    before = studio.read('data/00_small.spo')
    pid = studio.engine_pid()
    inverse = studio.section('efxInverse')
    for what, text in TEXTS:
        status, reply = studio.call('/api/section/apply', {'uid': inverse['uid'], 'text': text})
        check(reply['ok'] is False, '%s accepted: %r' % (what, reply))
        status, reply = studio.call('/api/section/add', {'file': '00_small.spo', 'text': text})
        check(reply['ok'] is False, '%s added: %r' % (what, reply))
    for what, move in (('layer 99999999999', {'layer': 99999999999}), ('layer 1.5', {'layer': 1.5}),
                       ('start 1e300', {'start': 1e300}), ('end 2e6', {'end': 2e6})):
        status, reply = studio.call('/api/section/move', dict(move, uid=inverse['uid']))
        check(reply['ok'] is False, 'move to %s accepted: %r' % (what, reply))
    time.sleep(1)
    check(studio.read('data/00_small.spo') == before, 'refused texts changed the script')
    check(studio.engine_pid() == pid, 'the engine still runs')
    print('section texts: %d refused texts and 4 refused moves left the script and the engine as they were'
          % len(TEXTS))

    # Accepted edits of every kind, then a fresh studio and engine on the files.
    sky = studio.section('background', 'sky')
    edits = [('/api/section/apply', {'uid': sky['uid'], 'text': sky['text'].replace('sky.tga', 'title.tga') +
                                     '; a comment with a tab\tand UTF-8 \u00e9\n'}),
             ('/api/section/move', {'uid': sky['uid'], 'start': 1.5, 'end': 19, 'layer': 7}),
             ('/api/section/toggle', {'uid': inverse['uid']}),
             ('/api/section/add', {'file': '00_small.spo',
                                   'text': '[efxInverse]\nid added\nstart 2\nend 4\nlayer 60\n'}),
             ('/api/section/move', {'uid': inverse['uid'], 'layer': 1000000000})]
    for route, body in edits:
        status, reply = studio.call(route, body)
        check(reply['ok'], '%s %r: %r' % (route, body, reply))
    saved = studio.read('data/00_small.spo')
    check(saved != before, 'the edits were saved')
    copy = os.path.join(studio.tmp, 'saved')
    shutil.copytree(studio.dir, copy, ignore=shutil.ignore_patterns('.studio'))
    fresh = harness.Studio(build, demo=copy)
    try:
        fresh.wait_connected()
        time.sleep(1)
        errors = [(s['type'], s['error']) for s in fresh.sections() if s['error']]
        check(not errors, 'a fresh engine refused: %r' % errors)
        check(fresh.engine_pid(), 'the fresh engine runs')
    finally:
        fresh.close()
    print('after %d accepted edits a fresh engine starts on the saved files with every section loaded' % len(edits))


# ---- the cross-origin page in a real browser ----

ATTACK_PAGE = '''<!DOCTYPE html><html><body>
<iframe name="sink" style="display:none"></iframe>
<form id="f" method="POST" enctype="text/plain" target="sink" action="%(studio)s/api/section/delete">
<input name='{"uid": %(uid)d, "x": "' value='"}'></form>
<script>
const studio = '%(studio)s';
async function attack() {
  const bodies = [['/api/section/delete', {uid: %(uid)d}],
                  ['/api/section/toggle', {uid: %(toggle)d}],
                  ['/api/section/add', {file: '00_small.spo',
                                        text: '[efxInverse]\\nid planted\\nstart 0\\nend 5\\nlayer 70\\n'}]];
  for (const [path, body] of bodies) {
    try { await fetch(studio + path, {method: 'POST', mode: 'no-cors', credentials: 'include',
                                      headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(body)}); }
    catch (e) {}
    try { await fetch(studio + path + '?token=guess', {method: 'POST', mode: 'no-cors', body: JSON.stringify(body)}); }
    catch (e) {}
  }
  document.getElementById('f').submit();
  setTimeout(() => { document.title = 'done'; }, 1500);
}
attack();
</script></body></html>'''


def cross_origin_pages(studio):
    """The studio's page opened in Chromium (so its cookie is set), then pages
    of other origins POST to it with fetch no-cors and a text/plain form; one
    of them reaches the studio by a rebound name. Nothing changes."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    uid = studio.section('background', 'sky')['uid']
    toggle = studio.section('efxInverse')['uid']
    pages = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = pages.get(self.path.split('?')[0], b'').encode() if self.path.split('?')[0] in pages else b''
            self.send_response(200 if body else 404)
            self.send_header('Content-Type', 'text/html')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    attacker = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    aport = attacker.server_address[1]
    threading.Thread(target=attacker.serve_forever, daemon=True).start()
    targets = {'/same-site': 'http://127.0.0.1:%d' % studio.port,    # same site, other port: the cookie goes along
               '/cross-site': 'http://127.0.0.1:%d' % studio.port,   # page at localhost: another site
               '/rebound': 'http://rebound.example:%d' % studio.port}  # DNS rebinding
    for name, target in targets.items():
        pages[name] = ATTACK_PAGE % {'studio': target, 'uid': uid, 'toggle': toggle}
    options = Options()
    for a in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage',
              '--host-resolver-rules=MAP rebound.example 127.0.0.1'):
        options.add_argument(a)
    options.binary_location = '/usr/bin/chromium'
    before = checksums(studio.dir + '/data')
    sections = len(studio.sections())
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    try:
        driver.get(studio.page_url)
        studio.wait('the page', lambda: driver.find_elements('css selector', '.bar'))
        check(driver.current_url.rstrip('/').endswith(':%d' % studio.port), 'token left the address bar: ' +
              driver.current_url)
        check(not driver.execute_script('return document.cookie'), 'the cookie is HttpOnly')
        for page, host in (('/same-site', '127.0.0.1'), ('/cross-site', 'localhost'), ('/rebound', 'rebound.example')):
            driver.get('http://%s:%d%s' % (host, aport, page))
            studio.wait('attack page ' + page, lambda: driver.title == 'done', timeout=20)
        # A page loaded through the rebound name gets nothing from the studio.
        driver.get('http://rebound.example:%d/' % studio.port)
        check('token' in driver.page_source or 'not one this studio serves' in driver.page_source,
              'rebound page refused: ' + driver.page_source[:200])
        time.sleep(1)
    finally:
        driver.quit()
        attacker.shutdown()
    check(checksums(studio.dir + '/data') == before, 'a page of another origin changed the scripts')
    check(len(studio.sections()) == sections and studio.section('efxInverse')['enabled'],
          'a page of another origin changed the sections')
    print('cross-origin pages in Chromium (same site, another site, rebound name; fetch no-cors and form '
          'POST text/plain to delete, toggle, add): nothing changed')


# ---- the engine's port, the work folder ----

SQUATTER = r'''
import socket, sys, threading
ports = [int(p) for p in sys.argv[1:]]
count = [0]
def serve(s):
    while True:
        c, _ = s.accept()
        count[0] += 1
        c.recv(4096)
        c.sendall(b"TAG::OK::60::4::1.0::/etc/shadow\0")
        c.close()
for p in ports:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", p))
    s.listen(16)
    threading.Thread(target=serve, args=(s,), daemon=True).start()
print("listening", flush=True)
sys.stdin.read()
print("connections", count[0], flush=True)
'''


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def port_squatter(build):
    """Another local user listens first on the default slave port and on a
    port given with --engine-port: the studio never reaches it (its own
    engine says which port it holds), and a second studio never drives the
    first one's engine."""
    asked = free_port()
    ports = [asked, 28000]  # the port given, and the engine's usual one
    try:
        probe = socket.socket()
        probe.bind(('127.0.0.1', 28000))
        probe.close()
    except OSError:
        ports = [asked]  # taken already: not ours to squat
    command = ['/usr/bin/python3', '-c', SQUATTER] + [str(p) for p in ports]
    if os.geteuid() == 0:
        command = ['runuser', '-u', 'nobody', '--'] + command
    squatter = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check(squatter.stdout.readline().startswith('listening'), 'the squatter listens')
    scratch = tempfile.mkdtemp(prefix='vorlant-studio-squat-')
    demo = test_http.make_demo(scratch)
    first = second = None
    try:
        # The default: the engine picks a free port itself.
        first = harness.Studio(build, demo=demo, extra_args=['--engine-port', '0'])
        first.wait_connected()
        status, tga = first.call('/api/frame')
        check(status == 200 and isinstance(tga, bytes) and tga[2] == 2, 'a frame of its own engine')
        # Attached to that engine, a studio serves no frame: the reply would name a file on the engine's side.
        port = int(re.search(r'vorlant: slave port [0-9a-f]+ (\d+)\n',
                             first.read('.studio/engine.log').decode(errors='replace')).group(1))
        attached = harness.Studio(build, demo=demo, extra_args=['--attach', '127.0.0.1:%d' % port])
        try:
            attached.wait_connected()
            status, reply = attached.call('/api/frame')
            check(status == 503 and 'engine the studio started' in reply['error'], 'attached frame: %r' % (reply,))
        finally:
            attached.close()
        # The port given is taken: the engine cannot listen, the studio says so and reaches nothing.
        second = harness.Studio(build, demo=demo, extra_args=['--engine-port', str(asked), '--bind', '0.0.0.0'])
        check('warning' in second.stderr() and '0.0.0.0' in second.stderr(), 'non-loopback bind warns')
        status, _ = second.call('/api/state', headers={'Cookie': None})
        check(status == 403, 'a studio on every address still wants its token')
        # Its engine has tried to listen, and reached nothing.
        log = lambda: second.read('.studio/engine.log').decode(errors='replace')  # noqa: E731
        second.wait('the engine past its start', lambda: 'SDLNet has been inited' in log(), timeout=60)
        time.sleep(2)
        state = second.state()['engine']
        check(not state['connected'], 'the second studio reached something: %r' % state)
        status, reply = second.call('/api/frame')
        check(status != 200, 'no frame from a squatter: %r' % (reply,))
    finally:
        for s in (first, second):
            if s:
                s.close()
        squatter.stdin.close()
        line = squatter.stdout.readline()
        squatter.wait(timeout=10)
        shutil.rmtree(scratch, ignore_errors=True)
    check(line.strip() == 'connections 0', 'the squatter was reached: ' + line)
    print('port squatter (as %s on %s): 0 connections reached it; the studio on a taken port shows '
          '"%s"; an attached studio refuses frames' % ('nobody' if os.geteuid() == 0 else 'this user', ports,
                                                    state['message']))


def linked_scripts(studio, outside):
    """Scripts in data/ that are links out of DIR, one there at start, one
    planted while the studio runs, and one the studio had read turned into
    such a link: none is read into the page, an edit into any is refused (the
    link left as it is), and the page says why."""
    data = os.path.join(studio.dir, 'data')
    os.symlink(os.path.join(outside, 'data', '01_secret.spo'), os.path.join(data, '02_late.spo'))
    check(studio.section('efxInverse', 'turned'), 'data/03_turned.spo read while a file')
    os.symlink(os.path.join(outside, 'data', '01_secret.spo'), os.path.join(data, '.turn'))
    os.rename(os.path.join(data, '.turn'), os.path.join(data, '03_turned.spo'))
    status, reply = studio.call('/api/section/add', {'file': '03_turned.spo', 'text': '[efxInverse]\nstart 0\nend 2\nlayer 53\n'})
    check(reply['ok'] is False and 'leads out of the demo folder' in reply['error'],
          'an edit into data/03_turned.spo just turned into a link out of DIR: %r' % reply)

    def events():
        return [e['text'] for e in studio.call('/api/state?v=0')[1]['model']['events'] if e['kind'] == 'error']
    for name in ('01_linked.spo', '02_late.spo', '03_turned.spo'):
        said = studio.wait('the refusal of data/' + name, lambda: [t for t in events() if 'data/' + name in t])
        check('leads out of the demo folder' in said[0], 'why %s was not read: %r' % (name, said))
    state = json.dumps(studio.call('/api/state?v=0')[1])
    check('OUTSIDE SECRET' not in state, 'a script outside DIR was read into the page')
    for name in ('01_linked.spo', '02_late.spo', '03_turned.spo'):
        status, reply = studio.call('/api/section/add', {'file': name, 'text': '[efxInverse]\nstart 0\nend 2\nlayer 52\n'})
        check(reply['ok'] is False and 'leads out of the demo folder' in reply['error'],
              'an edit into data/%s (a link out of DIR): %r' % (name, reply))
        check(os.path.islink(os.path.join(studio.dir, 'data', name)), 'data/%s is still the link' % name)
    for name in ('02_late.spo', '03_turned.spo'):
        os.unlink(os.path.join(data, name))


def planted_links(build):
    """A `.studio` that is a link (or another user's) is refused, and nothing
    outside DIR changes; a `.studio` holding links (log, data, files) has them
    removed as links, never followed."""
    scratch = tempfile.mkdtemp(prefix='vorlant-studio-links-')
    try:
        outside = os.path.join(scratch, 'outside')
        os.makedirs(os.path.join(outside, 'data', 'keep'))
        for name, text in (('victim.txt', 'precious\n'), ('data/00_x.spo', 'demo_end 1\n'),
                           ('data/keep/file', 'keep\n'), ('engine.log', 'old log\n'),
                           ('data/01_secret.spo', '[efxInverse]\n; OUTSIDE SECRET\nstart 0\nend 1\nlayer 60\n')):
            with open(os.path.join(outside, name), 'w') as f:
                f.write(text)
        sums = checksums(outside)
        demo = test_http.make_demo(scratch)
        program = os.path.join(os.path.abspath(build), 'vorlant-studio')
        os.symlink(outside, os.path.join(demo, '.studio'))
        run = subprocess.run([program, '--port', '0', demo], capture_output=True, text=True, timeout=30)
        check(run.returncode == 1 and 'is a link' in run.stderr, 'linked .studio: %s %s' % (run.returncode, run.stderr))
        os.unlink(os.path.join(demo, '.studio'))
        if os.geteuid() == 0:
            os.mkdir(os.path.join(demo, '.studio'))
            shutil.chown(os.path.join(demo, '.studio'), 'nobody')
            run = subprocess.run([program, '--port', '0', demo], capture_output=True, text=True, timeout=30)
            check(run.returncode == 1 and 'another user' in run.stderr, 'foreign .studio: %s' % run.stderr)
            shutil.rmtree(os.path.join(demo, '.studio'))
        check(checksums(outside) == sums, 'the refused studio changed files outside DIR')

        # A .studio of the user's, full of links out of DIR.
        def plant(d):
            w = os.path.join(d, '.studio')
            os.mkdir(w)
            os.symlink(os.path.join(outside, 'victim.txt'), os.path.join(w, 'engine.log'))
            os.symlink(os.path.join(outside, 'data'), os.path.join(w, 'data'))
            os.symlink(os.path.join(outside, 'victim.txt'), os.path.join(w, 'fonts'))
            # A script of the demo that is a link to a script outside DIR.
            os.symlink(os.path.join(outside, 'data', '01_secret.spo'), os.path.join(d, 'data', '01_linked.spo'))
            with open(os.path.join(d, 'data', '03_turned.spo'), 'w') as f:
                f.write('[efxInverse]\nid turned\nstart 0\nend 1\nlayer 61\n')
        studio = harness.Studio(build, demo=demo, prepare=plant)
        try:
            studio.wait_connected()
            studio.call('/api/section/apply', {'uid': studio.section('efxInverse')['uid'],
                                               'text': '[efxInverse]\nstart 0\nend 19\nlayer 50\n'})
            # The folder stock files of templates go into, planted as a link out of DIR.
            os.symlink(os.path.join(outside, 'data', 'keep'), os.path.join(studio.dir, 'data', 'studio'))
            status, reply = studio.call('/api/section/add', {
                'file': '00_small.spo', 'text': '[efxInverse]\nstart 0\nend 2\nlayer 51\n; data/studio/reveal.spl\n'})
            check(reply['ok'] is False and 'data/studio' in reply['error'], 'stock file through a link: %r' % reply)
            linked_scripts(studio, outside)
            log = os.path.join(studio.dir, '.studio', 'engine.log')
            check(not os.path.islink(log) and os.path.getsize(log) > 0, 'engine.log is a file of its own')
            check(not os.path.islink(os.path.join(studio.dir, '.studio', 'data')), '.studio/data is a folder')
            studio.stop_and_check()
        finally:
            studio.close()
        check(checksums(outside) == sums, 'files outside DIR changed: %s' %
              sorted(set(checksums(outside).items()) ^ set(sums.items())))
        print('planted links: a linked or foreign .studio refused; a .studio holding links to a log, a data '
              'folder and a file outside DIR ran with them replaced; data/studio linked out refused; scripts linked '
              'out of DIR (at start, planted live, one read file turned into a link) neither read nor written, the page '
              'saying why; checksums '
              'outside unchanged')
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def timed(step, *args):
    started = time.time()
    step(*args)
    print('  (%s: %.1f s)' % (step.__name__, time.time() - started))


def main():
    build = sys.argv[1]
    started = time.time()
    timed(planted_links, build)
    timed(port_squatter, build)
    scratch = tempfile.mkdtemp(prefix='vorlant-studio-security-')
    studio = harness.Studio(build, demo=test_http.make_demo(scratch), extra_args=['--allow-host', ALLOWED_NAME])
    try:
        studio.wait_connected()
        timed(token_host_origin, studio)
        timed(malformed_lengths, studio)
        timed(slow_and_idle, studio)
        timed(link_swap_race, studio)
        timed(cross_origin_pages, studio)
        timed(section_texts, studio, build)
        studio.stop_and_check()
    finally:
        studio.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print('studio_security: passed in %.0f s' % (time.time() - started))


if __name__ == '__main__':
    main()
