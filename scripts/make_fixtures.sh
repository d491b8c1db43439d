#!/usr/bin/env bash
# Regenerates every committed test fixture from the photos in test_images/,
# with Debian's tools (libjpeg-turbo-progs, netpbm, imagemagick, exiftool):
#   tests/package/data/*.jpg     tests/package/make_fixtures.py (the Arduino example's picture too)
#   tests/cross/images/*.jpg     tests/cross/make_images.sh
#   tests/robust/inputs/*.jpg    tests/robust/make_inputs.sh (from scripts/make_corpus.sh)
# and embeds them (scripts/embed_images.py: one header per picture beside its
# .jpg, and the tables tests/cross/images.h and tests/robust/inputs.h).
#
# usage: scripts/make_fixtures.sh           regenerate in place
#        scripts/make_fixtures.sh --check   regenerate in a copy of the work tree and
#                                           require the same bytes as committed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/ensure_pkgs.sh" python3 libjpeg-turbo-progs netpbm imagemagick libimage-exiftool-perl

fixtures=(tests/package/data tests/cross/images tests/robust/inputs test_images/tulips.h tests/cross/images.h
          tests/robust/inputs.h examples/DecodeToDisplay/sample_image.h)

regenerate() {  # DIR
  python3 "$1/tests/package/make_fixtures.py" >/dev/null
  sh "$1/tests/cross/make_images.sh" >/dev/null
  bash "$1/tests/robust/make_inputs.sh" >/dev/null
  python3 "$1/scripts/embed_images.py" --check
}

if [ "${1:-}" != --check ]; then
  regenerate "$root"
  exit
fi
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
(cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$copy")
regenerate "$copy"
status=0
for f in "${fixtures[@]}"; do
  if ! diff -rq "$root/$f" "$copy/$f" >/dev/null; then
    echo "regenerated $f differs from the committed one:"
    diff -rq "$root/$f" "$copy/$f" | sed 's/^/  /' | head -n 20
    status=1
  fi
done
[ "$status" = 0 ] && echo "every fixture regenerates to the committed bytes"
exit "$status"
