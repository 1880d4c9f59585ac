#!/bin/sh
# Checks that every relative link in the documents leads to a file: in the source tree, and in
# /usr/share/doc/tandril as the tandril package lays it out (debian/tandril.docs at its top,
# the documents of debian/tandril.install in the folders it names), so that the installed
# README's links work too.
#   check_doc_links.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "FILE: LINK" for each relative link of the Markdown files under DIR that names no
# file (anchors are dropped; web addresses and bare anchors are not looked at).
broken_links() {
  find "$1" -name '*.md' -not -path '*/build*' -not -path '*/.git/*' | sort | while read -r md; do
    grep -oE '\]\([^)]+\)' "$md" | sed 's/^](//; s/)$//' | while read -r link; do
      case $link in
      http://* | https://* | mailto:* | '#'*) continue ;;
      esac
      target=${link%%#*}
      [ -e "$(dirname "$md")/$target" ] || echo "${md#"$1"/}: $target"
    done
  done
}

status=0
broken_links "$src" >"$work/source"
if [ -s "$work/source" ]; then
  echo "links in the source tree that lead nowhere:"
  cat "$work/source"
  status=1
fi

# The package's documents, laid out as dh_installdocs and dh_install lay them out.
doc=$work/doc
mkdir -p "$doc"
while read -r file; do
  [ -n "$file" ] && cp "$src/$file" "$doc/"
done <"$src/debian/tandril.docs"
grep -E ' usr/share/doc/tandril(/|$)' "$src/debian/tandril.install" | while read -r from to; do
  dest=$doc/${to#usr/share/doc/tandril}
  mkdir -p "$dest"
  # The pattern is the package's, expanded in the source tree as dh_install does.
  (cd "$src" && for f in $from; do cp "$f" "$dest/"; done)
done
broken_links "$doc" >"$work/installed"
if [ -s "$work/installed" ]; then
  echo "links in /usr/share/doc/tandril that lead nowhere once installed:"
  cat "$work/installed"
  status=1
fi
exit "$status"
