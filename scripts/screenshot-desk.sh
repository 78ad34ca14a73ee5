#!/usr/bin/env bash
# Screenshots of the desk under a virtual X server: the splash, and the main window in the
# built-in look and in each sample skin with a conversation under way. Writes docs/desk-*.png.
# The conversation is real: the hub runs headless on loopback, three clients are there
# before the desk connects, a fourth arrives, each says a line, one of them writes to the
# desk's user privately and gets a private answer, and one leaves. The desk's user connects,
# talks and answers by pointer clicks and key presses through the XTest extension.
#   scripts/screenshot-desk.sh [build-dir]     (default: build/default)
# Needs Xvfb, ImageMagick's import, xwininfo and python3; both programs must be built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/lib/xserver.sh
. "$root/scripts/lib/xserver.sh"

build=$(realpath -m "${1:-"$root/build/default"}")
for p in "$build/client/murmelo_desk" "$build/server/murmelo_hub"; do
    [ -x "$p" ] || { echo "screenshot-desk: no program $p: build it first" >&2; exit 1; }
done
desk=$build/client/murmelo_desk
hub=$build/server/murmelo_hub
out=$root/docs
mkdir -p "$out"
work=$(mktemp -d)
pids=()
XSERVER_PID=
stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; [ -n "$XSERVER_PID" ] && kill "$XSERVER_PID" || true; rm -rf "$work"' EXIT
fail() { echo "screenshot-desk: $*" >&2; exit 1; }
xserver_start "$work" || fail "no X server"
own_folders "$work"
# The X tools print titles outside ASCII only under a UTF-8 locale.
export LC_ALL=C.UTF-8

port=$(free_port)

# The other participants and the desk's user's hands. Reads the desk window's origin on
# standard input, plays the scene, prints "done" and holds the connections until its input
# ends.
cat >"$work/scene.py" <<'EOF'
import ctypes, socket, sys, time

port = int(sys.argv[1])
OWN = "Аня"

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
for name in ("XFlush", "XCloseDisplay"):
    getattr(x11, name).argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_int)]
x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int)]
x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                   ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("scene: no X display")

# A key code without symbols, re-mapped to each character in turn: the keyboard map has
# no Cyrillic letters.
lo, hi = ctypes.c_int(), ctypes.c_int()
x11.XDisplayKeycodes(display, ctypes.byref(lo), ctypes.byref(hi))
per = ctypes.c_int()
keymap = x11.XGetKeyboardMapping(display, lo.value, hi.value - lo.value + 1, ctypes.byref(per))
spare = next(code for code in range(hi.value, lo.value - 1, -1)
             if not any(keymap[(code - lo.value) * per.value + i] for i in range(per.value)))
RETURN = x11.XKeysymToKeycode(display, 0xFF0D)

origin = (0, 0)


def sync():
    x11.XSync(display, 0)


def click(x, y):
    xtst.XTestFakeMotionEvent(display, -1, origin[0] + x, origin[1] + y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 30)
    sync()
    time.sleep(0.3)


def press(code):
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 10)
    sync()


def type_text(text):
    for ch in text:
        keysym = ord(ch) if ord(ch) < 0x100 else 0x1000000 + ord(ch)
        syms = (ctypes.c_ulong * 2)(keysym, keysym)
        x11.XChangeKeyboardMapping(display, spare, 2, syms, 1)
        sync()
        time.sleep(0.03)
        press(spare)
        time.sleep(0.02)


def enter():
    press(RETURN)
    time.sleep(0.3)


class Client:
    def __init__(self, nick, colour):
        self.nick = nick
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.inbox = b""
        self.send("\rNICK:%s\rNICK_COLOR:%d" % (nick, colour))

    def send(self, text):
        self.sock.sendall(text.encode("cp1251"))
        # One batch per read at the desk: a public line glued to another would be read as
        # one line.
        time.sleep(0.4)

    def expect(self, text, timeout=5.0):
        want = text.encode("cp1251")
        deadline = time.time() + timeout
        while want not in self.inbox:
            if time.time() > deadline:
                sys.exit("scene: %s never received %r" % (self.nick, text))
            try:
                data = self.sock.recv(4096)
                if not data:
                    sys.exit("scene: the hub closed %s's connection" % self.nick)
                self.inbox += data
            except BlockingIOError:
                time.sleep(0.05)
        self.inbox = self.inbox[self.inbox.index(want) + len(want):]

    def leave(self):
        self.sock.close()
        time.sleep(0.4)


# Colours are 0x00BBGGRR; each reads on a light and on a dark skin, and Вера's and the
# desk's own on the private lines' highlights.
boris = Client("Борис", 0xFF8000)
vera = Client("Вера", 0xC040C0)
dima = Client("Дима", 0x00A000)
print("ready", flush=True)
origin = tuple(int(v) for v in sys.stdin.readline().split())

# The connect button below the address box.
click(572, 432)
boris.expect("\rID:%s\rCONNECT" % OWN)
time.sleep(0.5)
gena = Client("Гена", 0x3030E0)
boris.send("Всем доброе утро! Планёрка сегодня в 10:30.")
vera.send("Доброе! Сводку за неделю я подготовлю.")
dima.send("Я до обеда здесь, потом уезжаю на объект.")
gena.send("Привет всем, я ненадолго.")

# The desk's user: a line to everybody from the input line.
click(107, 476)
type_text("Привет! Слайды у меня готовы.")
enter()
boris.expect("%s\rПривет! Слайды" % OWN)

vera.send("\rPRIVATE:%s" % OWN)
vera.send("Аня, пришлёшь мне потом цифры за май?")
vera.send("\rPUBLIC")
# "Вера" is the second of Борис, Вера, Гена, Дима; then "Приват", then the answer.
click(597, 52)
click(570, 190)
click(107, 476)
type_text("Конечно, сразу после обеда.")
enter()
vera.expect("\rID:%s\rPRIVATE:Конечно" % OWN)

dima.leave()
time.sleep(0.6)
print("done", flush=True)
sys.stdin.read()
x11.XCloseDisplay(display)
EOF

# A fresh profile whose chat.ini selects the skin $1 and the hub on loopback.
profile() {
    local skin=$1 dir=$work/$2
    mkdir -p "$dir/Application Data/Murmelo"
    printf '[Global]\r\nPort=%s\r\nIP=127.0.0.1\r\nSkin=%s\r\n\r\n[NickSettings]\r\nNickName=%s\r\nNickColor=%s\r\n' \
        "$port" "$(printf '%s' "$skin" | iconv -f UTF-8 -t CP1251)" \
        "$(printf 'Аня' | iconv -f UTF-8 -t CP1251)" $((0xA0A000)) \
        >"$dir/Application Data/Murmelo/chat.ini"
    echo "$dir"
}

# The splash, taken while it shows; nothing to talk to yet.
splash() {
    local id
    USERPROFILE=$(profile "Обычный" splash) "$desk" >"$work/desk.log" 2>&1 &
    pids+=($!)
    # The splash carries no title.
    id=$(x_wait_window '"murmelo_desk"|"Murmelo client"' 500x375) || fail "no splash window"
    sleep 1 # the fade-in is over by then
    x_capture "$id" "$out/desk-splash.png"
    stop_all
    echo "$out/desk-splash.png"
}

# The main window in the skin $1, written to $2.png.
conversation() {
    local skin=$1 name=$2 id
    "$hub" --port "$port" -platform offscreen >"$work/hub.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q "на порту $port\$" "$work/hub.log" && break
        sleep 0.1
    done
    grep -q "на порту $port\$" "$work/hub.log" || fail "the hub did not listen on $port: $(cat "$work/hub.log")"
    coproc SCENE { python3 -u "$work/scene.py" "$port"; }
    pids+=("$SCENE_PID")
    local scene_in=${SCENE[1]} scene_out=${SCENE[0]} line=
    read -r line <&"$scene_out" || true
    [ "$line" = ready ] || fail "the scene did not start"
    USERPROFILE=$(profile "$skin" "$name") "$desk" >"$work/desk.log" 2>&1 &
    pids+=($!)
    id=$(x_wait_window '"Murmelo"' 692x523) || fail "no main window: $(cat "$work/desk.log")"
    sleep 0.5
    x_origin "$id" >&"$scene_in"
    line=
    read -r line <&"$scene_out" || true
    [ "$line" = "done" ] || fail "the scene broke off ($skin)"
    sleep 0.5
    x_capture "$id" "$out/$name.png"
    stop_all
    echo "$out/$name.png"
}

splash
conversation "Обычный" desk-builtin
conversation "Ночь" desk-skin-night
conversation "День" desk-skin-day
