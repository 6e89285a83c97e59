#!/usr/bin/env bash
# cmake --install of the build tree $1 into a scratch prefix: the programs
# under bin/, a man page for each under share/man/man1/, the README under
# share/doc/hexlet/; hexlet-digits' page names every option its --help shows.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/hexlet bin/hexlet-digits share/man/man1/hexlet.1 share/man/man1/hexlet-digits.1 \
         share/doc/hexlet/README.md; do
  [ -s "$prefix/$f" ] || { echo "missing: $f"; status=1; }
done
[ -x "$prefix/bin/hexlet" ] && [ -x "$prefix/bin/hexlet-digits" ] || { echo "programs not executable"; status=1; }
page=$(sed 's/\\-/-/g' "$prefix/share/man/man1/hexlet-digits.1")
options=$("$prefix/bin/hexlet-digits" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "no option in hexlet-digits --help"; status=1; }
for o in $options; do
  grep -qF -- "$o" <<<"$page" || { echo "man page of hexlet-digits lacks $o"; status=1; }
done
exit $status
