"""The studio never loses a user's work: the page in real Chromium, a real
engine, and a "text editor" (this script) saving the same scripts meanwhile.
After each case the script on disk holds every change someone made and that
the studio accepted, and the page told the user about every change it did not
save.

usage: test_work_kept.py BUILD_DIR   (run with Debian's /usr/bin/python3)
"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

harness.ensure_display()

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

from test_browser import PX_PER_SECOND, bar, check, set_editor  # noqa: E402

SCRIPT = (b"; small demo for the studio's tests\n"
          b"demo_end 20\n"
          b"gl_width 320\ngl_height 200\n"
          b"\n"
          b"[loading]\nstart 1000\nend 1001\n"
          b"param 1 1 1 1  0.2 0.1 0.8 0.12  1 1 1 1  0.19 0.09 0.81 0.13  0.002\n"
          b"string data/images/loading_bg.tga\nstring data/images/loading_fg.tga\n"
          b"\n"
          b"; the sky\n"
          b"[background]\nid sky\nstart 0\nend 20\nlayer 1\nstring data/images/sky.tga\n"
          b"\n"
          b"[efxGlow]\nstart 0\nend 20\nlayer 20\n"
          b"fThreshold 0.6 0.6 0.6\nfAmount 2\nfRadius 4\n"
          b"\n"
          b"; fade in, then out: two faders without ids\n"
          b"[efxFader]\nstart 0\nend 2\nlayer 30\nfFrom 0 0 0 1\nfTo 0 0 0 0\n"
          b"\n"
          b"[efxFader]\nstart 18\nend 20\nlayer 30\nfFrom 0 0 0 0\nfTo 0 0 0 1\n"
          b"\n"
          b"[efxInverse]\nid flash\nstart 5\nend 6\nlayer 40\n")
NAME = 'data/00_small.spo'


def make_demo(root):
    demo = os.path.join(root, 'small')
    os.makedirs(os.path.join(demo, 'data', 'images'))
    source = os.path.join(harness.SOURCE, 'examples', 'demo', 'data')
    shutil.copytree(os.path.join(source, 'fonts'), os.path.join(demo, 'data', 'fonts'))
    for name in ('loading_bg.tga', 'loading_fg.tga', 'sky.tga'):
        shutil.copy(os.path.join(source, 'images', name), os.path.join(demo, 'data', 'images', name))
    with open(os.path.join(demo, NAME), 'wb') as f:
        f.write(SCRIPT)
    # A save the studio was killed in the middle of.
    with open(os.path.join(demo, 'data', '.studio-save-Xq3Zk1'), 'wb') as f:
        f.write(SCRIPT[:40])
    return demo


again = harness.again


def drag(driver, uid, dx, dy=0):
    again(lambda: ActionChains(driver).drag_and_drop_by_offset(bar(driver, uid), dx, dy).perform())


class Case:
    """One studio page and its demo; every case starts from SCRIPT on disk."""

    def __init__(self, studio, driver):
        self.studio, self.driver = studio, driver

    def disk(self):
        return self.studio.read(NAME)

    def save_outside(self, data):
        """What a text editor does: write the whole file."""
        with open(os.path.join(self.studio.dir, NAME), 'wb') as f:
            f.write(data)

    def edit_outside(self, old, new):
        data = self.disk()
        check(old in data, 'text to change from outside: %r' % old)
        self.save_outside(data.replace(old, new, 1))

    def reset(self):
        """Back to SCRIPT on disk and in the page, with the engine running."""
        self.save_outside(SCRIPT)
        st = self.studio
        count = SCRIPT.count(b'\n[')
        st.wait('studio follows the reset', lambda: len(st.sections()) == count and all(
            s['text'].encode() in SCRIPT and not s['pending'] for s in st.sections()))
        st.wait_connected()
        self.driver.refresh()
        st.wait('page', lambda: len(self.driver.find_elements(By.CSS_SELECTOR, '.bar')) == count)

    def uid(self, type_, start=None, id_=None):
        for s in self.studio.sections():
            if s['type'] == type_ and (start is None or s['start'] == start) and (id_ is None or s['id'] == id_):
                return s['uid']
        raise KeyError(type_)

    def section(self, uid):
        return [s for s in self.studio.sections() if s['uid'] == uid][0]

    def select(self, uid):
        again(lambda: bar(self.driver, uid).click())
        self.studio.wait('selected', lambda: 'selected' in bar(self.driver, uid).get_attribute('class'))

    def editor(self):
        return self.driver.find_element(By.ID, 'editor').get_attribute('value')

    def type_over(self, uid, old, new):
        """Selects the section and types `new` in place of `old` without applying."""
        self.select(uid)
        text = self.editor()
        check(old in text, 'editor holds %r: %r' % (old, text))
        set_editor(self.driver, text.replace(old, new))
        return text.replace(old, new)

    def shown(self, id_):
        el = self.driver.find_element(By.ID, id_)
        return el.is_displayed() and el.text

    def click(self, id_):
        self.driver.find_element(By.ID, id_).click()

    def settle(self, changed_from, timeout=8):
        """Waits until the page shows a conflict or the file differs from
        `changed_from` (whichever the studio does), and a moment more."""
        end = time.time() + timeout
        while time.time() < end:
            try:
                if self.disk() != changed_from or self.shown('conflict'):
                    break
            except Exception:  # noqa: BLE001 (an older page has no such element)
                pass
            time.sleep(0.05)
        time.sleep(0.3)

    def click_now(self, id_):
        """A click that does not wait for anything (the request goes on in the page)."""
        self.driver.execute_script("document.getElementById(arguments[0]).click()", id_)


# ---- the cases, one per way work was lost ----

def typing_vs_editor_save(c):
    """Typed without applying, the same section saved from a text editor, then Apply."""
    glow = c.uid('efxGlow')
    mine = c.type_over(glow, 'fRadius 4', 'fRadius 6')
    c.edit_outside(b'fThreshold 0.6 0.6 0.6', b'fThreshold 0.2 0.2 0.2')
    saved = c.disk()
    c.click('apply')
    c.settle(saved)
    check(b'fThreshold 0.2 0.2 0.2' in c.disk() and b'fRadius 4' in c.disk(), 'the editor save is kept:\n%s'
          % c.disk().decode())
    c.studio.wait('told', lambda: c.shown('conflict'))
    check('fThreshold 0.2' in c.shown('theirs'), 'the disk version is shown beside the typing')
    check(c.editor() == mine, 'the typing stays in the editor')
    # Keep mine: the typing goes over the version now on disk.
    c.click('keep-mine')
    c.studio.wait('no conflict', lambda: not c.shown('conflict'))
    c.click('apply')
    c.studio.wait('mine saved', lambda: b'fRadius 6' in c.disk())
    check(b'fThreshold 0.6' in c.disk(), 'keep mine saves the typed text')


def take_theirs(c):
    """Take theirs drops the typing and shows the disk version."""
    glow = c.uid('efxGlow')
    c.type_over(glow, 'fRadius 4', 'fRadius 6')
    c.edit_outside(b'fAmount 2', b'fAmount 3')
    c.studio.wait('told without a click', lambda: c.shown('conflict'))
    c.click('take-theirs')
    c.studio.wait('their text in the editor', lambda: 'fAmount 3' in c.editor() and 'fRadius 4' in c.editor())
    check(not c.shown('unsaved'), 'nothing left unsaved')


def two_windows(c):
    """Window B's older typing does not undo window A's edit and drag; each window undoes its own."""
    d = c.driver
    glow = c.uid('efxGlow')
    a = d.current_window_handle
    d.switch_to.new_window('window')
    d.get(c.studio.url + '/')
    b = d.current_window_handle
    c.studio.wait('page B', lambda: bar(d, glow))
    c.type_over(glow, 'fAmount 2', 'fAmount 5')   # B types, does not apply
    d.switch_to.window(a)
    c.type_over(glow, 'fRadius 4', 'fRadius 8')
    c.click('apply')
    c.studio.wait('A saved', lambda: b'fRadius 8' in c.disk())
    drag(d, glow, 2 * PX_PER_SECOND)
    c.studio.wait('A moved', lambda: b'start 2\n' in c.disk())
    d.switch_to.window(b)
    data = c.disk()
    c.click('apply')
    c.settle(data)
    data = c.disk()
    check(b'fRadius 8' in data and b'start 2\n' in data and b'fAmount 2' in data,
          'A\'s edit and drag kept, B\'s typing not saved:\n' + data.decode())
    c.studio.wait('B told', lambda: c.shown('conflict'))
    check(not d.find_element(By.ID, 'undo').is_enabled(), 'B has nothing to undo')
    d.close()
    d.switch_to.window(a)
    c.studio.wait('A can undo', lambda: d.find_element(By.ID, 'undo').is_enabled())
    c.click('undo')
    c.studio.wait('A\'s drag undone', lambda: c.section(glow)['start'] == 0)
    check(b'fRadius 8' in c.disk(), 'one undo takes back the drag only')


def drag_then_apply(c):
    """In one window: typing, then a drag, then Apply does not bring the old start back."""
    glow = c.uid('efxGlow')
    c.type_over(glow, 'fRadius 4', 'fRadius 7')
    drag(c.driver, glow, 3 * PX_PER_SECOND)
    c.studio.wait('moved', lambda: b'start 3\n' in c.disk())
    moved = c.disk()
    c.click('apply')
    c.settle(moved)
    check(b'start 3\n' in c.disk() and b'fRadius 4' in c.disk(), 'the drag stays:\n' + c.disk().decode())
    c.studio.wait('told', lambda: c.shown('conflict'))
    check('fRadius 7' in c.editor(), 'the typing stays')


def typing_kept(c):
    """Switching section, Toggle, Undo and an outside change keep the typing."""
    glow, sky = c.uid('efxGlow'), c.uid('background')
    mine = c.type_over(glow, 'fRadius 4', 'fRadius 9')
    c.select(sky)
    check('pending' in again(lambda: bar(c.driver, glow).get_attribute('class')), 'the bar is marked unsaved')
    c.select(glow)
    check(c.editor() == mine, 'back on the section, the typing is there')
    c.click('toggle')
    c.studio.wait('toggled', lambda: b'enabled 0' in c.disk())
    time.sleep(0.5)
    check(c.editor() == mine, 'typing kept over Toggle')
    check(c.shown('conflict'), 'the toggled version is shown beside it')
    c.click('undo')
    c.studio.wait('toggle undone', lambda: b'enabled 0' not in c.disk())
    time.sleep(0.5)
    check(c.editor() == mine, 'typing kept over Undo')
    c.edit_outside(b'fAmount 2', b'fAmount 4')
    c.studio.wait('outside change seen', lambda: 'fAmount 4' in c.shown('theirs'))
    check(c.editor() == mine and c.shown('unsaved'), 'typing kept over an outside change')


def section_deleted_outside(c):
    """The section being typed in is deleted by another tool: the typing stays readable, with a word why."""
    glow = c.uid('efxGlow')
    mine = c.type_over(glow, 'fRadius 4', 'fRadius 9')
    data = c.disk()
    start = data.index(b'[efxGlow]')
    c.save_outside(data[:start] + data[data.index(b'\n\n', start) + 2:])
    c.studio.wait('gone', lambda: not any(s['type'] == 'efxGlow' for s in c.studio.sections()))
    c.studio.wait('told', lambda: 'no longer' in (c.shown('error') or ''))
    check(c.editor() == mine, 'the typing is still in the editor')


def save_while_engine_busy(c):
    """An Apply waits on a stopped engine while a text editor saves the same section."""
    glow = c.uid('efxGlow')
    c.type_over(glow, 'fRadius 4', 'fRadius 5')
    pid = c.studio.engine_pid()
    os.kill(pid, signal.SIGSTOP)
    try:
        c.click_now('apply')
        time.sleep(0.4)
        c.edit_outside(b'fThreshold 0.6 0.6 0.6', b'; tuned by hand\nfThreshold 0.3 0.3 0.3')
        time.sleep(1.1)
    finally:
        os.kill(pid, signal.SIGCONT)
    c.settle(SCRIPT)
    time.sleep(1)
    data = c.disk()
    check(b'; tuned by hand\nfThreshold 0.3 0.3 0.3' in data and b'fRadius 4' in data,
          'the save made meanwhile is kept:\n' + data.decode())
    c.studio.wait('told', lambda: c.shown('conflict'))
    # The engine plays what the file holds.
    c.studio.wait('engine follows the file', lambda: c.section(glow)['error'] == '' and
                  'fThreshold 0.3' in c.section(glow)['text'])


def apply_right_after_save(c):
    """An Apply right after an editor saved another section keeps that save (5 trials). In the
    first three the editor still holds the file open, so the studio's watcher has not handed the
    save on when the Apply comes."""
    glow = c.uid('efxGlow')
    lost = []
    for trial in range(5):
        radius = 'fRadius %d' % (10 + trial)
        c.select(glow)
        c.studio.wait('editor', lambda: 'fRadius' in c.editor())
        text = c.editor()
        set_editor(c.driver, text[:text.index('fRadius')] + radius + '\n')
        end = b'end %d\nlayer 1' % (30 + trial)
        data = c.disk()
        before = data.replace(b'end %d\nlayer 1' % (29 + trial) if trial else b'end 20\nlayer 1', end, 1)
        f = open(os.path.join(c.studio.dir, NAME), 'wb')
        f.write(before)
        f.flush()
        if trial >= 3:
            f.close()
        c.click_now('apply')
        if trial < 3:
            time.sleep(0.25)
            f.close()
        c.settle(before)
        c.studio.wait('applied', lambda: radius.encode() in c.disk() or c.shown('conflict'), timeout=10)
        if end not in c.disk():
            lost.append(trial)
            c.save_outside(c.disk().replace(b'end %d\nlayer 1' % (29 + trial) if trial else b'end 20\nlayer 1',
                                            end, 1))
            time.sleep(0.5)
    check(not lost, 'the editor save was lost in trial(s) %s' % lost)
    check(b'fRadius 14' in c.disk(), 'the applies are saved too')


def undo_after_outside_edit(c):
    """Undo of an edit whose section was changed on disk since is refused, with a message."""
    glow = c.uid('efxGlow')
    c.type_over(glow, 'fRadius 4', 'fRadius 6')
    c.click('apply')
    c.studio.wait('saved', lambda: b'fRadius 6' in c.disk())
    c.edit_outside(b'fAmount 2', b'fAmount 3')
    c.studio.wait('seen', lambda: 'fAmount 3' in c.section(glow)['text'])
    edited = c.disk()
    c.click('undo')
    c.settle(edited, timeout=3)
    check(b'fAmount 3' in c.disk() and b'fRadius 6' in c.disk(), 'the later edit stays:\n' + c.disk().decode())
    message = c.studio.wait('refusal', lambda: c.shown('history-error'))
    check('refused' in message, 'undo says why: ' + message)


def undo_delete_after_comments(c):
    """Undo of a delete after ten comment lines were added at the top puts the block back where it was."""
    glow = c.uid('efxGlow')
    c.select(glow)
    c.click('delete')
    c.studio.wait('deleted', lambda: b'[efxGlow]' not in c.disk())
    notes = b''.join(b'; note %d\n' % i for i in range(10))
    c.save_outside(notes + c.disk())
    c.studio.wait('seen', lambda: c.section(c.uid('background'))['text'])
    time.sleep(0.3)
    c.click('undo')
    c.studio.wait('back', lambda: b'[efxGlow]' in c.disk())
    check(c.disk() == notes + SCRIPT, 'the block is back between the same sections:\n' + c.disk().decode())


def queued_edit_on_idless_twin(c):
    """An edit of the second of two id-less faders, queued while the engine is down, lands on that one."""
    second = c.uid('efxFader', start=18)
    os.kill(c.studio.engine_pid(), signal.SIGKILL)
    c.studio.wait('disconnected', lambda: c.driver.find_element(By.ID, 'conn').text == 'disconnected')
    c.type_over(second, 'fTo 0 0 0 1', 'fTo 1 1 1 1')
    c.click('apply')
    c.studio.wait('kept', lambda: 'not connected' in c.shown('error'))
    c.click('engine-start')
    c.studio.wait('reconnected', lambda: c.driver.find_element(By.ID, 'conn').text == 'connected', timeout=90)
    c.studio.wait('queued edit saved', lambda: b'fTo 1 1 1 1' in c.disk(), timeout=30)
    faders = c.disk().split(b'[efxFader]')
    check(b'fTo 0 0 0 0' in faders[1] and b'fTo 1 1 1 1' in faders[2],
          'the second fader changed, the first kept:\n' + c.disk().decode())


CASES = (typing_vs_editor_save, take_theirs, two_windows, drag_then_apply, typing_kept, section_deleted_outside,
         save_while_engine_busy,
         apply_right_after_save, undo_after_outside_edit, undo_delete_after_comments, queued_edit_on_idless_twin)


def main():
    build = sys.argv[1]
    only = sys.argv[2:]
    root = tempfile.mkdtemp(prefix='vorlant-studio-kept-')
    failed = []

    def stale_save_files(studio):
        if any(n.startswith('.studio-save-') for n in os.listdir(os.path.join(studio.dir, 'data'))):
            failed.append('stale_save_files')
            print('stale_save_files: FAILED\nan unfinished save file is left in data/ after start-up')
        else:
            print('stale_save_files: passed (removed at start-up)')

    with harness.browser_session(build, make_demo(root), 'studio_work_kept', scratch=root,
                                 before_page=stale_save_files) as (studio, driver):
        c = Case(studio, driver)
        for case in CASES:
            if only and case.__name__ not in only:
                continue
            c.reset()
            try:
                case(c)
                print('%s: passed' % case.__name__)
            except Exception as e:  # noqa: BLE001 (a missing element counts as a failure of its case)
                failed.append(case.__name__)
                print('%s: FAILED\n%s' % (case.__name__, str(e)[:1500]))
        check(not failed, 'failed: ' + ', '.join(failed))


if __name__ == '__main__':
    main()
