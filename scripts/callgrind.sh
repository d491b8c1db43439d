#!/usr/bin/env bash
# Instructions per decode (callgrind), the same cases as scripts/bench.sh:
# each of our outputs and scales per image, libjpeg-turbo's fast decodes for
# reference, and our scalar build. Counts do not change from run to run, so
# they show small gains and losses that timings on a busy machine hide; they
# are not times (a 16-byte vector instruction counts as one).
#
#   bash scripts/callgrind.sh              table for all images (about 1 minute)
#   bash scripts/callgrind.sh --profile    and the hottest functions of our
#                                          RGB565 decode of tulips at each scale
#   IMAGES="tulips photo1920" bash scripts/callgrind.sh   only these images
#   TOP=25 bash scripts/callgrind.sh --profile            functions listed
#
# Builds in build-callgrind/ (BUILD_DIR), Release with -g; callgrind files go
# to BUILD_DIR/cg/.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-callgrind}
IMAGES=${IMAGES:-tulips photo640_444 photo640_422 photo640_440 photo640_gray photo1920}
TOP=${TOP:-15}
PROFILE=0
for a in "$@"; do
  case "$a" in
    --profile) PROFILE=1 ;;
    *) echo "usage: $0 [--profile]" >&2; exit 2 ;;
  esac
done

bash "$ROOT/scripts/ensure_pkgs.sh" g++ cmake make valgrind libbenchmark-dev libjpeg62-turbo-dev \
  libjpeg-turbo-progs libstb-dev python3 python3-skimage imagemagick

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
  -DVELDRIX_BUILD_TESTS=OFF -DVELDRIX_BUILD_TOOLS=OFF -DVELDRIX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target veldrix_count veldrix_count_scalar -j"$(nproc)" >/dev/null
[ -x "$BUILD_DIR/bench/veldrix_count" ] || { echo "veldrix_count was not built (Google Benchmark missing?)" >&2; exit 1; }
bash "$ROOT/bench/make_images.sh" "$BUILD_DIR/images" >/dev/null
CG=$BUILD_DIR/cg
rm -rf "$CG"
mkdir -p "$CG"

# One line per case: BINARY LIB OUTPUT IMAGE SCALE
cases=$CG/cases.txt
: >"$cases"
for img in $IMAGES; do
  for s in 1 2 4 8; do
    for o in rgb565 rgb565_fb rgb32 gray8 rgb565_smooth; do echo "veldrix_count veldrix $o $img $s" >>"$cases"; done
    for o in rgb565 rgb32; do echo "veldrix_count_scalar veldrix $o $img $s" >>"$cases"; done
    for o in rgb565 rgbx gray; do echo "veldrix_count libjpeg-turbo $o $img $s" >>"$cases"; done
  done
done

count_one() {
  local bin=$1 lib=$2 out=$3 img=$4 s=$5
  local tag=$lib; [ "$bin" = veldrix_count_scalar ] && tag=veldrix-scalar
  local f="$CG/$tag.$out.$img.$s"
  if valgrind --tool=callgrind --collect-atstart=no --toggle-collect=veldrix_count_measured \
      --callgrind-out-file="$f.out" "$BUILD_DIR/bench/$bin" "$lib" "$out" \
      "$BUILD_DIR/images/$img.jpg" "$s" >"$f.log" 2>&1; then
    awk '/^totals:/ {print $2}' "$f.out" >"$f.ir"
  else
    echo fail >"$f.ir"
  fi
}
export -f count_one
export CG BUILD_DIR
start=$(date +%s)
xargs -P "$(nproc)" -L 1 bash -c 'count_one "$@"' _ <"$cases"
echo "callgrind: $(wc -l <"$cases") decodes counted in $(($(date +%s) - start)) s"

python3 - "$CG" $IMAGES <<'PY'
import os, sys
cg, images = sys.argv[1], sys.argv[2:]

def ir(tag, out, img, s):
    try:
        v = open(os.path.join(cg, "%s.%s.%s.%d.ir" % (tag, out, img, s))).read().strip()
        return int(v)
    except (OSError, ValueError):
        return None

def m(v):
    return "fail" if v is None else "%.2f" % (v / 1e6)

def r(a, b):
    return "-" if a is None or b is None else "%.2f" % (a / b)

print("\n### Instructions per decode (millions; ratio = ours / libjpeg-turbo fast, same output)\n")
cols = ["image", "scale", "rgb565", "ljt rgb565", "ratio", "rgb565_fb", "ratio",
        "rgb32", "ljt rgbx", "ratio", "gray8", "ljt gray", "ratio", "scalar rgb565", "ratio",
        "scalar rgb32", "ratio"]
print("| " + " | ".join(cols) + " |")
print("|" + "|".join("---" for _ in cols) + "|")
for img in images:
    for s in (1, 2, 4, 8):
        o565, ofb, o32, og = (ir("veldrix", o, img, s) for o in ("rgb565", "rgb565_fb", "rgb32", "gray8"))
        sc, sc32 = (ir("veldrix-scalar", o, img, s) for o in ("rgb565", "rgb32"))
        l565, lx, lg = (ir("libjpeg-turbo", o, img, s) for o in ("rgb565", "rgbx", "gray"))
        row = [img, "1/%d" % s, m(o565), m(l565), r(o565, l565), m(ofb), r(ofb, l565),
               m(o32), m(lx), r(o32, lx), m(og), m(lg), r(og, lg), m(sc), r(sc, l565), m(sc32), r(sc32, lx)]
        print("| " + " | ".join(row) + " |")
PY

python3 - "$CG" $IMAGES <<'PY'
import os, sys
cg, images = sys.argv[1], sys.argv[2:]
def ir(out, img, s):
    try:
        return int(open(os.path.join(cg, "veldrix.%s.%s.%d.ir" % (out, img, s))).read().strip())
    except (OSError, ValueError):
        return None
print("\n### JPEG_OPT_SMOOTH: instructions per RGB565 decode (millions) and ratio to the default\n")
print("| image | 1/1 | 1/2 | 1/4 | 1/8 |")
print("|---|---|---|---|---|")
for img in images:
    cells = []
    for s in (1, 2, 4, 8):
        a, b = ir("rgb565", img, s), ir("rgb565_smooth", img, s)
        cells.append("fail" if a is None or b is None else "%.2f (%.2f)" % (b / 1e6, b / a))
    print("| " + img + " | " + " | ".join(cells) + " |")
PY

if [ $PROFILE -eq 1 ]; then
  for s in 1 2 4 8; do
    f=$CG/veldrix.rgb565.tulips.$s.out
    [ -f "$f" ] || continue
    echo
    echo "### Hottest functions, our RGB565 decode of tulips at 1/$s (exclusive instructions)"
    echo
    echo '```'
    callgrind_annotate --auto=no --threshold=100 "$f" 2>/dev/null |
      awk -v top="$TOP" '/PROGRAM TOTALS/ {print; next}
                         /file:function/ {on = 1; next}
                         on && /^ *[0-9,]+ +\(/ && n < top {sub(/ \[[^]]*\]$/, ""); print; n++}'
    echo '```'
    echo
    echo "Hottest lines of src/VELDRIX.cpp (inlined helpers counted where they are written):"
    echo
    echo '```'
    callgrind_annotate --auto=yes --threshold=100 "$f" 2>/dev/null | python3 -c '
import re, sys
top = int(sys.argv[1])
on, line, rows = False, 0, []
for t in sys.stdin:
    t = t.rstrip("\n")
    if t.startswith("-- Auto-annotated source:"):
        on = t.endswith("src/VELDRIX.cpp")
        continue
    if not on:
        continue
    m = re.match(r"-- line (\d+) -+$", t)
    if m:
        line = int(m.group(1))
        continue
    m = re.match(r" *([0-9,]+|\.) (\( *[0-9.]+%\))? *(.*)$", t)
    if not m or line == 0:
        continue
    if m.group(1) != "." and not m.group(3).startswith("=>"):
        rows.append((int(m.group(1).replace(",", "")), line, m.group(2) or "", m.group(3)))
    if not m.group(3).startswith("=>"):
        line += 1
for n, l, pct, src in sorted(rows, reverse=True)[:top]:
    print("%11s %s  %5d: %s" % (format(n, ","), pct, l, src.strip()[:90]))
' "$TOP"
    echo '```'
  done
fi
