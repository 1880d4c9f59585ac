#!/bin/sh
# Checks that tandril --help and the tandril(1) page name the same commands, and that every
# option the help shows is on the page.
#   check_verbs.sh TANDRIL_BINARY PAGE
set -eu
cli=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/help_options.sh"

# The names listed under "Subcommands:" in one help text.
subcommands() {
  awk '/^Subcommands:/ { on = 1; next } on && /^[^ ]/ { on = 0 } on && NF { print $1 }'
}

"$cli" --help >"$work/help"
long_options <"$work/help" >"$work/options"
for verb in $(subcommands <"$work/help"); do
  echo "$verb"
  "$cli" "$verb" --help >"$work/help.$verb"
  long_options <"$work/help.$verb" >>"$work/options"
  for sub in $(subcommands <"$work/help.$verb"); do
    echo "$verb $sub"
    "$cli" "$verb" "$sub" --help | long_options >>"$work/options"
  done
done | sort -u >"$work/help_verbs"

# On the page: each ".It Cm VERB" entry of COMMANDS, and the sub-commands that follow as
# ".Cm a | b" before the first other macro (which name VERB too).
awk '
  /^\.Sh / { on = ($2 == "COMMANDS"); next }
  on && /^\.It Cm / {
    verb = $3
    print verb
    if ($4 != "Cm") next
    for (i = 5; i <= NF; i++) {
      if ($i == "|") continue
      if ($i ~ /^[A-Z][a-z][a-z]?$/) break
      print verb " " $i
    }
  }' "$page" | sort -u >"$work/page_verbs"

status=0
if ! diff -u "$work/help_verbs" "$work/page_verbs" >"$work/diff"; then
  echo "tandril --help (-) and $page (+) name different commands:"
  cat "$work/diff"
  status=1
fi
if ! options_on_page tandril "$work/options" "$page"; then
  status=1
fi
[ "$status" = 0 ] && echo "tandril --help and $page agree: $(wc -l <"$work/help_verbs") commands"
exit "$status"
