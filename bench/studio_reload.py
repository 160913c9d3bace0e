#!/usr/bin/python3
"""Live-reload latency of vorlant-studio: from saving a file to the first
frame on screen that shows the change, median and worst over N saves of each
of three kinds: a shader source, an image, and a script.

    /usr/bin/python3 bench/studio_reload.py BUILD_DIR [SAVES]   (default 30 per kind)

Starts its own Xvfb with -fbdir, so the X screen is a memory-mapped XWD file
that can be read at any moment without asking the engine or the X server for
anything. Runs the studio on a copy of examples/demo and, paused, saves N
times (alternating between the original and a changed version): plasma.frag
at 28 s in the plasma scene (colours inverted), sky.tga at 6 s (its pixels
inverted), and 10_intro.spo at 6 s (the sky's section disabled and enabled
again, a script edit as a text editor saves it). From each save it reads the engine's window in
that file about every millisecond until the picture differs from the one
before the save: that instant is the latency. The studio's trace
(VORLANT_STUDIO_TRACE) splits it into the watcher's wait, the engine's
section update (request to reply) and the rest (the frame that draws it).
The frame time of the paused engine is printed beside it (1 / fps), as is
the load average, since the figures are wall times.
"""
import mmap
import operator
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tests', 'studio'))
import harness  # noqa: E402

ORIGINAL = 'gl_FragColor = vec4(c * tint * (0.55 + 0.35 * beat), 1.0);'
INVERTED = 'gl_FragColor = vec4((vec3(1.0) - c) * tint * (0.55 + 0.35 * beat), 1.0);'
WINDOW = (640, 400)     # the example's window, at 0,0 (no window manager)
SAMPLE_ROWS = 40        # rows of the window compared on every look
SAMPLE_STEP = 16        # and every 16th pixel of them
CHANGED = 12            # mean difference of a changed picture (the paused scene itself moves by about 1)
POLL_S = 0.001
TIMEOUT_S = 10


def start_xvfb(fbdir):
    """Xvfb on a free display, its screen kept in fbdir/Xvfb_screen0."""
    r, w = os.pipe()
    proc = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', '1024x768x24', '-noreset',
                             '-nolisten', 'tcp', '-fbdir', fbdir],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b''
    with os.fdopen(r, 'rb') as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        sys.exit('Xvfb did not start')
    return proc, ':' + number.decode()


class Screen:
    """The engine's window in Xvfb's XWD screen file."""

    def __init__(self, path):
        self.file = open(path, 'rb')
        self.map = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)
        head = struct.unpack('>25I', self.map[:100])
        header_size, bits_per_pixel, bytes_per_line, ncolors = head[0], head[11], head[12], head[19]
        self.base = header_size + 12 * ncolors
        self.pitch = bytes_per_line
        self.row_bytes = WINDOW[0] * bits_per_pixel // 8
        self.rows = [WINDOW[1] * (i + 1) // (SAMPLE_ROWS + 1) for i in range(SAMPLE_ROWS)]

    def sample(self):
        """Every channel of every SAMPLE_STEP-th pixel of the sampled rows."""
        out = bytearray()
        for y in self.rows:
            row = self.map[self.base + y * self.pitch: self.base + y * self.pitch + self.row_bytes]
            for c in range(3):
                out += row[c::4 * SAMPLE_STEP]
        return bytes(out)

    @staticmethod
    def difference(a, b):
        """Mean absolute difference of two samples (0 to 255)."""
        return sum(map(abs, map(operator.sub, a, b))) / max(1, len(a))


def traces(studio, since):
    """The studio's trace lines written since byte `since`: [(seconds, what, detail)]."""
    studio.log.flush()
    studio.log.seek(since)
    out = []
    for line in studio.log.read().splitlines():
        m = re.match(r'studio-trace (\d+) (\S+) ?(.*)', line)
        if m:
            out.append((int(m.group(1)) / 1e6, m.group(2), m.group(3)))
    studio.log.seek(0, 2)
    return out


def inverted_tga(data):
    """A true-colour TGA (plain or run-length coded) with its colours inverted (alpha kept)."""
    if data[2] not in (2, 10) or data[16] not in (24, 32):
        sys.exit('sky.tga is not a true-colour TGA')
    base, px = 18 + data[0], data[16] // 8
    w, h = data[12] | data[13] << 8, data[14] | data[15] << 8
    out = bytearray(data)

    def invert(i):
        for k in range(3):
            out[i + k] = 255 - out[i + k]
    if data[2] == 2:
        for i in range(base, base + w * h * px, px):
            invert(i)
        return bytes(out)
    i, left = base, w * h
    while left > 0 and i < len(out):
        packet = out[i]
        count = (packet & 0x7f) + 1
        i += 1
        if packet & 0x80:
            invert(i)
            i += px
        else:
            for _ in range(count):
                invert(i)
                i += px
        left -= count
    return bytes(out)


def measure(studio, screen, kind, path, variants, saves):
    """Saves `path` N times alternating between the variants; prints the
    parts of the latency and returns the summary line."""
    latencies, waits, updates, rests, loads = [], [], [], [], []
    for i in range(saves):
        time.sleep(0.2)
        before = screen.sample()
        studio.log.seek(0, 2)
        mark = studio.log.tell()
        saved = time.monotonic()
        with open(path, 'wb') as f:
            f.write(variants[i % 2])
        while True:
            now = screen.sample()
            if Screen.difference(now, before) >= CHANGED:
                shown = time.monotonic()
                break
            if time.monotonic() - saved > TIMEOUT_S:
                sys.exit('%s save %d: no change on screen after %d s\n%s'
                         % (kind, i, TIMEOUT_S, studio.stderr()[-2000:]))
            time.sleep(POLL_S)
        latencies.append(shown - saved)
        time.sleep(0.15)
        marks = {}
        for t, what, _ in traces(studio, mark):
            marks.setdefault(what, t)
        if {'batch', 'send', 'reply'} <= marks.keys():
            waits.append(marks['batch'] - saved)
            updates.append(marks['reply'] - marks['send'])
            rests.append(shown - marks['reply'])
        loads.append(os.getloadavg()[0])
    fps = studio.state()['engine']['fps']
    ms = sorted(1000 * x for x in latencies)
    med = statistics.median
    print('studio live reload, %s save -> first changed frame on the X screen, %d saves' % (kind, saves))
    if waits:
        print('  save -> watcher hands the batch over  median %5.1f ms  worst %5.1f ms'
              % (1000 * med(waits), 1000 * max(waits)))
        print('  engine section update (request, load, reply)  median %5.1f ms  worst %5.1f ms'
              % (1000 * med(updates), 1000 * max(updates)))
        print('  reply -> frame on screen  median %5.1f ms  worst %5.1f ms' % (1000 * med(rests), 1000 * max(rests)))
    frame_ms = 1000 / fps if fps else 0
    print('  engine frame time while paused %.1f ms (%.1f fps); load average during the run %.2f .. %.2f'
          % (frame_ms, fps, min(loads), max(loads)))
    return ('SUMMARY studio_reload %s: median %.1f ms, worst %.1f ms, best %.1f ms over %d saves; '
            'frame time %.1f ms; load average %.2f' % (kind, med(ms), ms[-1], ms[0], saves, frame_ms, med(loads)))


def main():
    if len(sys.argv) > 3 or (len(sys.argv) > 1 and sys.argv[1] in ('-h', '--help')):
        print(__doc__)
        return
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    saves = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    fbdir = tempfile.mkdtemp(prefix='vorlant-reload-bench-')
    xvfb, display = start_xvfb(fbdir)
    os.environ['DISPLAY'] = display
    os.environ['VORLANT_STUDIO_TRACE'] = '1'
    studio = None
    try:
        studio = harness.Studio(build)
        studio.wait_connected()
        studio.call('/api/command', {'op': 'pause'})
        studio.call('/api/command', {'op': 'seek', 'time': 28})
        time.sleep(1.0)
        screen = Screen(os.path.join(fbdir, 'Xvfb_screen0'))
        shader = os.path.join(studio.dir, 'data', 'shaders', 'plasma.frag')
        source = open(shader).read()
        if ORIGINAL not in source:
            sys.exit('plasma.frag is not the one this benchmark knows')
        image = os.path.join(studio.dir, 'data', 'images', 'sky.tga')
        sky = open(image, 'rb').read()
        script = os.path.join(studio.dir, 'data', '10_intro.spo')
        intro = open(script, 'rb').read()
        if b'[background]\nid sky\n' not in intro:
            sys.exit('10_intro.spo is not the one this benchmark knows')
        kinds = (('shader', 28, shader, [source.replace(ORIGINAL, INVERTED).encode(), source.encode()]),
                 ('image', 6, image, [inverted_tga(sky), sky]),
                 ('script', 6, script, [intro.replace(b'[background]\nid sky\n', b'[background]\nid sky\nenabled 0\n'),
                                        intro]))
        summaries = []
        for kind, at, path, variants in kinds:
            studio.call('/api/command', {'op': 'seek', 'time': at})
            time.sleep(1.0)
            summaries.append(measure(studio, screen, kind, path, variants, saves))
        for line in summaries:
            print(line)
    finally:
        if studio:
            studio.close()
        xvfb.terminate()
        xvfb.wait()
        for n in os.listdir(fbdir):
            os.unlink(os.path.join(fbdir, n))
        os.rmdir(fbdir)


if __name__ == '__main__':
    main()
