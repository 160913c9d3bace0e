"""The studio's timeline and menus in real Chromium on a small demo: comments
with any character, adds on a free layer at the current play time, overlapping
bars in lanes, the timeline ending at demo_end with the rest folded, the view
following the playhead, a configuration change offering a restart, files new
in data/ readable at once, engine messages in the user's line numbers.

usage: test_page.py BUILD_DIR   (run with Debian's /usr/bin/python3)
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.ensure_display()

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

from test_browser import bar, check, click_ruler, set_editor  # noqa: E402
from test_work_kept import SCRIPT, NAME, again, make_demo  # noqa: E402


def click_bar(driver, uid):
    """Clicks a section's bar, finding it again when the page redrew it meanwhile."""
    again(lambda: bar(driver, uid).click(), tries=6)


def engine_pids(studio):
    """The engines this studio started, from any of its threads."""
    pids = set()
    task = '/proc/%d/task' % studio.proc.pid
    for t in os.listdir(task):
        try:
            with open(os.path.join(task, t, 'children')) as f:
                for pid in f.read().split():
                    with open('/proc/%s/cmdline' % pid, 'rb') as c:
                        if os.path.basename(c.read().split(b'\0')[0]) == b'vorlant':
                            pids.add(int(pid))
        except OSError:
            pass
    return pids


def rect(driver, el):
    return driver.execute_script('return arguments[0].getBoundingClientRect().toJSON()', el)


def main():
    build = sys.argv[1]
    root = tempfile.mkdtemp(prefix='vorlant-studio-page-')
    with harness.browser_session(build, make_demo(root), 'studio_page', scratch=root) as (studio, driver):
        harness.pause(studio, driver, SCRIPT.count(b'\n['))

        # The timeline ends at demo_end (20 s), marked; the loading section (1000 s) is folded after it.
        mark = driver.find_element(By.ID, 'end-mark')
        ruler = rect(driver, driver.find_element(By.ID, 'ruler'))
        px = float(driver.execute_script('return view.pxPerSecond'))
        check(mark.is_displayed() and abs(rect(driver, mark)['left'] - (ruler['left'] + 20 * px)) < 3,
              'end mark at 20 s')
        loading = [s for s in studio.sections() if s['type'] == 'loading'][0]
        lb = bar(driver, loading['uid'])
        check('folded' in lb.get_attribute('class'), 'loading bar folded')
        width = float(driver.execute_script("return document.getElementById('timeline').getBoundingClientRect().width"))
        check(width < 70 + 20 * px + 400, 'timeline is %.0f px, not 1000 s long' % width)
        print('timeline: ends at demo_end, marked, loading section folded after it')

        # A ':' in a comment is fine; the comment is saved, the engine takes the section.
        glow = [s for s in studio.sections() if s['type'] == 'efxGlow'][0]
        click_bar(driver, glow['uid'])
        text = driver.find_element(By.ID, 'editor').get_attribute('value')
        set_editor(driver, text.replace('fAmount 2', '; note: 2 was too much :: really\nfAmount 1.5'))
        driver.find_element(By.ID, 'apply').click()
        studio.wait('comment saved', lambda: b'; note: 2 was too much :: really\nfAmount 1.5' in studio.read(NAME))
        print('comment with ":" saved and loaded')

        # Add at the play time: the time when Add is pressed, not when the type was picked; a free layer.
        click_ruler(driver, 3)
        studio.wait('seek 3', lambda: abs(studio.state()['engine']['time'] - 3) < 0.2)
        Select(driver.find_element(By.ID, 'new-type')).select_by_visible_text('efxInverse')
        click_ruler(driver, 7)
        studio.wait('seek 7', lambda: abs(studio.state()['engine']['time'] - 7) < 0.2)
        studio.wait('page time', lambda: abs(float(driver.find_element(By.ID, 'time').text) - 7) < 0.2)
        driver.find_element(By.ID, 'add').click()
        studio.wait('added', lambda: len([s for s in studio.sections() if s['type'] == 'efxInverse']) == 2)
        first = [s for s in studio.sections() if s['type'] == 'efxInverse' and s['id'] != 'flash'][0]
        check(abs(first['start'] - 7) < 0.11, 'added at the play time 7: %r' % first['start'])
        studio.wait('shown', lambda: bar(driver, first['uid']))
        driver.find_element(By.ID, 'add').click()
        studio.wait('added again', lambda: len([s for s in studio.sections() if s['type'] == 'efxInverse']) == 3)
        layers = sorted(s['layer'] for s in studio.sections() if s['type'] == 'efxInverse' and s['id'] != 'flash')
        check(layers[0] != layers[1], 'two adds at one time go to two layers: %r' % layers)
        print('add: at the play time, on a free layer (%s)' % layers)

        # Overlapping bars on one layer stack in lanes and each can be clicked.
        other = [s for s in studio.sections() if s['type'] == 'efxInverse' and s['layer'] == layers[1]][0]
        studio.call('/api/section/move', {'uid': other['uid'], 'layer': layers[0], 'base': other['version']})
        studio.wait('same layer', lambda: len({s['layer'] for s in studio.sections()
                                               if s['type'] == 'efxInverse' and s['id'] != 'flash'}) == 1)
        pair = [s for s in studio.sections() if s['type'] == 'efxInverse' and s['id'] != 'flash']
        studio.wait('redrawn', lambda: rect(driver, bar(driver, pair[0]['uid']))['top'] !=
                    rect(driver, bar(driver, pair[1]['uid']))['top'])
        for s in pair:
            click_bar(driver, s['uid'])
            studio.wait('selected', lambda: driver.find_element(By.ID, 'sel-title').text.endswith(s['id']))
        print('overlapping bars: two lanes, each clickable')

        # Files new in data/ are readable by the running engine at once.
        os.makedirs(os.path.join(studio.dir, 'data', 'fresh'))
        shutil.copy(os.path.join(studio.dir, 'data', 'images', 'sky.tga'),
                    os.path.join(studio.dir, 'data', 'fresh', 'new.tga'))
        time.sleep(0.5)
        sky = [s for s in studio.sections() if s['type'] == 'background'][0]
        r = studio.call('/api/section/apply', {'uid': sky['uid'], 'base': sky['version'],
                                               'text': sky['text'].replace('images/sky.tga', 'fresh/new.tga')})[1]
        check(r['ok'], 'a file added to data/ is read by the running engine: %r' % r)
        print('new file in a new folder: read at once')

        # The view follows the playhead.
        driver.find_element(By.ID, 'zoom').send_keys('\ue014' * 60)  # arrow right: zoom in
        driver.execute_script("document.getElementById('timeline-pane').scrollLeft = 0")
        click_ruler_time = 0.5
        studio.call('/api/command', {'op': 'seek', 'time': click_ruler_time})
        driver.find_element(By.ID, 'play').click()
        studio.wait('view follows', lambda: driver.execute_script(
            "return document.getElementById('timeline-pane').scrollLeft") > 0, timeout=30)
        driver.find_element(By.ID, 'pause').click()
        print('playing: the view follows the playhead')

        # A configuration change says a restart is needed and offers it; Restart engine restarts.
        data = studio.read(NAME)
        with open(os.path.join(studio.dir, NAME), 'wb') as f:
            f.write(data.replace(b'demo_end 20', b'demo_end 25'))
        studio.wait('restart offered', lambda: driver.find_element(By.ID, 'restart-needed').is_displayed())
        check('demo_end 25' in driver.find_element(By.ID, 'restart-text').text, 'says what changed')
        old = engine_pids(studio)
        driver.find_element(By.ID, 'restart-now').click()
        studio.wait('new engine', lambda: engine_pids(studio) and not engine_pids(studio) & old)
        studio.wait_connected()
        studio.wait('banner gone', lambda: not driver.find_element(By.ID, 'restart-needed').is_displayed())
        print('configuration change: restart offered and done')

        # Engine messages name the user's lines, not those of the engine's copy.
        data = studio.read(NAME)
        bad = data.replace(b'[efxInverse]\nid flash', b'[efxInverse]\nid flash\nmOops 1')
        with open(os.path.join(studio.dir, NAME), 'wb') as f:
            f.write(bad)
        user_line = bad.decode().split('\n').index('mOops 1') + 1
        # The restart must start from the changed file: wait until the studio has read it.
        studio.wait('change read', lambda: 'mOops' in studio.section('efxInverse', 'flash')['text'])
        driver.find_element(By.ID, 'engine-restart').click()
        log = studio.wait('start-up refusal shown', lambda: (
            driver.find_element(By.ID, 'engine-log').is_displayed() and
            'line' in driver.find_element(By.ID, 'engine-log').text and
            driver.find_element(By.ID, 'engine-log').text), timeout=60)
        check("line %d)" % user_line in log, 'the user\'s line %d named:\n%s' % (user_line, log))
        print('engine message: the user\'s line %d' % user_line)


if __name__ == '__main__':
    main()
