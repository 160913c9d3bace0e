"""The timeline in beats, in real Chromium on a small demo at 100 bpm with a
music file that is silent from 4 s to 6 s: drags snap to beats (G turns it
off), the time as bar.beat, the waveform drawn from the music, a loop region
that the engine's play range follows, bookmarks kept out of the scripts,
several sections moved together, copied and pasted at the play time (the
file diffs hold exactly those lines).

usage: test_timeline.py BUILD_DIR   (run with Debian's /usr/bin/python3)
"""
import difflib
import json
import os
import random
import struct
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.ensure_display()

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.common.exceptions import StaleElementReferenceException  # noqa: E402

from test_browser import PX_PER_SECOND, bar, check, click_ruler  # noqa: E402
from test_work_kept import NAME, SCRIPT, drag, make_demo  # noqa: E402

BEAT = 0.6  # 100 bpm
RATE = 11025


def write_music(path):
    """10 s of noise with silence from 4 s to 6 s."""
    rnd = random.Random(7)
    frames = bytearray()
    for i in range(10 * RATE):
        t = i / RATE
        v = 0 if 4 <= t < 6 else rnd.randint(-20000, 20000)
        frames += struct.pack('<h', v)
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def changed_lines(before, after):
    """(removed, added) lines of a diff."""
    removed, added = [], []
    for line in difflib.ndiff(before.decode().split('\n'), after.decode().split('\n')):
        if line.startswith('- '):
            removed.append(line[2:])
        elif line.startswith('+ '):
            added.append(line[2:])
    return removed, added


def click_bar(driver, uid, shift=False):
    """A real click on a bar (again if the page redrew it under the click)."""
    for _ in range(20):
        try:
            chain = ActionChains(driver)
            if shift:
                chain.key_down(Keys.SHIFT)
            chain.click(bar(driver, uid))
            if shift:
                chain.key_up(Keys.SHIFT)
            chain.perform()
            return
        except StaleElementReferenceException:
            time.sleep(0.1)
    raise AssertionError('bar %d kept being redrawn' % uid)


def keys(driver, key, ctrl=False):
    driver.execute_script('document.activeElement.blur()')
    chain = ActionChains(driver)
    if ctrl:
        chain.key_down(Keys.CONTROL)
    chain.send_keys(key)
    if ctrl:
        chain.key_up(Keys.CONTROL)
    chain.perform()


def main():
    build = sys.argv[1]
    root = tempfile.mkdtemp(prefix='vorlant-studio-timeline-')
    demo = make_demo(root)
    os.makedirs(os.path.join(demo, 'data', 'music'))
    write_music(os.path.join(demo, 'data', 'music', 'music.wav'))
    script = SCRIPT.replace(b'demo_end 20\n', b'demo_end 20\nbpm 100\n').replace(
        b'; the sky\n', b'[sound]\nstart 0\nend 20\nlayer 0\nstring data/music/music.wav\n\n; the sky\n')
    with open(os.path.join(demo, NAME), 'wb') as f:
        f.write(script)
    with harness.browser_session(build, demo, 'studio_timeline', scratch=root) as (studio, driver):
        harness.pause(studio, driver, script.count(b'\n['))

        def sec(type_, **kw):
            for s in studio.sections():
                if s['type'] == type_ and all(s[k] == v for k, v in kw.items()):
                    return s
            raise KeyError(type_)

        # The waveform: loud where the music plays, flat where it is silent.
        studio.wait('waveform drawn', lambda: driver.execute_script("return view.wave && view.wave.peaks.length") > 900)
        heights = driver.execute_script("""
            const c = document.getElementById('wave'), ctx = c.getContext('2d');
            const d = ctx.getImageData(0, 0, c.width, c.height).data, out = [];
            for (let x = 0; x < c.width; x++) {
              let h = 0;
              for (let y = 0; y < c.height; y++) if (d[(y * c.width + x) * 4 + 3] > 0) h++;
              out.push(h);
            }
            return out;""")
        loud = [heights[x] for x in range(int(1 * PX_PER_SECOND), int(3.5 * PX_PER_SECOND))]
        quiet = [heights[x] for x in range(int(4.2 * PX_PER_SECOND), int(5.8 * PX_PER_SECOND))]
        check(min(loud) > 10 and max(quiet) == 0, 'waveform: loud part %r, silent part %r' % (loud[:8], quiet[:8]))
        print('waveform: loud %d..%d px, silent part flat' % (min(loud), max(loud)))

        # bar.beat: 1.8 s at 100 bpm is beat 3 of bar 1 -> "1.4".
        click_ruler(driver, 1.85)
        studio.wait('seek', lambda: abs(studio.state()['engine']['time'] - 1.85) < 0.1)
        studio.wait('bar.beat', lambda: driver.find_element(By.ID, 'barbeat').text == '1.4')

        # A drag snaps to a beat; with G, to a tenth of a second.
        glow = sec('efxGlow')
        drag(driver, glow['uid'], int(1.3 * PX_PER_SECOND))
        studio.wait('snapped to a beat', lambda: sec('efxGlow')['start'] != 0)
        check(abs(sec('efxGlow')['start'] - 1.2) < 1e-6, 'start on beat 2 (1.2 s): %r' % sec('efxGlow')['start'])
        check(b'start 1.2\nend 21.2\n' in studio.read(NAME), 'snapped lines in the file')
        keys(driver, 'g')
        studio.wait('snap off', lambda: driver.find_element(By.ID, 'snap').text == 'snap: 0.1 s')
        drag(driver, glow['uid'], int(1.3 * PX_PER_SECOND))
        studio.wait('moved off the grid', lambda: abs(sec('efxGlow')['start'] - 2.5) < 1e-6)
        keys(driver, 'g')
        print('beat grid: drag snapped to 1.2 s (beat 2 at 100 bpm); G gives 0.1 s steps')

        # Loop region: shift-drag on the ruler from 2.4 s to 4.8 s; playing stays inside it.
        driver.execute_script("document.getElementById('timeline-pane').scrollLeft = 0")
        r = driver.execute_script("return document.getElementById('ruler').getBoundingClientRect().toJSON()")
        y = int(r['top'] + 10)
        driver.execute_script("""
            const r = document.getElementById('ruler');
            const fire = (type, x, target) => target.dispatchEvent(new MouseEvent(type, {bubbles: true,
                clientX: x, clientY: arguments[1], shiftKey: true, button: 0}));
            fire('mousedown', arguments[0] + 2.4 * arguments[2], r);
            fire('mousemove', arguments[0] + 3.6 * arguments[2], document);
            fire('mouseup', arguments[0] + 4.8 * arguments[2], document);""", r['left'], y, PX_PER_SECOND)
        studio.wait('loop shown', lambda: driver.find_element(By.ID, 'loop').is_displayed())
        time.sleep(0.5)
        driver.find_element(By.ID, 'play').click()
        seen = []
        end = time.time() + 5
        while time.time() < end:
            seen.append(studio.state()['engine']['time'])
            time.sleep(0.05)
        driver.find_element(By.ID, 'pause').click()
        check(min(seen) >= 2.4 - 0.15 and max(seen) <= 4.8 + 0.15, 'play range follows the loop: %.2f .. %.2f'
              % (min(seen), max(seen)))
        check(any(b < a - 1 for a, b in zip(seen, seen[1:])), 'the engine wrapped round inside the loop')
        driver.find_element(By.ID, 'loop-clear').click()
        studio.wait('loop cleared', lambda: not driver.find_element(By.ID, 'loop').is_displayed())
        print('loop region: engine time stayed in %.2f .. %.2f and wrapped' % (min(seen), max(seen)))

        # Bookmarks: B at the play time, kept in .studio, not in the scripts, back after a reload.
        scripts_before = studio.read(NAME)
        click_ruler(driver, 3)
        studio.wait('seek 3', lambda: abs(studio.state()['engine']['time'] - 3) < 0.1)
        studio.wait('page time 3', lambda: abs(float(driver.find_element(By.ID, 'time').text) - 3) < 0.1)
        keys(driver, 'b')
        path = os.path.join(studio.dir, '.studio', 'bookmarks.json')
        studio.wait('bookmark saved', lambda: os.path.exists(path) and json.load(open(path)))
        check(abs(json.load(open(path))[0]['time'] - 3) < 0.1, 'bookmark at 3 s')
        check(studio.read(NAME) == scripts_before, 'the scripts do not hold bookmarks')
        driver.refresh()
        studio.wait('bookmark shown after a reload', lambda: driver.find_elements(By.CSS_SELECTOR, '#ruler .bookmark'))
        print('bookmarks: saved in .studio/bookmarks.json, shown again after a reload')

        # Multi-select: shift-click two bars, drag one: both move; the diff holds exactly their start/end lines.
        studio.wait('bars again', lambda: len(driver.find_elements(By.CSS_SELECTOR, '.bar')) == script.count(b'\n['))
        driver.find_element(By.ID, 'pause').click()
        flash, sky = sec('efxInverse', id='flash'), sec('background')
        before = studio.read(NAME)
        click_bar(driver, sky['uid'])
        click_bar(driver, flash['uid'], shift=True)
        studio.wait('two chosen', lambda: len(driver.find_elements(By.CSS_SELECTOR, '.bar.chosen')) == 2)
        drag(driver, flash['uid'], int(2 * BEAT * PX_PER_SECOND) + 1)
        # (the dragged bar's start snaps to beat 10, 6 s; the other keeps its distance)
        studio.wait('both moved', lambda: sec('background')['start'] == 1 and sec('efxInverse', id='flash')['start'] == 6)
        removed, added = changed_lines(before, studio.read(NAME))
        check(sorted(removed) == sorted(['start 0', 'end 20', 'start 5', 'end 6']) and
              sorted(added) == sorted(['start 1', 'end 21', 'start 6', 'end 7']),
              'moved together, only their lines: -%r +%r' % (removed, added))
        print('multi-select move: the diff holds exactly the 4 moved lines')

        # Copy the two faders, paste at the play time: the diff adds exactly the two sections.
        faders = [s for s in studio.sections() if s['type'] == 'efxFader']
        before = studio.read(NAME)
        time.sleep(0.5)
        click_bar(driver, faders[0]['uid'])
        click_bar(driver, faders[1]['uid'], shift=True)
        studio.wait('two chosen', lambda: len(driver.find_elements(By.CSS_SELECTOR, '.bar.chosen')) == 2)
        keys(driver, 'c', ctrl=True)
        click_ruler(driver, 9)
        studio.wait('seek 9', lambda: abs(studio.state()['engine']['time'] - 9) < 0.1)
        studio.wait('page time 9', lambda: abs(float(driver.find_element(By.ID, 'time').text) - 9) < 0.1)
        keys(driver, 'v', ctrl=True)
        studio.wait('pasted', lambda: len([s for s in studio.sections() if s['type'] == 'efxFader']) == 4)
        removed, added = changed_lines(before, studio.read(NAME))
        pasted = [s for s in studio.sections() if s['type'] == 'efxFader' and s['uid'] not in
                  (faders[0]['uid'], faders[1]['uid'])]
        expected = []
        for s in pasted:
            expected += s['text'].rstrip('\n').split('\n')
        check(not removed and sorted(x for x in added if x) == sorted(expected),
              'paste adds exactly the copies: -%r +%r' % (removed, added))
        starts = sorted(s['start'] for s in pasted)
        check(abs(starts[0] - 9) < 1e-6 and abs(starts[1] - 27) < 1e-6, 'pasted at 9 s, 18 s apart: %r' % starts)
        print('copy and paste at the play time: the diff adds exactly the two copies')


if __name__ == '__main__':
    main()
