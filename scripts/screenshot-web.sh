#!/usr/bin/env bash
# Takes the README's pictures of the web desk: the page in Debian's chromium, headless, at
# desktop width (docs/web-desk-desktop.png, 1280 x 800) and on a phone's screen
# (docs/web-desk-phone.png and, with the user list opened, docs/web-desk-phone-users.png,
# 360 x 740), in a conversation with four desks on the hub program's TCP port. The desks
# are raw loopback clients that register and talk as desks do; the hub is the real
# program, headless, with --web, in folders of the run's own.
#   scripts/screenshot-web.sh [build-dir]    (default build/default)
set -euo pipefail
cd "$(dirname "$0")/.."

hub=$(realpath -m "${1:-build/default}")/server/murmelo_hub
[ -x "$hub" ] || { echo "screenshot-web: no program $hub: build it first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs

# The browser test's hub, desks and pages; the conversation of the pictures.
cat >"$work/pictures.py" <<'EOF'
import os, sys
sys.path.insert(0, os.path.join(os.getcwd(), 'tests', 'web'))
import browser_test as bt

bt.PROGRAM = sys.argv[1]
work = sys.argv[2]
hub = bt.Hub()
drivers = []
desks = []
try:
    desk_colours = [('Анна', 0x0000C0), ('Борис', 0x008000), ('Вера', 0xC00000),
                    ('Григорий', 0x800080)]
    desks = [bt.TcpDesk(hub.tcp_port, nick, colour) for nick, colour in desk_colours]
    drivers = [bt.chromium(os.path.join(work, 'wide'), 1280, 800),
               bt.chromium(os.path.join(work, 'phone'), 360, 740)]
    wide = bt.Page(drivers[0], hub.url)
    phone = bt.Page(drivers[1], hub.url)
    wide.join('Маша', '#c06000')
    phone.join('Олег', '#008080')
    for page in (wide, phone):
        page.wait(lambda: len(page.users()) == 5, what='everyone listed')

    anna, boris, vera, grigory = desks

    def desk_says(desk, nick, text):
        desk.send(bt.cp(text))
        for page in (wide, phone):
            page.wait_line(lambda l: l['nick'] == nick + ':' and l['text'] == text, text)

    def page_says(page, nick, text):
        page.say(text)
        for d in desks:
            if not d.wait_for(bt.cp(nick) + b'\r' + bt.cp(text)):
                raise AssertionError(text)

    desk_says(anna, 'Анна', 'Всем привет! Кто идёт обедать в час?')
    page_says(wide, 'Маша', 'Я иду, только допишу письмо')
    desk_says(boris, 'Борис', 'Я тоже. Займу столик у окна')
    page_says(phone, 'Олег', 'Пишу с телефона: буду к половине второго')
    desk_says(vera, 'Вера', 'Олег, отчёт за неделю пришлёшь до пятницы?')
    page_says(phone, 'Олег', 'Да, в четверг вечером')
    # A private line from a desk to the wide page.
    grigory.send(b'\rPRIVATE:' + bt.cp('Маша'))
    grigory.send(bt.cp('Маша, зайди ко мне после обеда, пожалуйста'))
    wide.wait_line(lambda l: l['text'].startswith('Маша, зайди'), 'the private line')
    desk_says(anna, 'Анна', 'Тогда встречаемся внизу без пяти час')

    wide.select('Анна')
    wide.shot_to(os.path.join('docs', 'web-desk-desktop.png'))
    phone.shot_to(os.path.join('docs', 'web-desk-phone.png'))
    phone.driver.find_element(bt.By.ID, 'users-toggle').click()
    phone.wait(lambda: phone.js("return getComputedStyle(document.getElementById('side'))"
                                ".display") == 'flex', what='the list open')
    phone.shot_to(os.path.join('docs', 'web-desk-phone-users.png'))
finally:
    for d in drivers:
        d.quit()
    for d in desks:
        d.close()
    hub.quit()
    hub.remove()
EOF
/usr/bin/python3 "$work/pictures.py" "$hub" "$work"
echo "screenshot-web: docs/web-desk-desktop.png, docs/web-desk-phone.png, docs/web-desk-phone-users.png"
