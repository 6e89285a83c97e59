#!/usr/bin/env bash
# install_test.sh BUILD SOURCE mpi|no-mpi: cmake --install of the build tree
# into a scratch prefix. The programs under bin/ (hexlet-digits-mpi where it
# was built), a man page for each under share/man/man1/, the README under
# share/doc/hexlet/. Each page of hexlet-digits and hexlet-digits-mpi has
# its sections, names every option its program's --help shows (those of
# every command of hexlet-digits too) and every HEXLET_ variable the
# sources read, and groff reads it without a warning.
set -euo pipefail
build=$1
source=$2
mpi=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
fail() { echo "$*"; status=1; }

files=(bin/hexlet bin/hexlet-digits share/man/man1/hexlet.1 share/man/man1/hexlet-digits.1 share/doc/hexlet/README.md)
[ "$mpi" = mpi ] && files+=(bin/hexlet-digits-mpi share/man/man1/hexlet-digits-mpi.1)
for f in "${files[@]}"; do
  [ -s "$prefix/$f" ] || fail "missing: $f"
done
for p in hexlet hexlet-digits $([ "$mpi" = mpi ] && echo hexlet-digits-mpi); do
  [ -x "$prefix/bin/$p" ] || fail "$p is not executable"
done

# The variables the programs read.
variables=$(grep -rhoE 'getenv\("HEXLET_[A-Z_]+"\)' "$source"/common "$source"/digits "$source"/exact "$source"/mpi |
            grep -oE 'HEXLET_[A-Z_]+' | sort -u)
[ -n "$variables" ] || fail "no HEXLET_ variable found in the sources"

# check_page PROGRAM "SECTION..." HELP...: the page of PROGRAM has those
# sections, every option of the HELP texts and every variable.
check_page() {
  local program=$1 sections=$2
  shift 2
  local page="$prefix/share/man/man1/$program.1"
  [ -s "$page" ] || return 0
  local text
  # What a reader sees: no comment lines.
  text=$(sed '/^\.\\"/d; s/\\-/-/g; s/\\f[BIRP]//g' "$page")
  local s
  while read -r s; do
    [ -n "$s" ] || continue
    grep -qE "^\.SH \"?$s\"?\$" <<<"$text" || fail "the page of $program lacks the section $s"
  done <<<"$sections"
  local o
  for o in $(printf '%s\n' "$@" | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$o" <<<"$text" || fail "the page of $program lacks $o"
  done
  local environment
  environment=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' <<<"$text")
  for v in $variables; do
    grep -qF "$v" <<<"$environment" || fail "the ENVIRONMENT of $program's page lacks $v"
  done
  if command -v groff >/dev/null; then
    local warnings
    warnings=$(groff -man -ww -z "$page" 2>&1) || true
    [ -z "$warnings" ] || fail "groff on the page of $program: $warnings"
  fi
}

digits="$prefix/bin/hexlet-digits"
main_help=$("$digits" --help)
# The commands, as the main --help lists them, and each one's --help.
commands=$(sed -n '/^Commands/,/^$/p' <<<"$main_help" | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "no command in hexlet-digits --help"
helps=("$main_help")
for c in $commands; do
  helps+=("$("$digits" "$c" --help)") || fail "hexlet-digits $c --help fails"
done
for v in $variables; do
  grep -qF "$v" <<<"$main_help" || fail "hexlet-digits --help lacks $v"
done
check_page hexlet-digits "NAME
SYNOPSIS
DESCRIPTION
OPTIONS
COMMANDS
ENVIRONMENT
FILES
EXIT STATUS
EXAMPLES
SEE ALSO" "${helps[@]}"
text=$(sed '/^\.\\"/d; s/\\-/-/g; s/\\f[BIRP]//g' "$prefix/share/man/man1/hexlet-digits.1")
for c in $commands; do
  grep -qE "^\.(B|TP) *$c( |\$)|^\.B $c " <<<"$text" || fail "the page of hexlet-digits has no entry for $c"
done

if [ "$mpi" = mpi ]; then
  check_page hexlet-digits-mpi "NAME
SYNOPSIS
DESCRIPTION
OPTIONS
ENVIRONMENT
EXIT STATUS
SEE ALSO" "$("$prefix/bin/hexlet-digits-mpi" --help)"
fi
exit $status
