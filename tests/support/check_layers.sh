#!/bin/sh
# Checks that each library of the system uses only the libraries under it.
#   check_layers.sh NM --layer NAME:LINKED FILE... --layer NAME:LINKED FILE...
# The layers come in order, lowest first. LINKED is the comma-separated list
# of the targets the layer's link reaches (its link interface, followed
# through); FILE are its archives or objects. A layer fails when its link
# reaches a layer above it, or when a symbol it leaves undefined is defined
# (strongly) by the files of a layer above it.
set -eu
nm=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count=0
while [ $# -gt 0 ]; do
  [ "$1" = --layer ] || { echo "expected --layer, got $1" >&2; exit 2; }
  count=$((count + 1))
  echo "${2%%:*}" > "$work/name.$count"
  echo "${2#*:}" | tr ',' '\n' > "$work/linked.$count"
  shift 2
  : > "$work/files.$count"
  while [ $# -gt 0 ] && [ "$1" != --layer ]; do
    echo "$1" >> "$work/files.$count"
    shift
  done
  xargs "$nm" --undefined-only --format=just-symbols < "$work/files.$count" 2>/dev/null |
    grep -v ':$' | grep . | sort -u > "$work/undefined.$count" || true
  xargs "$nm" --defined-only --format=posix < "$work/files.$count" 2>/dev/null |
    awk '$2 ~ /^[TDBRC]$/ { print $1 }' | sort -u > "$work/defined.$count"
done

status=0
i=1
while [ $i -le $count ]; do
  name=$(cat "$work/name.$i")
  j=$((i + 1))
  while [ $j -le $count ]; do
    above=$(cat "$work/name.$j")
    if grep -qx "$above" "$work/linked.$i"; then
      echo "$name links $above, a layer above it"
      status=1
    fi
    comm -12 "$work/undefined.$i" "$work/defined.$j" > "$work/used"
    if [ -s "$work/used" ]; then
      echo "$name uses code of $above, a layer above it:"
      c++filt < "$work/used" | sed 's/^/  /'
      status=1
    fi
    j=$((j + 1))
  done
  i=$((i + 1))
done
[ $status -eq 0 ] && echo "each of $count layers uses only the layers under it"
exit $status
