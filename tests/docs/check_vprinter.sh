#!/bin/sh
# Checks that tandril-vprinter --help and the tandril-vprinter(1) page name the same control
# files, and that every option the help shows is on the page.
#   check_vprinter.sh VPRINTER_BINARY PAGE
set -eu
tool=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/help_options.sh"

"$tool" --help >"$work/help"
grep -oE 'ctl/lpN/[a-z_]+' "$work/help" | sed 's|ctl/lpN/||' | sort -u >"$work/help_files"
# The page lists each control file as ".It Pa NAME" under "Control files".
awk '/^\.Ss / { on = ($0 ~ /Control files/); next } /^\.S[hs] / { on = 0 }
     on && /^\.It Pa / { print $3 }' "$page" | sort -u >"$work/page_files"

status=0
if ! diff -u "$work/help_files" "$work/page_files" >"$work/diff"; then
  echo "tandril-vprinter --help (-) and $page (+) name different control files:"
  cat "$work/diff"
  status=1
fi
long_options <"$work/help" >"$work/options"
if ! options_on_page tandril-vprinter "$work/options" "$page"; then
  status=1
fi
[ "$status" = 0 ] && echo "tandril-vprinter --help and $page agree: $(wc -l <"$work/help_files") control files"
exit "$status"
