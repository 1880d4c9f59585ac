#!/bin/sh
# Lints one manual page and renders it as man(1) would; any warning fails.
#   check_page.sh PAGE
set -eu
page=$1
# mandoc's warnings and errors (its style hints aside).
mandoc -Tlint -Wwarning "$page"
# man-db renders through groff: its warnings, and nothing at all on stderr.
err=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$err" ]; then
  echo "man --warnings -l $page:"
  echo "$err"
  exit 1
fi
echo "$page: no warnings"
