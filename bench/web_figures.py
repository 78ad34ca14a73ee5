#!/usr/bin/python3
"""The web desk's figures, in one run against the hub program (headless, with --web, in a
folder of its own), with Debian's chromium driven by python3-selenium:

  - the time from opening the page to its first line shown (the server's version, after
    the nick is typed and "Войти" pressed), in fresh browser profiles;
  - the latency of a line from a TCP client to a page and to another TCP client, p50 and
    p99, with --tcp TCP clients and --pages pages in the conversation (one of the TCP
    clients sends, one line in flight, every receiver timed on its arrival: a TCP client
    when the read returns it, a page when its line enters the transcript);
  - the bytes of every file of the page, as served and as the browser counted them;
  - the hub's resident memory per idle participant, web against TCP: a fresh hub each
    time, --idle registered connections of one kind that then say nothing.

    bench/web_figures.py --program build/ci/server/murmelo_hub
        [--tcp 48] [--pages 2] [--lines 300] [--loads 5] [--idle 200]

The TCP clients ask for framing as our desk does. The web participants of the memory
figure are WebSocket clients of this program's own (the page's handshake and nothing
more); the pages of the latency figure are chromium's.
"""
import argparse
import base64
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests',
                                'web'))
import browser_test as bt  # noqa: E402  the hub, the pages and the desks of the browser test

# Everyone is on loopback: no cap per address, no rate, no flood guard.
STATE = ('[Switches]\nAntiFlood=0\n[Limits]\nPerAddress=0\n[AllowList]\n1=127.0.0.1\n')


def new_hub():
    return bt.Hub(STATE)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def rss_kib(pid):
    fields = {}
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            key, _, value = line.partition(':')
            fields[key] = value.strip()
    return int(fields['VmRSS'].split()[0]), int(fields['RssAnon'].split()[0])


def clients_count(hub):
    code, out, _ = hub.ctl('status')
    for line in out.splitlines():
        if line.startswith('Число клиентов:'):
            return int(line.split(':')[1])
    return -1


class Drain:
    """Reads and drops whatever the hub sends to a set of sockets, on a thread of its own."""

    def __init__(self):
        self.selector = selectors.DefaultSelector()
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def add(self, sock):
        sock.setblocking(False)
        with self.lock:
            self.selector.register(sock, selectors.EVENT_READ)

    def run(self):
        while self.running:
            with self.lock:
                ready = self.selector.select(0.05) if self.selector.get_map() else []
            if not ready:
                time.sleep(0.01)
            for key, _ in ready:
                try:
                    key.fileobj.recv(65536)
                except (BlockingIOError, ConnectionError):
                    pass

    def stop(self):
        self.running = False
        self.thread.join()


def ws_participant(port, nick):
    """A page's WebSocket without the page: the upgrade, the registration, then silence."""
    sock = socket.create_connection(('127.0.0.1', port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(('GET /chat HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n'
                  'Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n'
                  'Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n\r\n'
                  % (port, key, port)).encode())
    head = b''
    while b'\r\n\r\n' not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError('the upgrade was refused')
        head += chunk
    if not head.startswith(b'HTTP/1.1 101'):
        raise RuntimeError('the upgrade was refused: %r' % head[:40])
    payload = b'\rNICK:' + nick.encode() + b'\rNICK_COLOR:0\rGET_USER_LIST\rGET_SERVER_INFO'
    mask = os.urandom(4)
    frame = bytes([0x82, 0x80 | len(payload)]) + mask + bytes(
        b ^ mask[i % 4] for i, b in enumerate(payload))
    sock.sendall(frame)
    return sock


def tcp_participant(port, nick):
    sock = socket.create_connection(('127.0.0.1', port))
    sock.sendall(b'\rNICK:' + nick.encode() + b'\rNICK_COLOR:0\rFRAMED:1\rGET_USER_LIST'
                 b'\rGET_SERVER_INFO')
    return sock


def memory_per_idle(program, kind, count):
    hub = new_hub()
    drain = Drain()
    socks = []
    try:
        bt.wait_until(lambda: clients_count(hub) == 0, 10, 'the hub')
        time.sleep(1)
        before = rss_kib(hub.process.pid)
        make = ws_participant if kind == 'web' else tcp_participant
        port = hub.web_port if kind == 'web' else hub.tcp_port
        for i in range(count):
            socks.append(make(port, '%s%03d' % (kind, i)))
            drain.add(socks[-1])
        bt.wait_until(lambda: clients_count(hub) == count, 60, 'every participant')
        # What the arrivals sent everyone has been read, and the hub is idle again.
        time.sleep(2)
        after = rss_kib(hub.process.pid)
        return before, after
    finally:
        drain.stop()
        for s in socks:
            s.close()
        hub.quit()
        hub.remove()


def page_open_times(hub, folder, loads):
    times = []
    for n in range(loads):
        driver = bt.chromium(os.path.join(folder, 'load%d' % n), 1280, 800)
        try:
            page = bt.Page(driver, hub.url)
            # The moment a line enters the transcript, on the page's own clock.
            page.js("""
                window.firstLine = null;
                new MutationObserver((_, o) => {
                    if (document.querySelector('#transcript .line')) {
                        window.firstLine = performance.now(); o.disconnect(); }
                }).observe(document.getElementById('transcript'),
                           {childList: true, subtree: true});""")
            page.js("document.getElementById('nick').value = arguments[0];"
                    "window.clicked = performance.now();"
                    "document.getElementById('connect').click();", 'load%d' % n)
            page.wait(lambda: page.js("return window.firstLine") is not None, 20,
                      'the first line')
            nav = page.js("const e = performance.getEntriesByType('navigation')[0];"
                          "return [e.domContentLoadedEventEnd, e.loadEventEnd];")
            first, clicked = page.js("return [window.firstLine, window.clicked]")
            transfer = page.js("""
                return performance.getEntriesByType('resource').concat(
                    performance.getEntriesByType('navigation')).map(
                        e => [e.name, e.transferSize, e.encodedBodySize]);""")
            times.append({'loaded': nav[1], 'clicked': clicked, 'first': first,
                          'after_click': first - clicked, 'transfer': transfer})
        finally:
            driver.quit()
    return times


def page_bytes(hub, transfer):
    """Every file the page loaded, its body as the hub serves it."""
    files = []
    for name, transferred, body in transfer:
        path = name.split('//', 1)[1].split('/', 1)[1]
        with urllib.request.urlopen(hub.url + path) as r:
            files.append(('/' + path, len(r.read()), transferred))
    return files


def latency(hub, folder, tcp_count, page_count, lines):
    drivers = []
    desks = []
    try:
        for i in range(page_count):
            drivers.append(bt.chromium(os.path.join(folder, 'page%d' % i), 1280, 800))
        pages = [bt.Page(d, hub.url) for d in drivers]
        for i, page in enumerate(pages):
            # Each message's arrival at the page's WebSocket too, before the page handles it.
            page.js("""
                window.arrived = {};
                const Real = window.WebSocket;
                window.WebSocket = function (...args) {
                    const ws = new Real(...args);
                    ws.addEventListener('message', e => {
                        const t = performance.timeOrigin + performance.now();
                        const text = String.fromCharCode(...new Uint8Array(e.data));
                        const at = text.indexOf('mark ');
                        if (at >= 0)
                            window.arrived[text.slice(at)] = t;
                    });
                    return ws;
                };
                Object.assign(window.WebSocket, Real);
                window.WebSocket.prototype = Real.prototype;""")
            page.join('page%d' % i, '#000000')
        desks = [bt.TcpDesk(hub.tcp_port, 'tcp%02d' % i, 0) for i in range(tcp_count)]
        total = tcp_count + page_count
        bt.wait_until(lambda: clients_count(hub) == total, 30, 'everyone')
        for page in pages:
            page.wait(lambda: len(page.users()) == total - 1, 30, 'everyone listed')
            page.js("""
                window.seen = {};
                new MutationObserver(records => {
                    const t = performance.timeOrigin + performance.now();
                    for (const r of records)
                        for (const n of r.addedNodes) {
                            const text = n.querySelector && n.querySelector('.text');
                            if (text && text.textContent.startsWith('mark '))
                                window.seen[text.textContent] = t;
                        }
                }).observe(document.getElementById('transcript'),
                           {childList: true, subtree: true});""")
        sender, receivers = desks[0], desks[1:]
        for d in receivers:
            d.sock.setblocking(False)
        selector = selectors.DefaultSelector()
        for d in receivers:
            selector.register(d.sock, selectors.EVENT_READ, d)
        tcp_latency, sent_at = [], {}
        for n in range(lines):
            mark = 'mark %05d' % n
            wanted = b'\r' + mark.encode() + b'\n'
            waiting = set(receivers)
            sent_at[mark] = time.time()
            sender.send(mark.encode())
            end = time.monotonic() + 10
            while waiting and time.monotonic() < end:
                for key, _ in selector.select(0.5):
                    d = key.data
                    now = time.time()
                    try:
                        d.received += d.sock.recv(65536)
                    except BlockingIOError:
                        continue
                    if d in waiting and wanted in d.received:
                        tcp_latency.append((now - sent_at[mark]) * 1000)
                        waiting.discard(d)
                        d.received = d.received[d.received.index(wanted) + len(wanted):]
            if waiting:
                raise AssertionError('%s did not reach %d clients' % (mark, len(waiting)))
            # One line in flight: the next once the pages have it too.
            for page in pages:
                page.wait(lambda: page.js("return window.seen[arguments[0]] !== undefined",
                                          mark), 10, mark)
        page_latency, socket_latency = [], []
        for page in pages:
            seen = page.js("return window.seen")
            arrived = page.js("return window.arrived")
            page_latency += [(seen[m] - sent_at[m] * 1000) for m in sent_at]
            socket_latency += [(arrived[m] - sent_at[m] * 1000) for m in sent_at]
        return tcp_latency, socket_latency, page_latency
    finally:
        for d in drivers:
            d.quit()
        for d in desks:
            d.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--program', required=True)
    parser.add_argument('--tcp', type=int, default=48)
    parser.add_argument('--pages', type=int, default=2)
    parser.add_argument('--lines', type=int, default=300)
    parser.add_argument('--loads', type=int, default=5)
    parser.add_argument('--idle', type=int, default=200)
    args = parser.parse_args()
    bt.PROGRAM = args.program
    folder = tempfile.mkdtemp(prefix='murmelo-web-figures-')
    try:
        hub = new_hub()
        try:
            loads = page_open_times(hub, folder, args.loads)
            print('page open to first line shown (%d loads, fresh profile each):' % len(loads))
            for key, what in (('loaded', 'navigation start to load event'),
                              ('first', 'navigation start to first line'),
                              ('after_click', '"Войти" to first line')):
                values = [t[key] for t in loads]
                print('  %-32s median %.1f ms, min %.1f, max %.1f' % (
                    what, statistics.median(values), min(values), max(values)))
            files = page_bytes(hub, loads[0]['transfer'])
            print('page bytes (first load, every file; on the wire as the browser counted it, '
                  'headers included):')
            for path, body, transferred in files:
                print('  %-16s %6d bytes body, %6d bytes on the wire' % (path, body, transferred))
            print('  %-16s %6d bytes body, %6d bytes on the wire' % (
                'total', sum(f[1] for f in files), sum(f[2] for f in files)))

            tcp, sockets, pages = latency(hub, folder, args.tcp, args.pages, args.lines)
            print('line latency, TCP sender, %d participants (%d TCP framed + %d pages), '
                  '%d lines, one in flight:' % (args.tcp + args.pages, args.tcp, args.pages,
                                                args.lines))
            print('  to a TCP client: p50 %.2f ms, p99 %.2f ms (%d receipts)' % (
                percentile(tcp, 50), percentile(tcp, 99), len(tcp)))
            print('  to a page:       p50 %.2f ms, p99 %.2f ms (%d receipts, at its WebSocket)'
                  % (percentile(sockets, 50), percentile(sockets, 99), len(sockets)))
            print('  to a page:       p50 %.2f ms, p99 %.2f ms (%d receipts, shown in the '
                  'transcript)' % (percentile(pages, 50), percentile(pages, 99), len(pages)))
        finally:
            hub.quit()
            hub.remove()

        print('hub memory per idle participant (%d of one kind, a fresh hub each):' % args.idle)
        for kind in ('tcp', 'web'):
            (rss0, anon0), (rss1, anon1) = memory_per_idle(args.program, kind, args.idle)
            print('  %-3s VmRSS %d -> %d KiB (%.1f KiB each), RssAnon %d -> %d KiB '
                  '(%.1f KiB each)' % (kind, rss0, rss1, (rss1 - rss0) / args.idle, anon0, anon1,
                                       (anon1 - anon0) / args.idle))
    finally:
        subprocess.run(['rm', '-rf', folder])
    return 0


if __name__ == '__main__':
    sys.exit(main())
