"""The studio's HTTP side and live reload against bad input, on a small demo
with a real engine: malformed requests, huge bodies, paths out of the demo
folder, texts the engine refuses, broken and deleted files. After each, the
studio and the engine must still answer, and nothing may be written outside
the demo folder.

usage: test_http.py BUILD_DIR   (run with Debian's /usr/bin/python3)
"""
import os
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.ensure_display()

# A CRLF script with comments around its sections: edits must keep every byte
# outside the edited section.
SCRIPT = (b"; small demo for the studio's tests\r\n"
          b"demo_end 20\r\n"
          b"gl_width 320\r\ngl_height 200\r\n"
          b"\r\n"
          b"[loading]\r\nstart 1000\r\nend 1001\r\n"
          b"param 1 1 1 1  0.2 0.1 0.8 0.12  1 1 1 1  0.19 0.09 0.81 0.13  0.002\r\n"
          b"string data/images/loading_bg.tga\r\nstring data/images/loading_fg.tga\r\n"
          b"\r\n"
          b"; the sky, named by its file\r\n"
          b"[background]\r\nid sky\r\nstart 0\r\nend 20\r\nlayer 1\r\nstring data/images/sky.tga\r\n"
          b"\r\n"
          b";   a note that belongs to no section\r\n"
          b"[efxInverse]\r\nstart 0\r\nend 20\r\nlayer 50\r\n"
          b"; trailing note\r\n")


def make_demo(root):
    demo = os.path.join(root, 'small')
    os.makedirs(os.path.join(demo, 'data', 'images'))
    source = os.path.join(harness.SOURCE, 'examples', 'demo', 'data')
    shutil.copytree(os.path.join(source, 'fonts'), os.path.join(demo, 'data', 'fonts'))
    for name in ('loading_bg.tga', 'loading_fg.tga', 'sky.tga', 'title.tga'):
        shutil.copy(os.path.join(source, 'images', name), os.path.join(demo, 'data', 'images', name))
    with open(os.path.join(demo, 'data', '00_small.spo'), 'wb') as f:
        f.write(SCRIPT)
    return demo


def raw(studio, data):
    """Sends bytes as they are and returns what came back within a few seconds
    (the connection stays open for keep-alive, so its end is not awaited)."""
    host, port = studio.url[len('http://'):].split(':')
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(data)
        s.settimeout(3)
        reply = b''
        try:
            while b'\r\n\r\n' not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except socket.timeout:
            pass
    return reply


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def alive(studio):
    check(studio.proc.poll() is None, 'the studio is still running')
    studio.wait_connected(timeout=30)


def tree(root):
    out = set()
    for d, _, files in os.walk(root):
        for f in files:
            out.add(os.path.relpath(os.path.join(d, f), root))
    return out


def main():
    build = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix='vorlant-studio-http-')
    outside = os.path.join(scratch, 'outside')
    os.makedirs(outside)
    with open(os.path.join(outside, 'secret.spo'), 'w') as f:
        f.write('demo_end 1\n')
    studio = harness.Studio(build, demo=make_demo(scratch))
    try:
        studio.wait_connected()
        outside_before = tree(scratch)

        # Requests that are not HTTP, or not what the routes want: 400.
        for request in (b'GARBAGE\r\n\r\n',
                        b'GET\r\n\r\n', b'\x00\xff\xfe binary\r\n\r\n',
                        b'POST /api/section/apply HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: ' +
                        studio.cookie.encode() + b'\r\nContent-Type: application/json\r\n'
                        b'Content-Length: 3\r\n\r\n{x}'):
            reply = raw(studio, request)
            check(reply.startswith(b'HTTP/1.1 400'), 'malformed request: %r -> %r' % (request, reply[:60]))
        for path, body in (('/api/section/apply', b'not json'), ('/api/section/apply', b'[1,2]'),
                           ('/api/section/apply', b'{"uid": "1", "text": "x"}'),
                           ('/api/section/apply', b'{"uid": 99999999999, "text": "x"}'),
                           ('/api/command', b'{"op": "seek"}'), ('/api/command', b'{"op": "seek", "time": "1"}'),
                           ('/api/section/add', b'{"file": 3}')):
            status, reply = studio.call(path, raw=body)
            check(status == 400 and reply['ok'] is False, '%s %r -> %s %r' % (path, body, status, reply))
        status, reply = studio.call('/api/state?v=abc')
        check(status == 400, 'bad version number -> 400')
        status, reply = studio.call('/api/command', {'op': 'seek', 'time': 1e300})
        check(reply['ok'] is False, 'absurd time refused')

        # A huge body is refused before it is read whole.
        status, reply = studio.call('/api/section/add', raw=b'{"file": "00_small.spo", "text": "' +
                                    b'x' * (8 << 20) + b'"}')
        check(status == 413, 'huge body -> 413, got %s' % status)
        alive(studio)
        print('malformed requests and huge body: refused, studio and engine running')

        # Paths out of the demo folder, in every request that takes one.
        os.symlink(outside, os.path.join(studio.dir, 'data', 'out'))
        for path in ('../outside/secret.spo', '/etc/passwd', 'data/../../outside/secret.spo',
                     'data/out/secret.spo', 'data/%2e%2e/x'):
            status, reply = studio.call('/api/file?path=' + path)
            check(status == 400, 'path %s -> %s' % (path, status))
        status, reply = studio.call('/api/file?path=data/00_small.spo')
        check(status == 200 and reply == SCRIPT, 'a file inside is served')
        for name in ('../outside/secret.spo', '../../x.spo', '/tmp/x.spo', 'out/secret.spo', '.studio-x.spo'):
            status, reply = studio.call('/api/section/add', {'file': name, 'text': '[efxInverse]\nstart 0\nend 1\n'})
            check(reply['ok'] is False, 'add into %s refused' % name)
        os.unlink(os.path.join(studio.dir, 'data', 'out'))
        print('paths out of the demo folder: refused')

        # Texts the engine or the studio refuses keep the file and the old section.
        sky = studio.section('background', 'sky')
        inverse = studio.section('efxInverse')
        for text, message in (('[background]\nid sky\nstart 0\nend 20\nlayer 1\n', '1 string needed'),
                              ('[nothing]\nstart 0\nend 1\n', 'Unknown section type'),
                              ('start 0\nend 1\n', 'holds no section'),
                              ('[efxInverse]\nstart 0\nend 1\n[efxInverse]\nstart 0\nend 1\n', 'more than one'),
                              ('[background]\nid sky\nstart 0\nend 20\nstring C:/x.tga\n', "cannot contain ':'"),
                              ('[background]\nid sky\nstart 0\nend 20\nstring data/images/none.tga\n', 'none.tga')):
            status, reply = studio.call('/api/section/apply', {'uid': sky['uid'], 'text': text})
            check(reply['ok'] is False and message in reply['error'], 'refused %r: %r' % (text, reply))
            check(studio.read('data/00_small.spo') == SCRIPT, 'refused text not saved')
        check(studio.section('background', 'sky')['pending'], 'refused text kept as unsaved')
        studio.call('/api/section/revert', {'uid': sky['uid']})
        alive(studio)

        # A good edit changes that section's lines only, CRLF kept; an id-less
        # section gets an id on its first edit.
        status, reply = studio.call('/api/section/apply', {
            'uid': sky['uid'], 'text': sky['text'].replace('sky.tga', 'title.tga')})
        check(reply['ok'], 'edit applied: %r' % reply)
        expected = SCRIPT.replace(b'string data/images/sky.tga', b'string data/images/title.tga')
        check(studio.read('data/00_small.spo') == expected, 'only the edited line differs')
        status, reply = studio.call('/api/section/toggle', {'uid': inverse['uid']})
        check(reply['ok'], 'toggle: %r' % reply)
        expected = expected.replace(b'[efxInverse]\r\nstart 0', b'[efxInverse]\r\nid efxInverse_1\r\nenabled 0\r\nstart 0')
        check(studio.read('data/00_small.spo') == expected, 'id and enabled line added:\n%r' %
              studio.read('data/00_small.spo'))
        studio.call('/api/undo', {})
        studio.call('/api/undo', {})
        check(studio.read('data/00_small.spo') == SCRIPT, 'two undos give the file back byte for byte')
        # A drag: new start, end and layer lines, through setStartTime/setEndTime/setLayer.
        status, reply = studio.call('/api/section/move', {'uid': sky['uid'], 'start': 2.5, 'end': 18, 'layer': 3})
        check(reply['ok'], 'move: %r' % reply)
        moved = SCRIPT.replace(b'id sky\r\nstart 0\r\nend 20\r\nlayer 1', b'id sky\r\nstart 2.5\r\nend 18\r\nlayer 3')
        check(studio.read('data/00_small.spo') == moved, 'move rewrites the three lines')
        for bad in ({'uid': sky['uid'], 'start': 5, 'end': 4}, {'uid': sky['uid'], 'start': -1},
                    {'uid': sky['uid'], 'end': float('inf')}):
            status, reply = studio.call('/api/section/move', raw=__import__('json').dumps(bad).encode())
            check(status == 400 or reply['ok'] is False, 'bad move %r refused' % bad)
        studio.call('/api/undo', {})
        check(studio.read('data/00_small.spo') == SCRIPT, 'undo of the move')
        print('edits: only the section\'s lines change, undo restores every byte')

        # Live reload: a broken script shows its error and keeps the last good version.
        path = os.path.join(studio.dir, 'data', '00_small.spo')
        with open(path, 'wb') as f:
            f.write(SCRIPT.replace(b'layer 50\r\n', b'layer 50\r\nmOops 1\r\n'))
        studio.wait('refusal from a broken script', lambda: studio.section('efxInverse')['error'])
        alive(studio)
        with open(path, 'wb') as f:
            f.write(SCRIPT.replace(b'end 20\r\nlayer 50', b'end 15\r\nlayer 50'))
        studio.wait('fixed script loads', lambda: not studio.section('efxInverse')['error'] and
                    studio.section('efxInverse')['end'] == 15)
        # Only the section whose text changed went to the engine.
        reloads = [e['text'] for e in studio.call('/api/state?v=0')[1]['model']['events'] if e['kind'] == 'reload']
        check(reloads[-1] == 'data/00_small.spo: 1 section(s) updated', 'one section sent: %r' % reloads)
        # A new script appears, a deleted one takes its sections with it.
        with open(os.path.join(studio.dir, 'data', '10_more.spo'), 'wb') as f:
            f.write(b'[efxInverse]\nid more\nstart 0\nend 5\nlayer 60\n')
        studio.wait('new script', lambda: studio.section('efxInverse', 'more'))
        os.unlink(os.path.join(studio.dir, 'data', '10_more.spo'))
        studio.wait('deleted script', lambda: not any(s['id'] == 'more' for s in studio.sections()))
        # A changed file reloads the sections the engine says read it, and no
        # other: not a section naming a file of the same name elsewhere.
        def reload_events():
            return [e['text'] for e in studio.call('/api/state?v=0')[1]['model']['events'] if e['kind'] == 'reload']
        known = len(reload_events())
        os.makedirs(os.path.join(studio.dir, 'data', 'other'))
        for name, reread in (('data/other/sky.tga', False), ('data/images/title.tga', False),
                             ('data/images/loading_bg.tga', True)):
            shutil.copy(os.path.join(studio.dir, 'data', 'images', 'sky.tga'), os.path.join(studio.dir, name))
            if reread:
                studio.wait('reload of ' + name, lambda: any(e.startswith(name + ': 1 section(s) reloaded')
                                                             for e in reload_events()[known:]))
        time.sleep(0.5)
        later = reload_events()[known:]
        check(len(later) == 1, 'only the file a section reads reloads: %r' % later)

        # A file sections read, deleted while watched: a message, nothing else breaks.
        os.unlink(os.path.join(studio.dir, 'data', 'images', 'sky.tga'))
        studio.wait('deleted file noted', lambda: any('sky.tga was deleted' in e['text'] for e in
                                                       studio.call('/api/state?v=0')[1]['model']['events']))
        alive(studio)
        print('live reload: broken script, new and deleted script, deleted image handled')

        check(tree(scratch) == outside_before, 'nothing written outside the demo folder: %s' %
              (tree(scratch) ^ outside_before))
        check(sorted(os.listdir(studio.tmp)) == ['demo', 'studio.log'], 'nothing beside the demo folder')
        check(not any(n.startswith('.studio-save-') for n in os.listdir(os.path.join(studio.dir, 'data'))),
              'no temporary files left')
        studio.stop_and_check()
        print('studio_http: passed')
    finally:
        studio.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    main()
