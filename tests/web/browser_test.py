#!/usr/bin/python3
"""The web desk in a real browser: two pages in Debian's chromium (headless, driven by
python3-selenium) and a raw TCP desk in one conversation with the hub program, headless,
with its web desk, hub.ini, control socket and log in a folder of its own.

    browser_test.py --program build/ci/server/murmelo_hub --order build/ci/tests/web/nick_order
                    [--shots DIR]

nick_order gives the desk's order of a table of nicks. With --shots the pages are
photographed at desktop width and at 360 x 740 along the way.
"""
import argparse
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ORDER = None
PROGRAM = None
SHOTS = None

# The nicks of the conversation: markup and Cyrillic are shown as they are.
ANYA = 'Аня'
VERA = '<b>Вера</b> & «ёлка»'
DIMA = 'Дима'


def cp(text):
    return text.encode('cp1251')


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Hub:
    """The hub program itself, headless, in a folder of its own: its hub.ini there, its
    control socket in a runtime folder there, its log read from standard output."""

    # The conversation says more than ten lines in a few seconds from one address.
    STATE = '[Switches]\nAntiFlood=0\n'

    def __init__(self, state=STATE):
        self.folder = tempfile.mkdtemp(prefix='murmelo-hub-')
        runtime = os.path.join(self.folder, 'run')
        os.mkdir(runtime, 0o700)
        self.state = os.path.join(self.folder, 'hub.ini')
        with open(self.state, 'w', encoding='utf-8') as f:
            f.write(state)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM')}
        self.env.update(XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(self.folder, 'config'),
                        LC_ALL='C.UTF-8')
        self.process = None
        # Ports nobody listened on a moment ago; another may take one first: try others.
        for attempt in range(5):
            self.tcp_port, self.web_port = free_port(), free_port()
            if self.tcp_port != self.web_port and self.start():
                break
            self.kill()
        else:
            raise RuntimeError('the hub did not start:\n' + self.log())
        self.url = 'http://127.0.0.1:%d/' % self.web_port

    def start(self):
        """The program on the ports of the first start, the web desk from the command line;
        true once both listen."""
        self.lines = []
        self.process = subprocess.Popen(
            [PROGRAM, '--port', str(self.tcp_port), '--web', str(self.web_port),
             '--state', self.state], env=self.env, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, args=(self.process, self.lines),
                         daemon=True).start()
        web = 'Веб-чат запущен на порту %d: http://' % self.web_port
        failed = 'Не удалось запустить'
        wait_until(lambda: web in self.log() or failed in self.log() or
                   self.process.poll() is not None, 20, 'the hub to start')
        return web in self.log()

    @staticmethod
    def _read(process, lines):
        for line in process.stdout:
            lines.append(line)

    def log(self):
        return ''.join(self.lines)

    def ctl(self, *words):
        done = subprocess.run([PROGRAM, 'ctl', '--port', str(self.tcp_port)] + list(words),
                              env=self.env, capture_output=True, text=True, timeout=30)
        return done.returncode, done.stdout, done.stderr

    def stop(self):
        """The console's stop (the farewell, then every connection and both listeners
        closed), then the program's end."""
        code, out, err = self.ctl('stop')
        if code != 0:
            raise RuntimeError('ctl stop: %d %s%s' % (code, out, err))
        return self.quit()

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def quit(self):
        """The program's end as a service manager asks for it; its exit status."""
        if self.process.poll() is None:
            self.process.terminate()
        try:
            return self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.kill()
            return None
        finally:
            self.process.stdout.close()

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def wait_until(condition, seconds, what):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.02)


GRANT = b'\rID:__SERVER__\rFRAMED:1\n'


class TcpDesk:
    """A desk on a raw socket, framed as ours asks: each message ends with LF, so that two
    sends never arrive as one batch, and it sees the hub's bytes as they are."""

    def __init__(self, port, nick, colour):
        self.sock = socket.create_connection(('127.0.0.1', port))
        self.sock.settimeout(0.2)
        self.received = b''
        self.sock.sendall(b'\rNICK:' + cp(nick) + b'\rNICK_COLOR:' + str(colour).encode() +
                          b'\rFRAMED:1')
        if not self.wait_for(GRANT):
            raise AssertionError('no grant for ' + nick)
        self.sock.sendall(b'\n')

    def send(self, data):
        self.sock.sendall(data + b'\n')

    def wait_for(self, data, seconds=10):
        end = time.monotonic() + seconds
        while data not in self.received and time.monotonic() < end:
            try:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.received += chunk
            except socket.timeout:
                pass
        return data in self.received

    def wait_closed(self, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return True
                self.received += chunk
            except socket.timeout:
                pass
            except ConnectionError:
                return True
        return False

    def close(self):
        self.sock.close()


def chromium(user_data_dir, width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium')
    for flag in ('--headless', '--disable-gpu', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--user-data-dir=' + user_data_dir,
                 '--window-size=%d,%d' % (width, height), '--lang=ru'):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    # The browser keeps its crash reports and caches under the home folder whatever its
    # profile is: it gets one of its own beside the profile.
    home = user_data_dir + '-home'
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_CACHE_HOME=os.path.join(home, '.cache'))
    driver = webdriver.Chrome(service=Service(shutil.which('chromedriver'), env=env),
                              options=options)
    # The window has a least width of its own; the page is shown at exactly this size.
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': width < 720})
    return driver


class Page:
    """One participant's browser, on the page the hub served it."""

    def __init__(self, driver, url):
        self.driver = driver
        self.url = url
        driver.get(url)
        self.wait(lambda: self.js("return document.getElementById('connect').textContent") != '')

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, seconds=10, what=''):
        try:
            WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(lambda d: condition())
        except TimeoutException:
            raise AssertionError('timed out waiting for ' + (what or 'a condition'))

    def join(self, nick, colour):
        self.js("document.getElementById('nick').value = arguments[0];"
                "const c = document.getElementById('colour'); c.value = arguments[1];"
                "c.dispatchEvent(new Event('input'));", nick, colour)
        self.driver.find_element(By.ID, 'connect').click()
        self.wait(lambda: self.status() == 'В чате', what='joined')

    def status(self):
        return self.js("return document.getElementById('status').textContent")

    def lines(self):
        """The transcript: nick, text, the nick's colour and background, as shown."""
        return self.js("""
            return [...document.querySelectorAll('#transcript .line')].map(li => {
                const nick = li.querySelector('.nick');
                const text = li.querySelector('.text');
                return {nick: nick.textContent, text: text.textContent,
                        colour: getComputedStyle(nick).color,
                        background: getComputedStyle(nick).backgroundColor,
                        elements: nick.children.length + text.children.length};
            });""")

    def wait_line(self, predicate, what):
        found = []

        def seen():
            found[:] = [l for l in self.lines() if predicate(l)]
            return bool(found)
        self.wait(seen, what=what)
        return found[-1]

    def users(self):
        return self.js("return [...document.querySelectorAll('#users .user')]"
                       ".map(u => u.textContent)")

    def say(self, text):
        line = self.driver.find_element(By.ID, 'line')
        line.send_keys(text)
        line.send_keys(Keys.ENTER)

    def select(self, nick):
        self.js("[...document.querySelectorAll('#users .user')]"
                ".find(u => u.textContent === arguments[0]).click()", nick)

    def private_box(self):
        return self.js("const b = document.getElementById('private');"
                       "return {checked: b.checked, disabled: b.disabled};")

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.shot_to(os.path.join(SHOTS, name))

    def shot_to(self, path):
        if not self.driver.save_screenshot(path):
            raise AssertionError('no picture taken for ' + path)


RED = 'rgb(255, 0, 0)'
BLUE = 'rgb(0, 0, 255)'
GREEN = 'rgb(0, 128, 0)'
GREY = 'rgb(128, 128, 128)'
PRIV_RECV = 'rgb(125, 245, 125)'
PRIV_SEND = 'rgb(255, 125, 125)'


class WebDeskInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hub = Hub()
        cls.folder = tempfile.mkdtemp(prefix='murmelo-browser-')
        cls.drivers = [chromium(os.path.join(cls.folder, 'a'), 1280, 800),
                       chromium(os.path.join(cls.folder, 'b'), 360, 740)]
        # The phrases, as the page has them from the desk's table.
        cls.a = Page(cls.drivers[0], cls.hub.url)
        cls.b = Page(cls.drivers[1], cls.hub.url)
        phrases = cls.a.driver.execute_async_script(
            "const done = arguments[0]; import('/desk-texts.js').then(m => "
            "done([m.kArrivalPhrases, m.kDeparturePhrases]));")
        cls.arrivals, cls.departures = phrases

    @classmethod
    def tearDownClass(cls):
        for d in cls.drivers:
            d.quit()
        status = cls.hub.quit()
        log = cls.hub.log()
        cls.hub.remove()
        shutil.rmtree(cls.folder, ignore_errors=True)
        # A sanitizer's finding shows in the exit status.
        if status != 0:
            raise AssertionError('the hub ended with status %r:\n%s' % (status, log))

    def arrival(self, page, nick):
        return page.wait_line(lambda l: l['text'].startswith(nick) and
                              l['text'][len(nick):] in self.arrivals, nick + "'s arrival")

    def departure(self, page, nick):
        return page.wait_line(lambda l: l['text'].startswith(nick) and
                              l['text'][len(nick):] in self.departures, nick + "'s departure")

    def test_1_order_of_the_user_list_is_the_desks(self):
        table = ['ёжик', 'Ежик', 'Ель', 'ЕЛЬ', 'Жук', 'Гусь', 'Ґанок', 'ґанок', 'Иван', 'Їжак',
                 'Іра', 'Ivan', 'ivan', 'apple', 'Banana', '_x', '1abc', '~tilde', ' space',
                 'Zebra', 'zebra', 'Я', 'я', 'Ё', 'Е', 'Ж', 'Ўзбек', 'Уля', 'Эх', 'Юля', 'Ъ',
                 'Ь', 'Щ', 'a:b', 'a-b', 'a b', '', 'Ѓ', 'Ђ', 'Є', 'Ї', 'Ј', 'Љ', 'Њ', 'Ћ', 'Ќ',
                 'Џ', 'Ѕ']
        hexes = [cp(n).hex() for n in table] + ['98', 'c0ff']
        desk = subprocess.run([ORDER] + hexes, check=True, capture_output=True,
                              text=True).stdout.split('\n')[:-1]
        page = self.a.driver.execute_async_script("""
            const [hexes, done] = arguments;
            import('/cp1251.js').then(m => {
                const bytes = hexes.map(h => h.replace(/../g, x =>
                    String.fromCharCode(parseInt(x, 16))));
                // The desk's list puts each entry after those equal to it.
                const list = [];
                for (const b of bytes) {
                    let at = list.findIndex(e => m.compareNoCase(b, e) < 0);
                    list.splice(at < 0 ? list.length : at, 0, b);
                }
                done(list.map(b => [...b].map(c =>
                    c.charCodeAt(0).toString(16).padStart(2, '0')).join('')));
            });""", hexes)
        self.assertEqual(page, desk)

    def test_3_what_the_hubs_batches_do(self):
        """The page's conversation against the desk's rules, batch by batch, without a hub:
        each case starts from a conversation of the own nick "me" with "Anna" listed."""
        cases = [
            # (batches, what the conversation then shows: lines as "nick|kind|text",
            #  the directory as "nick/colour", what it sent, whether it closed)
            (['\rID:Bob\rCONNECT\rNICK_COLOR:255'],
             ['omicron|2|Bob+arrival'], ['Anna/0', 'Bob/255'], [], False),
            (['\rID:Zed\rDISCONNECT'], ['omicron|2|Zed+departure'], ['Anna/0'], [], False),
            (['\rID:anna\rDISCONNECT'], ['omicron|2|anna+departure'], [], [], False),
            (['Anna\rline1\rline2', 'Nobody\rlost'], ['Anna|2|line1\rline2'], ['Anna/0'], [],
             False),
            (['\rID:Anna\rPRIVATE:see: here'], ['Anna|0|see: here'], ['Anna/0'], [], False),
            (['\rID:__SERVER__\rERROR:ERR_BANNED'], [], [], [], True),
            (['\rERROR:ERR_PRIVATE_DECLINED'], [], ['Anna/0'], ['\rPUBLIC'], False),
            (['\rBYE\rID:x\rCONNECT'], [], [], [], True),
            (['\r:x\rNICK:bob', '\r\rID:Anna\rNICK_COLOR:1'], [], ['Anna/0'], [], False),
            (['\rID:Anna\rNICK_COLOR:abc', '\rID:Anna\rNICK_COLOR:+12'], [], ['Anna/12'], [],
             False),
            (['\rID:Anna\rNICK_COLOR:+-5'], [], ['Anna/0'], [], False),
            (['\rID:A\rONLINE\rNICK_COLOR:1\rID:B\rONLINE\rNICK_COLOR:2'
              '\rID:C\rCONNECT\rNICK_COLOR:3'],
             ['omicron|2|C+arrival'], ['A/1', 'Anna/0', 'B/2', 'C/3'], [], False),
            # An arrival between our connect and the hub's answer to our list request is
            # listed once, though the answer names it too.
            (['\rID:Bob\rCONNECT\rNICK_COLOR:255',
              '\rID:Anna\rONLINE\rNICK_COLOR:0\rID:Bob\rONLINE\rNICK_COLOR:255'],
             ['omicron|2|Bob+arrival'], ['Anna/0', 'Bob/255'], [], False),
            (['\rID:__SERVER__\rSERVER_INFO:Version:1.0;Name:Hub'],
             ['Hub|2|Версия сервера: 1.0', 'Hub|2|'], ['Anna/0'], [], False),
            (['\rID:__SERVER__\rSERVER_INFO:Version:0.3a;Name:me;Comment:c'],
             ['me|2|Версия сервера: 0.3a', 'me|2|c'], ['Anna/0'], [], False),
            (['\rID:Anna\rNICK:Анна', 'Анна\rпривет', 'Anna\rlost'], ['Анна|2|привет'],
             ['Анна/0'], [], False),
        ]
        results = self.a.driver.execute_async_script("""
            const [cases, done] = arguments;
            Promise.all([import('/conversation.js'), import('/cp1251.js')]).then(([c, cp]) => {
                done(cases.map(([batches]) => {
                    const sent = [];
                    let closed = false;
                    const host = {send: b => sent.push(cp.decode(b)), close: () => {
                        closed = true; conversation.disconnected(); },
                        random: () => 0, changed: () => {}};
                    const conversation = new c.Conversation(host);
                    conversation.start(cp.encode('me'), 0);
                    conversation.connected();
                    conversation.receive('\\rID:Anna\\rONLINE\\rNICK_COLOR:0');
                    sent.length = 0;
                    for (const b of batches)
                        conversation.receive(cp.encode(b));
                    return [conversation.transcript.map(l =>
                                cp.decode(l.user.nick) + '|' + l.kind + '|' + cp.decode(l.text)),
                            conversation.directory.map(e =>
                                cp.decode(e.user.nick) + '/' + e.user.color),
                            sent, closed];
                }));
            });""", cases)
        first_arrival, first_departure = self.arrivals[0], self.departures[0]
        for case, got in zip(cases, results):
            batches, lines, directory, sent, closed = case
            lines = [l.replace('+arrival', first_arrival).replace('+departure', first_departure)
                     for l in lines]
            self.assertEqual(got, [lines, directory, sent, closed], repr(batches))

    def test_4_private_mode_follows_the_desks_rules(self):
        result = self.a.driver.execute_async_script("""
            const done = arguments[0];
            Promise.all([import('/conversation.js'), import('/cp1251.js')]).then(([c, cp]) => {
                const sent = [];
                const host = {send: b => sent.push(cp.decode(b)), close: () => {},
                              random: () => 0, changed: () => {}};
                const conversation = new c.Conversation(host);
                const state = () => [conversation.privateMode, conversation.privateEnabled,
                                     sent.splice(0)];
                conversation.start(cp.encode('me'), 0);
                conversation.connected();
                sent.length = 0;
                const steps = [];
                conversation.togglePrivate();          // no one selected: nothing
                steps.push(state());
                conversation.receive(cp.encode('\\rID:Bob\\rONLINE\\rNICK_COLOR:0'));
                conversation.select(conversation.directory[0]);
                steps.push(state());                   // the box can be ticked now
                conversation.togglePrivate();
                steps.push(state());
                conversation.sendLine(cp.encode('hi'));
                steps.push([conversation.transcript.at(-1).kind, sent.splice(0)]);
                conversation.receive(cp.encode('\\rID:Bob\\rDISCONNECT'));
                conversation.receive(cp.encode('\\rERROR:ERR_PRIVATE_DECLINED'));
                steps.push(state());                   // left, and the box disabled
                conversation.sendLine(cp.encode('all'));
                steps.push([conversation.transcript.at(-1).kind, sent.splice(0)]);
                done(steps);
            });""")
        self.assertEqual(result, [
            [False, False, []],
            [False, True, []],
            [True, True, ['\rPRIVATE:Bob']],
            [1, ['hi']],
            [False, False, ['\rPUBLIC']],
            [2, ['all']],
        ])

    def test_2_conversation(self):
        a, b, hub = self.a, self.b, self.hub
        dima = TcpDesk(hub.tcp_port, DIMA, 255)

        a.join(ANYA, '#0000ff')
        a.wait_line(lambda l: l['text'] == 'Версия сервера: 0.3a', "the server's version")
        comment = a.wait_line(lambda l: l['text'] == 'Q.Z. test server', "the server's comment")
        self.assertEqual(comment['nick'], 'Omicron:')
        self.assertEqual(comment['colour'], GREY)
        a.wait(lambda: a.users() == [DIMA], what="Дима in Аня's list")
        self.assertTrue(dima.wait_for(b'\rID:' + cp(ANYA) + b'\rCONNECT\rNICK_COLOR:16711680'))

        b.join(VERA, '#008000')
        line = self.arrival(a, VERA)
        self.assertEqual(line['nick'], 'Omicron:')
        self.assertEqual(line['elements'], 0, 'a nick full of markup is text')
        # Punctuation before letters, then Latin, then Cyrillic, as the desk sorts.
        a.wait(lambda: a.users() == [VERA, DIMA], what="Вера first in Аня's list")
        b.wait(lambda: b.users() == [ANYA, DIMA], what="Вера's list")
        self.assertTrue(dima.wait_for(b'\rID:' + cp(VERA) + b'\rCONNECT\rNICK_COLOR:32768'))

        # Public lines both ways, with the sender's nick in its colour.
        text = 'Привет, <i>всем</i> & ёлки'
        a.say(text)
        got = b.wait_line(lambda l: l['text'] == text, "Аня's line at Вера's")
        self.assertEqual((got['nick'], got['colour'], got['elements']), (ANYA + ':', BLUE, 0))
        self.assertTrue(dima.wait_for(cp(ANYA) + b'\r' + cp(text)))
        own = a.wait_line(lambda l: l['text'] == text, "Аня's own line")
        self.assertEqual(own['nick'], ANYA + ':')
        dima.send(cp('Здравствуйте'))
        for page in (a, b):
            got = page.wait_line(lambda l: l['text'] == 'Здравствуйте', "Дима's line")
            self.assertEqual((got['nick'], got['colour']), (DIMA + ':', RED))
        b.say('И вам')
        got = a.wait_line(lambda l: l['text'] == 'И вам', "Вера's line")
        self.assertEqual((got['nick'], got['colour']), (VERA + ':', GREEN))

        # The input holds 253 minus the nick's length.
        a.js("const l = document.getElementById('line'); l.value = 'ж'.repeat(300);"
             "l.dispatchEvent(new Event('input'));")
        self.assertEqual(a.js("return document.getElementById('line').value.length"), 250)
        a.js("document.getElementById('line').value = ''")

        # Вера goes private with Аня: only Аня sees it, on the private colour.
        self.assertTrue(b.private_box()['disabled'])
        b.select(ANYA)
        self.assertFalse(b.private_box()['disabled'])
        b.driver.find_element(By.ID, 'users-toggle').click()
        b.shot('web-desk-phone-users.png')
        b.driver.find_element(By.ID, 'private').click()
        self.assertTrue(b.private_box()['checked'])
        b.driver.find_element(By.ID, 'users-close').click()
        b.say('секрет')
        got = a.wait_line(lambda l: l['text'] == 'секрет', 'the private line')
        self.assertEqual((got['nick'], got['background']), (VERA + ':', PRIV_RECV))
        sent = b.wait_line(lambda l: l['text'] == 'секрет', 'the private line sent')
        self.assertEqual(sent['background'], PRIV_SEND)
        # Дима has it not: a later public line reaches him, the private one never did.
        a.say('после')
        self.assertTrue(dima.wait_for(cp(ANYA) + b'\r' + cp('после')))
        self.assertNotIn(cp('секрет'), dima.received)

        # Дима writes to Аня privately; Аня answers him privately; he leaves.
        dima.send(b'\rPRIVATE:' + cp(ANYA))
        dima.send(cp('лично'))
        got = a.wait_line(lambda l: l['text'] == 'лично', "Дима's private line")
        self.assertEqual((got['nick'], got['background']), (DIMA + ':', PRIV_RECV))
        dima.send(b'\rPUBLIC')
        a.select(DIMA)
        a.driver.find_element(By.ID, 'private').click()
        a.say('ответ')
        self.assertTrue(dima.wait_for(b'\rID:' + cp(ANYA) + b'\rPRIVATE:' + cp('ответ')))
        dima.close()
        self.departure(a, DIMA)
        # The hub declined the channel: Аня is public again, her box unticked and disabled.
        a.wait(lambda: a.private_box() == {'checked': False, 'disabled': True},
               what="Аня out of private mode")
        a.say('снова всем')
        got = b.wait_line(lambda l: l['text'] == 'снова всем', "Аня's public line again")
        self.assertEqual(got['background'], 'rgba(0, 0, 0, 0)')
        b.say('и тебе')  # Вера is still private with Аня
        got = a.wait_line(lambda l: l['text'] == 'и тебе', "Вера's second private line")
        self.assertEqual(got['background'], PRIV_RECV)

        # While Аня's tab is hidden, a private line raises a notification.
        a.driver.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': hub.url.rstrip('/'), 'permissions': ['notifications']})
        self.assertTrue(a.js("return window.isSecureContext"))
        a.js("""
            window.shown = [];
            const Real = window.Notification;
            window.Notification = function (title, options) {
                window.shown.push([title, options.body, document.hidden]);
                return new Real(title, options);
            };
            window.Notification.permission = Real.permission;
            window.Notification.requestPermission = () => Real.requestPermission();""")
        a.driver.find_element(By.ID, 'notify').click()
        self.assertTrue(a.js("return document.getElementById('notify').checked"))
        chat_tab = a.driver.current_window_handle
        a.driver.switch_to.new_window('tab')

        # Meanwhile, from a site of its own: the hub refuses the upgrade.
        other = OtherSite()
        try:
            a.driver.get(other.url)
            outcome = a.driver.execute_async_script("""
                const done = arguments[1];
                const ws = new WebSocket(arguments[0]);
                ws.onopen = () => done('open');
                ws.onclose = e => done('closed ' + e.code);""",
                'ws://127.0.0.1:%d/chat' % hub.web_port)
            self.assertEqual(outcome, 'closed 1006')
        finally:
            other.close()
        b.say('ты здесь?')
        a.driver.switch_to.window(chat_tab)
        a.wait(lambda: a.js("return window.shown.length") > 0, what='a notification')
        self.assertEqual(a.js("return window.shown"), [[VERA, 'ты здесь?', True]])

        # A message past 255 bytes reaches the others cut, as a batch is. The socket closes
        # once the hub has answered the request sent after it.
        b.driver.execute_async_script("""
            const done = arguments[0];
            const ws = new WebSocket('ws://' + location.host + '/chat');
            ws.binaryType = 'arraybuffer';
            const bytes = s => Uint8Array.from(s, c => c.charCodeAt(0));
            ws.onopen = () => {
                ws.send(bytes('\\rNICK:Long\\rNICK_COLOR:0'));
                ws.send(new Uint8Array(300).fill(0xE6));  // 'ж' in Windows-1251
                ws.send(bytes('\\rGET_SERVER_INFO'));
            };
            ws.onmessage = e => {
                const text = String.fromCharCode(...new Uint8Array(e.data));
                if (text.includes('SERVER_INFO')) { ws.close(); done(); }
            };""")
        got = a.wait_line(lambda l: l['nick'] == 'Long:', 'the long line')
        self.assertEqual(got['text'], 'ж' * 255)
        self.departure(a, 'Long')

        a.shot('web-desk-desktop.png')
        b.shot('web-desk-phone.png')

        # The hub stops: both pages hear the farewell and wait for it to come back; they
        # come back by themselves once it runs again, each listed once at the other's.
        self.assertEqual(hub.stop(), 0)
        for page in (a, b):
            page.wait(lambda: page.status().startswith('Нет связи с сервером'),
                      what='the retry after the farewell')
            self.assertEqual(page.lines(), [])
            self.assertEqual(page.users(), [])
        self.assertTrue(hub.start(), hub.log())
        for page in (a, b):
            page.wait(lambda: page.status() == 'В чате', seconds=30, what='back in the chat')
            page.wait_line(lambda l: l['text'] == 'Q.Z. test server', "the server's comment")
        dima = TcpDesk(hub.tcp_port, DIMA, 255)
        # A line each way after everyone is in: what came before it has been shown.
        a.say('все здесь?')
        b.wait_line(lambda l: l['text'] == 'все здесь?', "Аня's line after the restart")
        b.say('да')
        a.wait_line(lambda l: l['text'] == 'да', "Вера's line after the restart")
        self.assertTrue(dima.wait_for(cp(VERA) + b'\r' + cp('да')))
        self.assertEqual(a.users(), [VERA, DIMA])
        self.assertEqual(b.users(), [ANYA, DIMA])

        # The operator's list names how each one talks; a ban by nick ends Вера's page,
        # whose return the hub refuses, and one by address ends everyone from it.
        # (The pages came back in either order; Дима after them.)
        code, out, err = hub.ctl('users')
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(out.splitlines()[:2]) + out.splitlines()[2:],
                         ['%s\t127.0.0.1\tвеб' % VERA, '%s\t127.0.0.1\tвеб' % ANYA,
                          '%s\t127.0.0.1\tпострочно' % DIMA])
        code, out, err = hub.ctl('ban', VERA)
        self.assertEqual((code, out), (0, 'Забанен %s (IP 127.0.0.1)\n' % VERA), err)
        self.departure(a, VERA)
        self.assertTrue(dima.wait_for(b'\rID:' + cp(VERA) + b'\rDISCONNECT'))
        b.wait(lambda: b.status() == 'Сервер не принимает подключения с этого адреса',
               seconds=20, what="the refusal of Вера's return")
        self.assertEqual(b.users(), [])
        self.assertEqual(a.users(), [DIMA])
        code, out, err = hub.ctl('ban', '127.0.0.1')
        self.assertEqual((code, out), (0, 'IP 127.0.0.1 в списке запрета; отключено клиентов: 2\n'),
                         err)
        a.wait(lambda: a.status() == 'Сервер не принимает подключения с этого адреса',
               seconds=20, what="the refusal of Аня's return")
        self.assertTrue(dima.wait_closed(), 'Дима closed by the ban of his address')
        dima.close()
        self.assertIn('Забанен клиент с IP 127.0.0.1(Nick: "%s")' % VERA, hub.log())


class OtherSite:
    """Another web site, on a port of its own, that a participant happens to have open."""

    def __init__(self):
        class Quiet(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b'<!doctype html><title>other</title>'
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        # Threads of their own: the browser may open a connection it never uses.
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)
        self.server.daemon_threads = True
        self.url = 'http://127.0.0.1:%d/' % self.server.server_port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    global ORDER, PROGRAM, SHOTS
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--order', required=True)
    parser.add_argument('--shots')
    args, rest = parser.parse_known_args()
    ORDER, PROGRAM, SHOTS = args.order, args.program, args.shots
    for tool in ('chromium', 'chromedriver'):
        if shutil.which(tool) is None:
            print('browser_test.py: %s is not installed (scripts/install-deps.sh)' % tool,
                  file=sys.stderr)
            return 1
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
