#!/usr/bin/env bash
# Builds the Debian package from a build folder and proves it works where it is installed:
#  - the control data: the Depends name every library the programs link and what they load
#    at run time; the files: programs, launchers, Skins, menu entries, icons, user unit;
#  - the package is installed into a clean root, each program is started from the Exec line
#    of its menu entry under a virtual X server, and its window must appear whole, titled,
#    with its icon, at its fixed size in device-independent pixels: at scale 1, with
#    QT_SCALE_FACTOR=2, and on a screen that says it has 192 dpi (Xft.dpi, as a high-DPI
#    desktop sets it);
#  - the hub is started headless with the command of the systemd user unit and must listen.
#
#   scripts/test-package.sh [BUILD_DIR]                 the root is the package unpacked with
#                                                       dpkg-deb -x into a temporary folder
#   scripts/test-package.sh --chroot CACHE [BUILD_DIR]  the root is a fresh Debian 12
#                                                       (debootstrap, kept in CACHE) and the
#                                                       package is installed with apt (root
#                                                       only; fetches from the Debian mirror)
# BUILD_DIR defaults to build/package, configured and built here when it does not exist.
# Pictures of each window in each run, and what the programs printed, are left in
# BUILD_DIR/package-test/.
set -euo pipefail

# Windows to wait for: the menu entry, the window title, its instance name, its fixed size.
windows=(
  "murmelo-hub.desktop|Murmelo Server|murmelo_hub|500x300"
  "murmelo-desk.desktop|Murmelo|murmelo_desk|692x523"
)
# How each run scales: factor 1, twice by QT_SCALE_FACTOR, twice by the screen's Xft.dpi.
scales=(plain factor2 dpi192)

fail() { echo "test-package: FAIL: $*" >&2; exit 1; }
note() { echo "test-package: $*"; }

# Runs under xvfb-run: starts every program from its menu entry and waits for its window.
inside_x() { # $1 = folder of the .desktop files, $2 = one of the scales, $3 = picture prefix
  local apps=$1 mode=$2 shot=$3 scale=1 entry title instance size exec id found missing
  pids=() # global: the exit trap stops them
  case "$mode" in
    plain) ;;
    factor2) scale=2; export QT_SCALE_FACTOR=2 ;;
    # Qt reads the resource at start-up; the server keeps it since it runs with -noreset.
    dpi192) scale=2; xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	192" ;;
    *) fail "unknown scale $mode" ;;
  esac
  unset QT_QPA_PLATFORM # the tests' offscreen default would hide the windows from X
  # The X tools print a window title outside ASCII only under a UTF-8 locale.
  export LC_ALL=C.UTF-8
  # Stopped before xvfb-run takes the X server away, so that they end by the signal alone.
  trap 'kill "${pids[@]}" 2>/dev/null || true; wait' EXIT
  # One program after the other, so that each window is photographed before the next one,
  # centred as well, covers it.
  for w in "${windows[@]}"; do
    IFS='|' read -r entry title instance size <<<"$w"
    exec=$(sed -n 's/^Exec=//p' "$apps/$entry" | head -n 1)
    [ -n "$exec" ] || fail "$entry has no Exec line"
    # Exec of these entries is a plain command line without field codes.
    # shellcheck disable=SC2086
    $exec >"$shot-$instance.log" 2>&1 &
    pids+=($!)
    local want=$(( ${size%x*} * scale ))x$(( ${size#*x} * scale ))
    found= missing="its title"
    # The desk shows its main window after the splash's four seconds; allow for a slow machine.
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
      for id in $(xwininfo -root -tree | grep -F "(\"$instance\" " | grep -F "\"$title" |
                  awk '{print $1}'); do
        local info
        # The splash window goes away on its own, perhaps between the listing and this look.
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        grep -q 'Map State: IsViewable' <<<"$info" || { missing="it shown"; continue; }
        local name w h x y sw sh
        name=$(sed -n 's/^xwininfo: Window id: [^ ]* "\(.*\)"$/\1/p' <<<"$info")
        w=$(sed -n 's/^ *Width: //p' <<<"$info"); h=$(sed -n 's/^ *Height: //p' <<<"$info")
        x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
        y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
        # The taskbar shows the window's own title, exactly.
        [ "$name" = "$title" ] || continue
        [ "${w}x${h}" = "$want" ] || fail "$instance ($mode): window ${w}x${h}, want $want"
        read -r sw sh < <(xwininfo -root | sed -n 's/^ *Width: //p;s/^ *Height: //p' | xargs)
        ((x >= 0 && y >= 0 && x + w <= sw && y + h <= sh)) ||
          fail "$instance ($mode): window ${w}x${h}+$x+$y leaves the ${sw}x${sh} screen"
        # A taskbar files the window under the menu entry whose StartupWMClass it carries,
        # and shows the icon the window carries.
        xprop -id "$id" WM_CLASS | grep -qF ", \"$(sed -n 's/^StartupWMClass=//p' "$apps/$entry")\"" ||
          fail "$instance ($mode): WM_CLASS $(xprop -id "$id" WM_CLASS) is not the StartupWMClass of $entry"
        # The icon may follow the window's first showing by a moment.
        if ! xprop -id "$id" _NET_WM_ICON | grep -q 'Icon ('; then missing="an icon"; continue; fi
        found="$name ${w}x${h}+$x+$y"
        break
      done
      [ -n "$found" ] && break
      kill -0 "${pids[-1]}" 2>/dev/null || fail "$instance exited: $(cat "$shot-$instance.log")"
      sleep 0.1
    done
    [ -n "$found" ] || fail "no window \"$title\" of $instance ($mode) with $missing within 30 s"
    note "$mode: $instance shows \"$found\""
    # Give the first paint a moment to reach the screen before the picture is taken.
    sleep 0.5
    import -window "$id" "$shot-$instance.png" 2>/dev/null || true
  done
}

# Runs the hub exactly as the systemd user unit does, on a free port instead of 3242.
check_unit() { # $1 = unit file
  local unit=$1 cmd port pid i log
  cmd=$(sed -n 's/^ExecStart=//p' "$unit")
  [[ "$cmd" == *"--port 3242"* ]] || fail "$unit does not start the hub on 3242: $cmd"
  log=$(mktemp)
  # The hub's state file and control socket in folders of this run's own.
  local own
  own=$(mktemp -d)
  for ((i = 0; i < 5; i++)); do
    port=$((20000 + RANDOM % 20000))
    # shellcheck disable=SC2086
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$own/config" \
      XDG_RUNTIME_DIR="$own" ${cmd/--port 3242/--port $port} >"$log" 2>&1 &
    pid=$!
    local up= j
    for ((j = 0; j < 100; j++)); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then up=1; break; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    # Without a display it runs without any window system.
    local gui
    gui=$(grep -oE 'libQt6(Gui|Widgets)[^ ]*|platforms/[^ ]*' "/proc/$pid/maps" 2>/dev/null |
      sort -u | tr '\n' ' ' || true)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -z "$gui" ] || fail "the user unit's hub loaded $gui"
    if [ -n "$up" ]; then note "user unit: the hub listened on 127.0.0.1:$port"; rm -rf "$log" "$own"; return; fi
  done
  rm -rf "$own"
  fail "the user unit's command never listened: $(cat "$log")"
}

if [ "${1:-}" = --inside-x ]; then
  shift
  inside_x "$@"
  exit 0
fi

cd "$(dirname "$0")/.."
repo=$PWD
chroot_cache=
if [ "${1:-}" = --chroot ]; then
  [ "$(id -u)" -eq 0 ] || fail "--chroot needs root"
  command -v debootstrap >/dev/null || fail "--chroot needs debootstrap (apt-get install debootstrap)"
  chroot_cache=$(realpath -m "$2")
  shift 2
fi
build=${1:-build/package}
if [ ! -f "$build/CPackConfig.cmake" ]; then
  [ $# -eq 0 ] || fail "$build is no configured build folder"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURMELO_TESTS=OFF >/dev/null
fi
[ $# -gt 0 ] || cmake --build "$build" -j "$(nproc)"
build=$(realpath "$build")
grep -q 'MURMELO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" &&
  fail "$build is a sanitizer build; the package would depend on the sanitizer runtime"

tmp=$(mktemp -d)
cleanup() {
  [ -n "${root:-}" ] && mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf "$tmp"
}
trap cleanup EXIT

# The package.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$tmp"/pkg/*.deb)
note "built $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
depends_on() { tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -Fxq "$1"; }
# What the programs load without linking it, and the C and C++ runtime; the Qt and JPEG
# libraries are checked below against what the programs really link.
for p in qt6-qpa-plugins fonts-liberation2 fonts-dejavu-core qt6-translations-l10n libc6 libstdc++6; do
  depends_on "$p" || fail "Depends lacks $p: $depends"
done

# The files, as the package lays them out below /usr.
dpkg-deb -x "$deb" "$tmp/x"
x=$tmp/x/usr
libraries=$(ldconfig -p)
for prog in murmelo_hub murmelo_hub_window murmelo_desk; do
  [ -x "$x/lib/murmelo/$prog" ] || fail "no lib/murmelo/$prog"
  # Every library a program links must come from a package it depends on.
  for so in $(objdump -p "$x/lib/murmelo/$prog" | awk '/NEEDED/ {print $2}'); do
    path=$(awk -v so="$so" '$1 == so && /x86-64/ {print $NF; exit}' <<<"$libraries")
    [ -n "$path" ] || fail "$prog links $so, which this machine does not have"
    owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null) ||
      fail "$prog links $so, which no Debian package holds"
    owner=${owner%%:*}
    depends_on "$owner" || fail "$prog links $so of $owner, not in Depends"
  done
  # The windows' program is started by the hub, from its own folder, and has no entry.
  [ "$prog" = murmelo_hub_window ] && continue
  [ "$(readlink "$x/bin/$prog")" = "../lib/murmelo/$prog" ] || fail "bin/$prog is no link into lib/murmelo"
  icon=murmelo-${prog#murmelo_}
  for size in 16 22 24 32 48 64 128 256; do
    f=$x/share/icons/hicolor/${size}x${size}/apps/$icon.png
    [ "$(identify -format %wx%h "$f" 2>/dev/null)" = "${size}x${size}" ] || fail "no ${size}x${size} icon $icon"
  done
  [ -f "$x/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  entry=$x/share/applications/$icon.desktop
  grep -qx "Icon=$icon" "$entry" || fail "$entry names another icon"
  grep -q '^Name\[ru\]=' "$entry" && grep -q '^Comment\[ru\]=' "$entry" || fail "$entry has no Russian texts"
  if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
done
for skin in skins/*/; do
  [ -d "$skin" ] || continue
  diff -r "$skin" "$x/lib/murmelo/Skins/$(basename "$skin")" >/dev/null || fail "Skins/$(basename "$skin") differs from $skin"
done
unit=$x/lib/systemd/user/murmelo-hub.service
[ -f "$unit" ] || fail "no user unit"

# The clean root: the files above, or a fresh Debian with the package installed by apt.
if [ -z "$chroot_cache" ]; then
  root=
  bindir=$x/bin apps=$x/share/applications
else
  if [ ! -x "$chroot_cache/root/usr/bin/apt-get" ]; then
    note "debootstrap into $chroot_cache"
    rm -rf "$chroot_cache/root"
    mkdir -p "$chroot_cache"
    debootstrap --variant=minbase bookworm "$chroot_cache/root" \
      "${MURMELO_DEBIAN_MIRROR:-http://deb.debian.org/debian}" >"$chroot_cache/debootstrap.log" 2>&1 ||
      fail "debootstrap: see $chroot_cache/debootstrap.log"
  fi
  root=$tmp/root
  cp -a "$chroot_cache/root" "$root"
  cp "$deb" "$root/tmp/murmelo.deb"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  chroot "$root" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends \
    /tmp/murmelo.deb xvfb xauth x11-utils imagemagick >"$tmp/apt.log" 2>&1 ||
    { tail -20 "$tmp/apt.log" >&2; fail "apt-get install of the package"; }
  note "installed with apt into a fresh Debian 12 root"
  bindir=/usr/bin apps=/usr/share/applications unit=$root/usr/lib/systemd/user/murmelo-hub.service
  cp "$0" "$root/tmp/test-package.sh"
fi

out=$build/package-test
mkdir -p "$out"
home=$tmp/home
mkdir -p "$home"
screen="-noreset -screen 0 2000x1400x24"
for scale in "${scales[@]}"; do
  if [ -z "$root" ]; then
    # The icons are found through the data folders, as those of an installed package are.
    HOME=$home PATH="$bindir:$PATH" XDG_DATA_DIRS="$x/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
      xvfb-run -a -s "$screen" \
      bash "$repo/scripts/test-package.sh" --inside-x "$apps" "$scale" "$out/$scale"
  else
    chroot "$root" env -i HOME=/tmp PATH=/usr/bin:/bin xvfb-run -a -s "$screen" \
      bash /tmp/test-package.sh --inside-x "$apps" "$scale" "/tmp/$scale"
    cp "$root/tmp/$scale"-* "$out/" 2>/dev/null || true
  fi
done

if [ -z "$root" ]; then
  PATH="$bindir:$PATH" check_unit "$unit"
else
  cp "$unit" "$tmp/unit"
  chroot "$root" env -i PATH=/usr/bin:/bin bash -c "$(declare -f fail note check_unit); check_unit /usr/lib/systemd/user/murmelo-hub.service"
fi
note "passed"
