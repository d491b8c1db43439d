#!/usr/bin/env bash
# Usage: scripts/check_noheap.sh [ARCHIVE_OR_OBJECT...]
#
# Fails when the library refers to any heap function: malloc, calloc,
# realloc, free, the aligned allocators, strdup, or operator new/delete in any
# form (_Znw*, _Zna*, _Zdl*, _Zda*). With no argument it compiles
# src/VELDRIX.cpp itself (default and scalar paths, -O2 and -Os); with
# arguments it inspects those files (for instance the CMake archives).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
# Run by CTest too: installs nothing (scripts/test.sh installs the tools).
command -v nm >/dev/null || { echo "check_noheap: nm (binutils) is missing" >&2; exit 1; }
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  for v in "O2:" "Os:" "O2:-DVELDRIX_NO_SIMD" "Os:-DVELDRIX_NO_SIMD"; do
    opt="${v%%:*}"; def="${v#*:}"
    obj="$tmp/VELDRIX_${opt}${def:+_scalar}.o"
    g++ -std=c++11 "-$opt" $def -fno-exceptions -fno-rtti -I"$root/src" -c "$root/src/VELDRIX.cpp" -o "$obj"
    files+=("$obj")
  done
fi
bad='^(malloc|calloc|realloc|reallocarray|free|cfree|memalign|posix_memalign|aligned_alloc|valloc|pvalloc|strdup|strndup|_Znw.*|_Zna.*|_Zdl.*|_Zda.*)(@.*)?$'
status=0
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "check_noheap: no such file: $f" >&2; exit 2; }
  hits="$(nm -u "$f" | awk '{print $NF}' | grep -E "$bad" | sort -u || true)"
  if [ -n "$hits" ]; then
    echo "FAIL $f refers to heap functions:"
    echo "$hits" | while read -r s; do echo "  $s  ($(echo "$s" | c++filt))"; done
    status=1
  else
    echo "ok   $f: $(nm -u "$f" | wc -l) undefined symbols, none of them a heap function"
  fi
done
exit $status
