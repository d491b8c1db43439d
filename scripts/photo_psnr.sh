#!/usr/bin/env bash
# PSNR per scale on real camera photographs shipped in Debian packages: the
# table of scripts/psnr_table.sh (this library by default and with
# JPEG_OPT_SMOOTH, and libjpeg-turbo's accurate decode at each scale, all
# against libjpeg-turbo's accurate full-size decode averaged to the scale)
# over 51 photographs of many sizes (259 x 194 to 6028 x 3391), samplings
# (4:2:0, 4:2:2, 4:4:4, grey) and qualities, baseline and progressive.
#
# The packages are fetched with `apt-get download` (about 250 MB, not
# installed) and unpacked into the build folder; the photographs are picked
# by name below (the packages' renders, paintings, logos and screenshots are
# left out). This is a measurement, not a test step: the download is too
# large for the test script.
#
#   bash scripts/photo_psnr.sh [--per-file]   (BUILD_DIR, default build-photos/)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-photos}
bash "$ROOT/scripts/ensure_pkgs.sh" g++ cmake make libjpeg62-turbo-dev libjpeg-turbo-progs \
  libgtest-dev libgmock-dev

PACKAGES="mate-backgrounds plasma-workspace-wallpapers lomiri-wallpapers-20.04 opencv-doc"
PHOTOS="
usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg
usr/share/backgrounds/mate/nature/Aqua.jpg
usr/share/backgrounds/mate/nature/Blinds.jpg
usr/share/backgrounds/mate/nature/Dune.jpg
usr/share/backgrounds/mate/nature/FreshFlower.jpg
usr/share/backgrounds/mate/nature/Garden.jpg
usr/share/backgrounds/mate/nature/GreenMeadow.jpg
usr/share/backgrounds/mate/nature/LadyBird.jpg
usr/share/backgrounds/mate/nature/RainDrops.jpg
usr/share/backgrounds/mate/nature/Storm.jpg
usr/share/backgrounds/mate/nature/TwoWings.jpg
usr/share/backgrounds/mate/nature/Wood.jpg
usr/share/backgrounds/mate/nature/YellowFlower.jpg
usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg
usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg
usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg
usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg
usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg
usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg
usr/share/wallpapers/Grey/contents/images/2560x1600.jpg
usr/share/wallpapers/Kite/contents/images/2560x1600.jpg
usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg
usr/share/wallpapers/Path/contents/images/2560x1600.jpg
usr/share/wallpapers/Volna/contents/images/5120x2880.jpg
usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg
usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg
usr/share/doc/opencv-doc/examples/data/HappyFish.jpg
usr/share/doc/opencv-doc/examples/data/aero1.jpg
usr/share/doc/opencv-doc/examples/data/aero3.jpg
usr/share/doc/opencv-doc/examples/data/aloeL.jpg
usr/share/doc/opencv-doc/examples/data/apple.jpg
usr/share/doc/opencv-doc/examples/data/baboon.jpg
usr/share/doc/opencv-doc/examples/data/board.jpg
usr/share/doc/opencv-doc/examples/data/building.jpg
usr/share/doc/opencv-doc/examples/data/butterfly.jpg
usr/share/doc/opencv-doc/examples/data/ela_original.jpg
usr/share/doc/opencv-doc/examples/data/fruits.jpg
usr/share/doc/opencv-doc/examples/data/home.jpg
usr/share/doc/opencv-doc/examples/data/leuvenA.jpg
usr/share/doc/opencv-doc/examples/data/messi5.jpg
usr/share/doc/opencv-doc/examples/data/orange.jpg
usr/share/doc/opencv-doc/examples/data/squirrel_cls.jpg
usr/share/doc/opencv-doc/examples/hfs/data/000.jpg
usr/share/doc/opencv-doc/examples/hfs/data/001.jpg
usr/share/doc/opencv-doc/examples/hfs/data/002.jpg
usr/share/doc/opencv-doc/examples/text/scenetext01.jpg
usr/share/doc/opencv-doc/examples/text/scenetext02.jpg
usr/share/doc/opencv-doc/examples/text/scenetext03.jpg
usr/share/doc/opencv-doc/examples/text/scenetext04.jpg
usr/share/doc/opencv-doc/examples/text/scenetext05.jpg
usr/share/doc/opencv-doc/examples/text/scenetext06.jpg
"

mkdir -p "$BUILD_DIR/debs" "$BUILD_DIR/root" "$BUILD_DIR/photos"
(
  cd "$BUILD_DIR/debs"
  for p in $PACKAGES; do
    ls "$p"_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null 2>&1 ||
      { apt-get update >/dev/null && apt-get download "$p" >/dev/null; }
  done
  for d in *.deb; do dpkg -x "$d" "$BUILD_DIR/root"; done
)
files=()
for f in $PHOTOS; do
  name=$(echo "$f" | sed 's|usr/share/||; s|doc/opencv-doc/examples/||; s|/contents/images||; s|/|_|g')
  cp "$BUILD_DIR/root/$f" "$BUILD_DIR/photos/$name"
  files+=("$BUILD_DIR/photos/$name")
done

cmake -S "$ROOT" -B "$BUILD_DIR/build" -DCMAKE_BUILD_TYPE=Release -DVELDRIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR/build" --target psnr_scales -j 4 >/dev/null
echo "Real photographs (${#files[@]} files from $PACKAGES):"
echo
"$BUILD_DIR/build/tests/ref/psnr_scales" "$@" "${files[@]}"
