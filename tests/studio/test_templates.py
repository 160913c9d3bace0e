"""Every section type's template from the studio's "New section" menu loads in
a fresh demo made by vorlant-new, added through the studio to a running engine;
and a fresh engine starts on the scripts with all 48 saved in them.

usage: test_templates.py BUILD_DIR   (run with Debian's /usr/bin/python3)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.ensure_display()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    build = sys.argv[1]
    started = time.time()
    root = tempfile.mkdtemp(prefix='vorlant-studio-templates-')
    demo = os.path.join(root, 'fresh')
    subprocess.run([os.path.join(build, 'vorlant-new'), demo], check=True, capture_output=True)
    # efxMotionBlurAccum needs an accumulation buffer (its template says so).
    config = os.path.join(demo, 'data', '00_demo.spo')
    with open(config) as f:
        text = f.read()
    with open(config, 'w') as f:
        f.write(text.replace('demo_end 20\n', 'demo_end 20\ngl_accum 1\n', 1))
    studio = harness.Studio(build, demo)
    try:
        studio.wait_connected()
        status, templates = studio.call('/api/templates')
        check(status == 200 and len(templates) == 48, 'the 48 types offered: %r' % (templates,))
        files = studio.call('/api/state?v=0')[1]['model']['files']
        refused = []
        for t in templates:
            status, reply = studio.call('/api/section/add', {'file': files[-1], 'text': t['text']})
            if not reply.get('ok'):
                refused.append('%s: %s' % (t['type'], reply.get('error')))
        check(not refused, '%d template(s) refused in a fresh demo:\n%s' % (len(refused), '\n'.join(refused)))
        print('templates: all 48 added to a running engine')
        # The saved scripts start a fresh engine.
        studio.stop_and_check()
        env = dict(os.environ, SDL_AUDIODRIVER='dummy')
        probe = os.path.join(root, 'probe')
        shutil.copytree(studio.dir, probe, ignore=shutil.ignore_patterns('.studio'))
        with open(os.path.join(probe, 'data', 'zz_end.spo'), 'w') as f:
            f.write('demo_end 0.5\n')
        run = subprocess.run([os.path.join(build, 'vorlant'), probe], capture_output=True, text=True,
                             timeout=120, env=env)
        check(run.returncode == 0, 'a fresh engine plays the saved scripts (status %d):\n%s%s'
              % (run.returncode, run.stdout[-2000:], run.stderr[-2000:]))
        print('studio_templates: passed in %.0f s' % (time.time() - started))
    finally:
        studio.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    main()
