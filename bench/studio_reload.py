#!/usr/bin/python3
"""Live-reload latency of vorlant-studio: from saving a shader file to the
first frame that shows the change, median and worst over N saves.

    /usr/bin/python3 bench/studio_reload.py BUILD_DIR [SAVES]   (default 50)

Runs the studio on a copy of examples/demo under Xvfb (started when there is
no display), pauses at 28 s in the plasma scene and saves plasma.frag N times,
alternating between the original and a colour-inverted version. After each
save it asks the engine for frames (command::screenshot through the studio)
until one differs from the frame before the save; the time to that frame's
reply is the latency. A frame request costs one draw and one read-back, so
the figure is an upper bound by about that much. The frame time of the
paused engine is printed beside it (1 / fps).
"""
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'tests', 'studio'))
import harness  # noqa: E402

harness.ensure_display()

ORIGINAL = 'gl_FragColor = vec4(c * tint * (0.55 + 0.35 * beat), 1.0);'
INVERTED = 'gl_FragColor = vec4((vec3(1.0) - c) * tint * (0.55 + 0.35 * beat), 1.0);'


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    saves = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    studio = harness.Studio(build)
    try:
        studio.wait_connected()
        studio.call('/api/command', {'op': 'pause'})
        studio.call('/api/command', {'op': 'seek', 'time': 28})
        time.sleep(1.0)
        path = os.path.join(studio.dir, 'data', 'shaders', 'plasma.frag')
        source = open(path).read()
        if ORIGINAL not in source:
            sys.exit('plasma.frag is not the one this benchmark knows')
        variants = [source.replace(ORIGINAL, INVERTED), source]
        latencies, grabs, updates = [], [], []
        for i in range(saves):
            before = harness.frame(studio)
            text = variants[i % 2]
            saved = time.monotonic()
            with open(path, 'w') as f:
                f.write(text)
            while True:
                t0 = time.monotonic()
                now = harness.frame(studio)
                grabs.append(time.monotonic() - t0)
                if harness.mean_difference(now, before) > 20:
                    latencies.append(time.monotonic() - saved)
                    break
            # The studio's own part: the engine's update of the sections that read the file.
            for e in reversed(studio.call('/api/state?v=0')[1]['model']['events']):
                m = re.search(r'plasma.frag: .* reloaded in (\d+) ms', e['text'])
                if m:
                    updates.append(int(m.group(1)))
                    break
                if time.monotonic() - saved > 10:
                    sys.exit('save %d: no change on screen after 10 s' % i)
        fps = studio.state()['engine']['fps']
        ms = sorted(1000 * x for x in latencies)
        print('studio live reload, shader save -> changed frame, %d saves' % saves)
        print('  median %.1f ms   worst %.1f ms   best %.1f ms' % (statistics.median(ms), ms[-1], ms[0]))
        if updates:
            print('  of which the engine\'s section update (shader compile and link) median %.0f ms, worst %d ms'
                  % (statistics.median(updates), max(updates)))
            print('  (saves are coalesced for 30 ms of quiet before the update is sent)')
        print('  one frame request (draw + read-back + TGA) median %.1f ms' % (1000 * statistics.median(grabs)))
        print('  engine frame time while paused %.1f ms (%.1f fps)' % (1000 / fps if fps else 0, fps))
    finally:
        studio.close()


if __name__ == '__main__':
    main()
