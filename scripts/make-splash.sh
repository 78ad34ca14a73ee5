#!/usr/bin/env bash
# Makes the five splash pictures SPL_PIC0..SPL_PIC4 of the desk: 500 x 375 baseline JFIF,
# three components. Deterministic (fixed seeds), so running it again gives the same look.
# Needs ImageMagick's convert.
set -euo pipefail
out=${1:-"$(dirname "$0")/../client/resources"}
mkdir -p "$out"
size=500x375
jpeg=(-colorspace sRGB -type TrueColor -interlace none -sampling-factor 2x2,1x1,1x1
      -quality 88 -strip)

# Speech bubbles: the chat's own motif, scattered over each background.
bubbles() {
    bubble=(-fill "$1" -stroke "$2" -strokewidth 3
        -draw "roundrectangle 40,70 230,150 28,28" -draw "polygon 80,148 70,185 115,148"
        -draw "roundrectangle 270,120 460,200 28,28" -draw "polygon 420,198 440,235 395,198"
        -draw "roundrectangle 150,215 330,285 26,26" -draw "polygon 190,283 180,318 222,283")
}

bubbles '#ffffff40' '#ffffffa0'
convert -size $size -seed 11 plasma:'#0b1d51-#2f6fb0' -blur 0x6 \
    "${bubble[@]}" "${jpeg[@]}" "$out/SPL_PIC0.jpg"
bubbles '#00000030' '#ffe08a'
convert -size $size gradient:'#ff9a3c-#5b1a6e' \
    "${bubble[@]}" "${jpeg[@]}" "$out/SPL_PIC1.jpg"
bubbles '#ffffff50' '#103820'
convert -size $size -seed 23 plasma:'#0e4d2b-#8fd18a' -blur 0x10 -modulate 100,80 \
    "${bubble[@]}" "${jpeg[@]}" "$out/SPL_PIC2.jpg"
bubbles '#7fd4ff30' '#7fd4ff'
convert -size $size radial-gradient:'#4a4a7a-#10101c' \
    -fill '#ffffff18' -stroke none \
    -draw "circle 120,110 120,20" -draw "circle 400,260 400,140" -draw "circle 300,60 300,30" \
    "${bubble[@]}" "${jpeg[@]}" "$out/SPL_PIC3.jpg"
bubbles '#ffffff38' '#3a0808'
convert -size $size -seed 37 plasma:'#7a1010-#e8b04a' -blur 0x12 -swirl 60 \
    "${bubble[@]}" "${jpeg[@]}" "$out/SPL_PIC4.jpg"
