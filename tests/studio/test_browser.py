"""The studio's page in a real browser, driving a real engine on a copy of the
example demo: what a demo maker does in one session, checked against the
engine's picture and the script files.

usage: test_browser.py BUILD_DIR   (run with Debian's /usr/bin/python3)
Set STUDIO_PAGE_SCREENSHOT=FILE to keep a picture of the page.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.ensure_display()

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.action_builder import ActionBuilder  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

PX_PER_SECOND = 24  # the page's default zoom


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def bar(driver, uid):
    return driver.find_element(By.CSS_SELECTOR, '.bar[data-uid="%d"]' % uid)


def click_ruler(driver, t):
    """A real click on the ruler at time t (the timeline scrolled to its start)."""
    driver.execute_script("document.getElementById('timeline-pane').scrollLeft = 0")
    rect = driver.execute_script("return document.getElementById('ruler').getBoundingClientRect().toJSON()")
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(int(rect['left'] + t * PX_PER_SECOND), int(rect['top'] + 10))
    actions.pointer_action.click()
    actions.perform()


def set_editor(driver, text):
    editor = driver.find_element(By.ID, 'editor')
    editor.send_keys(Keys.CONTROL, 'a')
    editor.send_keys(Keys.DELETE)
    editor.send_keys(text)


def main():
    build = sys.argv[1]
    with harness.browser_session(build, name='studio_browser') as (studio, driver):
        harness.pause(studio, driver)

        # The timeline shows every section of the scripts, labelled with its type.
        scripts = sorted(n for n in os.listdir(os.path.join(studio.dir, 'data')) if '.spo' in n)
        headers = []
        for n in scripts:
            for line in studio.read('data/' + n).decode().splitlines():
                if line.startswith('['):
                    headers.append(line[1:line.index(']')])
        studio.wait('every bar', lambda: len(driver.find_elements(By.CSS_SELECTOR, '.bar')) == len(headers))
        labels = sorted(b.text.split(' · ')[0].split('\n')[0] for b in driver.find_elements(By.CSS_SELECTOR, '.bar'))
        check(labels == sorted(headers), 'bars %s, scripts %s' % (labels, sorted(headers)))
        print('timeline: %d bars for %d sections' % (len(labels), len(headers)))

        # Keys: Space plays and pauses again.
        driver.execute_script('document.activeElement.blur()')
        ActionChains(driver).send_keys(Keys.SPACE).perform()
        studio.wait('Space plays', lambda: studio.state()['engine']['state'] == 2)
        studio.wait('page shows playing', lambda: driver.find_element(By.ID, 'playstate').text == 'playing')
        ActionChains(driver).send_keys(Keys.SPACE).perform()
        studio.wait('Space pauses', lambda: studio.state()['engine']['state'] == 4)

        # Clicking the ruler seeks: the engine's time follows, and the page shows it.
        click_ruler(driver, 11.5)
        studio.wait('seek', lambda: abs(studio.state()['engine']['time'] - 11.5) < 0.2)
        studio.wait('time shown', lambda: abs(float(driver.find_element(By.ID, 'time').text) - 11.5) < 0.2)
        time.sleep(0.3)
        before = harness.frame(studio)

        # A param edit changes the picture, and only that section's lines in its file.
        # "fade out" (both faders' ids are "fade": the studio tells them apart)
        fade = [s for s in studio.sections() if s['type'] == 'efxFader' and s['start'] == 11][0]
        file_before = studio.read('data/10_intro.spo')
        harness.again(lambda: bar(driver, fade['uid']).click())
        new_text = fade['text'].replace('fFrom 0 0 0 0', 'fFrom 1 1 1 1').replace('fTo 0 0 0 1', 'fTo 1 1 1 1')
        check(new_text != fade['text'], 'fader text as expected')
        set_editor(driver, new_text)
        check(driver.find_element(By.ID, 'unsaved').is_displayed(), 'typing shows the unsaved marker')
        driver.find_element(By.ID, 'apply').click()
        studio.wait('saved', lambda: studio.read('data/10_intro.spo') != file_before)
        studio.wait('white frame', lambda: harness.mean_level(harness.frame(studio)) > 250)
        after = harness.frame(studio)
        print('param edit: frame level %.0f -> %.0f' % (harness.mean_level(before), harness.mean_level(after)))
        file_after = studio.read('data/10_intro.spo')
        expected = file_before.replace(fade['text'].encode(), new_text.encode())
        check(file_after == expected, 'only the section\'s lines changed:\n' + file_after.decode())
        check(not driver.find_element(By.ID, 'unsaved').is_displayed(), 'applied text is saved')

        # A text the engine refuses: its message beside the section, the old one keeps playing.
        bad = new_text.replace('fTo 1 1 1 1', 'fTo 1 1 1')
        set_editor(driver, bad)
        driver.find_element(By.ID, 'apply').click()
        error = studio.wait('refusal', lambda: driver.find_element(By.ID, 'error').text)
        check('8 params needed' in error, 'engine message shown: ' + error)
        studio.wait('refusal on the bar', lambda: '8 params needed' in bar(driver, fade['uid']).get_attribute('title'))
        check(driver.find_element(By.ID, 'editor').get_attribute('value').rstrip() == bad.rstrip(),
              'the refused text stays in the editor')
        check(driver.find_element(By.ID, 'unsaved').is_displayed(), 'refused text is marked unsaved')
        check(studio.read('data/10_intro.spo') == file_after, 'a refused text is not saved')
        check(studio.state()['engine']['connected'], 'engine still running')
        check(harness.mean_level(harness.frame(studio)) > 250, 'the last good version still plays')
        driver.find_element(By.ID, 'revert').click()
        studio.wait('revert', lambda: not driver.find_element(By.ID, 'error').is_displayed())

        # Delete from the page: gone from the picture and from the file.
        driver.find_element(By.ID, 'delete').click()
        studio.wait('deleted', lambda: b'fFrom 1 1 1 1' not in studio.read('data/10_intro.spo'))
        studio.wait('fader gone', lambda: harness.mean_level(harness.frame(studio)) < 240)
        print('delete: file and picture follow')

        # Add from the menu: efxInverse at the play time, into the chosen file.
        plain = harness.frame(studio)
        Select(driver.find_element(By.ID, 'new-type')).select_by_visible_text('efxInverse')
        Select(driver.find_element(By.ID, 'new-file')).select_by_visible_text('10_intro.spo')
        check('start 11.5' in driver.find_element(By.ID, 'new-text').get_attribute('value'), 'starts at the play time')
        driver.find_element(By.ID, 'add').click()
        studio.wait('added to the file', lambda: b'[efxInverse]' in studio.read('data/10_intro.spo'))
        studio.wait('inverted', lambda: harness.mean_difference(harness.frame(studio), plain) > 40)
        check(b'id efxInverse_1' in studio.read('data/10_intro.spo'), 'a new section gets an id')
        print('add: efxInverse shows and is saved')

        # Undo the add, redo it.
        studio.wait('undo offered', lambda: driver.find_element(By.ID, 'undo').is_enabled())
        driver.find_element(By.ID, 'undo').click()
        studio.wait('undo', lambda: b'[efxInverse]' not in studio.read('data/10_intro.spo'))
        studio.wait('redo offered', lambda: driver.find_element(By.ID, 'redo').is_enabled())
        driver.find_element(By.ID, 'redo').click()
        studio.wait('redo', lambda: b'[efxInverse]' in studio.read('data/10_intro.spo'))

        # The frame preview draws the engine's frame into the page.
        driver.find_element(By.ID, 'preview-grab').click()
        studio.wait('preview drawn', lambda: driver.find_element(By.ID, 'frame').get_attribute('data-frames') == '1')
        check(driver.find_element(By.ID, 'frame').get_attribute('width') == '640', 'preview at the window size')

        # Dragging a bar moves the section in time and onto another layer's row.
        title = studio.section('image2D', 'title')
        row20 = driver.find_element(By.CSS_SELECTOR, '.row[data-layer="20"]')
        dy = row20.location['y'] - bar(driver, title['uid']).location['y']
        ActionChains(driver).drag_and_drop_by_offset(bar(driver, title['uid']), 2 * PX_PER_SECOND, dy).perform()
        studio.wait('moved', lambda: studio.section('image2D', 'title')['start'] == 3)
        moved = studio.section('image2D', 'title')
        check((moved['end'], moved['layer']) == (13, 20), 'moved to 3-13 on layer 20: %r' % moved)
        check(b'id title\nstart 3\nend 13\nlayer 20\n' in studio.read('data/10_intro.spo'), 'moved in the file')

        # Saving a shader file changes the picture, without a click.
        click_ruler(driver, 28)
        studio.wait('seek to the shader scene', lambda: abs(studio.state()['engine']['time'] - 28) < 0.2)
        time.sleep(0.3)
        shader_before = harness.frame(studio)
        path = os.path.join(studio.dir, 'data/shaders/plasma.frag')
        source = open(path).read()
        changed = source.replace('gl_FragColor = vec4(c * tint * (0.55 + 0.35 * beat), 1.0);',
                                 'gl_FragColor = vec4((vec3(1.0) - c) * tint * (0.55 + 0.35 * beat), 1.0);')
        check(changed != source, 'shader source as expected')
        saved_at = time.time()
        with open(path, 'w') as f:
            f.write(changed)
        studio.wait('shader change on screen',
                    lambda: harness.mean_difference(harness.frame(studio), shader_before) > 20, timeout=10)
        print('shader saved: picture changed after %.2f s (frame reads included)' % (time.time() - saved_at))

        # A section far beyond the demo's end stretches the timeline to its end.
        far = studio.call('/api/section/add', {'file': '40_outro.spo',
                                               'text': '[efxInverse]\nid far\nstart 300\nend 310\nlayer 40\n'})[1]
        check(far.get('ok'), 'far section added: %r' % far)
        far_uid = studio.section('efxInverse', 'far')['uid']
        studio.wait('far bar', lambda: bar(driver, far_uid))
        reach = driver.execute_script(
            "const b = document.querySelector('.bar[data-uid=\"%d\"]');"
            "return [b.getBoundingClientRect().right,"
            " document.getElementById('ruler').getBoundingClientRect().right,"
            " document.getElementById('timeline').getBoundingClientRect().right];" % far_uid)
        check(reach[0] <= min(reach[1:]), 'the far bar ends at %.0f px, the ruler at %.0f px, the timeline at %.0f px'
              % tuple(reach))

        # Killing the engine shows "disconnected"; starting it again reconnects.
        os.kill(studio.engine_pid(), 9)
        studio.wait('disconnected', lambda: driver.find_element(By.ID, 'conn').text == 'disconnected')
        start = driver.find_element(By.ID, 'engine-start')
        studio.wait('start button', lambda: start.is_displayed())
        # An edit made meanwhile is kept and applied when the engine is back.
        sky = studio.section('background', 'sky')
        harness.again(lambda: bar(driver, sky['uid']).click())
        set_editor(driver, sky['text'].replace('end 12', 'end 12.5'))
        driver.find_element(By.ID, 'apply').click()
        studio.wait('kept', lambda: 'not connected' in driver.find_element(By.ID, 'error').text)
        start.click()
        studio.wait('reconnected', lambda: driver.find_element(By.ID, 'conn').text == 'connected', timeout=90)
        studio.wait('queued edit applied', lambda: b'end 12.5' in studio.read('data/10_intro.spo'), timeout=30)
        print('engine killed and restarted: page reconnected, queued edit saved')

        shot = os.environ.get('STUDIO_PAGE_SCREENSHOT')
        if shot:
            driver.find_element(By.ID, 'preview-grab').click()
            bar(driver, studio.section('glslshaderbind', 'plasma')['uid']).click()
            time.sleep(1.5)
            driver.save_screenshot(shot)
        check(studio.proc.poll() is None, 'studio still running')


if __name__ == '__main__':
    main()
