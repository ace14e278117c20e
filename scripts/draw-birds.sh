#!/usr/bin/env bash
# Draws the page's background plate: two small birds on a rock among grasses,
# hand-coloured in soft washes on a cream square, transparent around it.
set -euo pipefail
out=${1:-"$(dirname "$0")/../web/img/birds.png"}
grass=()
for i in $(seq 0 22); do
    x=$((40 + i * 17 + (i * 37 % 11)))
    h=$((90 + (i * 53 % 120)))
    lean=$(( (i * 29 % 41) - 20 ))
    grass+=(-stroke "rgba(96,128,70,0.85)" -strokewidth $((1 + i % 3)) -fill none
            -draw "bezier $x,540 $((x + lean / 2)),$((540 - h / 2)) $((x + lean)),$((540 - h))")
done
convert -size 457x698 xc:none \
    -fill "#f3ead3" -stroke "#d9c9a3" -strokewidth 2 -draw "rectangle 10,120 446,556" \
    -fill "rgba(214,196,150,0.35)" -stroke none -draw "ellipse 228,520 200,30 0,360" \
    "${grass[@]}" \
    -fill "#9a8f80" -stroke "#6d6256" -strokewidth 2 \
    -draw "polygon 110,530 140,440 205,405 290,415 345,455 360,530" \
    -fill "rgba(190,180,165,0.7)" -stroke none -draw "polygon 150,440 205,415 270,420 240,450 180,460" \
    -fill "rgba(80,70,60,0.35)" -draw "polygon 290,470 345,460 355,525 300,528" \
    -fill "#8a5a3b" -stroke "#4e3422" -strokewidth 2 \
    -draw "ellipse 200,370 38,24 -20,360" \
    -fill "#d98a4e" -stroke none -draw "ellipse 206,382 24,14 -15,360" \
    -fill "#8a5a3b" -stroke "#4e3422" -strokewidth 2 -draw "circle 232,338 232,356" \
    -fill "#5b3b25" -stroke "#4e3422" -draw "polygon 168,362 128,350 132,366 165,378" \
    -fill "#e0b25a" -stroke "#6b4a1c" -strokewidth 1 -draw "polygon 249,334 266,338 249,342" \
    -fill "#1d1410" -stroke none -draw "circle 238,333 238,336" \
    -stroke "#4e3422" -strokewidth 2 -draw "line 196,392 192,408" -draw "line 210,392 212,408" \
    -fill "#6f7c8c" -stroke "#3d4654" -strokewidth 2 \
    -draw "ellipse 292,385 34,21 15,360" \
    -fill "#efe2c4" -stroke none -draw "ellipse 286,394 22,12 10,360" \
    -fill "#6f7c8c" -stroke "#3d4654" -strokewidth 2 -draw "circle 264,360 264,377" \
    -fill "#4a5462" -stroke "#3d4654" -draw "polygon 322,392 360,402 356,414 318,404" \
    -fill "#e0b25a" -stroke "#6b4a1c" -strokewidth 1 -draw "polygon 248,356 232,360 248,364" \
    -fill "#1d1410" -stroke none -draw "circle 258,355 258,358" \
    -stroke "#3d4654" -strokewidth 2 -draw "line 288,404 284,414" -draw "line 300,404 302,414" \
    -stroke "rgba(96,128,70,0.9)" -strokewidth 2 -fill none \
    -draw "bezier 95,545 120,470 150,420" -draw "bezier 370,545 360,480 395,430" \
    -draw "bezier 330,545 350,500 330,440" \
    -fill "rgba(150,170,110,0.6)" -stroke none \
    -draw "ellipse 122,470 6,18 -25,360" -draw "ellipse 386,450 6,18 30,360" \
    -fill "rgba(120,100,60,0.9)" -draw "ellipse 150,420 4,10 -30,360" -draw "ellipse 395,430 4,10 25,360" \
    -blur 0x0.6 \
    -define png:exclude-chunks=date,time PNG32:"$out"
echo "draw-birds: wrote $out"
