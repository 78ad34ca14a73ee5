#!/usr/bin/env bash
# Makes the background pictures of the two sample skins under skins/: bgControl for the
# right panel (136 x 448) and bgType for the bottom panel (686 x 48), baseline JPEG.
# Deterministic (fixed seeds). Needs ImageMagick's convert.
set -euo pipefail
skins=${1:-"$(dirname "$0")/../skins"}
jpeg=(-colorspace sRGB -type TrueColor -interlace none -sampling-factor 2x2,1x1,1x1
      -quality 90 -strip)
mkdir -p "$skins/night" "$skins/day"

# Night: deep blue fading into black, a few faint stars.
stars=()
for xy in 18,40 95,22 60,120 120,180 30,260 104,330 70,410 12,430 125,90 44,200; do
    stars+=(-draw "point ${xy}" -draw "circle ${xy} ${xy%,*},$(( ${xy#*,} + 1 ))")
done
convert -size 136x448 gradient:'#23324f-#07090f' -fill '#c8d8ff' -stroke none "${stars[@]}" \
    -fill '#ffffff10' -draw "circle 110,60 110,10" "${jpeg[@]}" "$skins/night/bgControl.jpg"
convert -size 686x48 gradient:'#1c2740-#0b0f18' -seed 5 \
    \( -size 686x48 plasma:'#000000-#30405f' -blur 0x4 \) -compose screen -composite \
    "${jpeg[@]}" "$skins/night/bgType.jpg"

# Day: pale sky with soft clouds.
convert -size 136x448 gradient:'#bfe1fb-#fbfdff' -fill '#ffffffc0' -stroke none \
    -draw "ellipse 40,70 38,14 0,360" -draw "ellipse 80,62 30,12 0,360" \
    -draw "ellipse 96,250 36,12 0,360" -draw "ellipse 60,256 28,10 0,360" -blur 0x2 \
    "${jpeg[@]}" "$skins/day/bgControl.jpg"
convert -size 686x48 gradient:'#fbfdff-#cfe8fb' -fill '#ffffffb0' -stroke none \
    -draw "ellipse 120,30 70,10 0,360" -draw "ellipse 480,18 90,9 0,360" -blur 0x2 \
    "${jpeg[@]}" "$skins/day/bgType.jpg"
