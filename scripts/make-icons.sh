#!/usr/bin/env bash
# Draws the icons of both programs: a scalable SVG each, and PNGs in the freedesktop sizes
# under packaging/icons/<size>x<size>/. The PNGs are committed, so building needs no
# ImageMagick; run this again after changing a drawing here.
# The sizes up to 24 pixels get a plainer drawing with thicker strokes, so that they stay
# legible in a panel instead of becoming a grey smudge.
set -euo pipefail
cd "$(dirname "$0")/.."
out=packaging/icons
sizes=(16 22 24 32 48 64 128 256)
command -v convert >/dev/null || { echo "make-icons: ImageMagick's convert is needed" >&2; exit 1; }

# The colours are the desk's own: sky blue and money green panels, maroon labels, navy.
sky='#A6CAF0' green='#C0DCC0' maroon='#800000' navy='#000080' red='#D01010' teal='#107070'

# The desk: a speech bubble with three transcript lines, each opened by a nick in its colour.
desk_svg() { # $1 = "small" for the plain variant
  local stroke=10 lines
  if [ "$1" = small ]; then
    stroke=22
    lines="<rect x='56' y='66' width='144' height='34' rx='6' fill='$maroon' stroke='none'/>
  <rect x='56' y='120' width='96' height='34' rx='6' fill='$maroon' stroke='none'/>"
  else
    lines="<rect x='52' y='70' width='40' height='16' rx='8' fill='$red' stroke='none'/>
  <rect x='100' y='70' width='104' height='16' rx='8' fill='$maroon' stroke='none'/>
  <rect x='52' y='102' width='52' height='16' rx='8' fill='$navy' stroke='none'/>
  <rect x='112' y='102' width='72' height='16' rx='8' fill='$maroon' stroke='none'/>
  <rect x='52' y='134' width='32' height='16' rx='8' fill='$teal' stroke='none'/>
  <rect x='92' y='134' width='96' height='16' rx='8' fill='$maroon' stroke='none'/>"
  fi
  cat <<EOF
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <path d="M56 24 H200 A40 40 0 0 1 240 64 V150 A40 40 0 0 1 200 190 H118 L60 238 L72 190 H56
           A40 40 0 0 1 16 150 V64 A40 40 0 0 1 56 24 Z"
        fill="$sky" stroke="$navy" stroke-width="$stroke" stroke-linejoin="round"/>
  $lines
</svg>
EOF
}

# The hub: one node in the middle relaying to the participants around it.
hub_svg() {
  local stroke=10 link=12 r=26 centre=38 nodes="" links="" n
  local -a xy
  if [ "$1" = small ]; then
    stroke=20 link=20 r=34 centre=50
    xy=(128,48 208,168 48,168)
  else
    xy=(128,46 199,87 199,169 128,210 57,169 57,87)
  fi
  for n in "${xy[@]}"; do
    links+="<line x1='128' y1='128' x2='${n%,*}' y2='${n#*,}' stroke='$navy' stroke-width='$link' stroke-linecap='round'/>"
    nodes+="<circle cx='${n%,*}' cy='${n#*,}' r='$r' fill='$sky' stroke='$navy' stroke-width='$stroke'/>"
  done
  cat <<EOF
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="44" fill="$green" stroke="#2E5E2E" stroke-width="$stroke"/>
  $links
  $nodes
  <circle cx="128" cy="128" r="$centre" fill="$maroon" stroke="$navy" stroke-width="$stroke"/>
</svg>
EOF
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/scalable"
for app in hub desk; do
  "${app}_svg" large >"$out/scalable/murmelo-$app.svg"
  "${app}_svg" small >"$tmp/murmelo-$app-small.svg"
  for s in "${sizes[@]}"; do
    src="$out/scalable/murmelo-$app.svg"
    [ "$s" -le 24 ] && src="$tmp/murmelo-$app-small.svg"
    mkdir -p "$out/${s}x${s}"
    # Rendered at 4x and reduced, which anti-aliases evenly at every size; -strip keeps the
    # files byte-stable between runs (no time stamps).
    convert -background none -density $((96 * s * 4 / 256)) "$src" \
      -resize "${s}x${s}" -strip "PNG32:$out/${s}x${s}/murmelo-$app.png"
  done
done
echo "icons written to $out"
