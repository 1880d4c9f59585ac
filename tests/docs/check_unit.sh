#!/bin/sh
# Checks a systemd unit: systemd-analyze verify finds nothing wrong with it (run on a
# copy whose ExecStart is the built program, as the installed one is not there yet), it
# runs tandril VERB as a service of TYPE (watch, notify unless named), and systemd-analyze
# security scores its exposure at most MAX tenths (15: 1.5; lower is better).
#   check_unit.sh UNIT TANDRIL_BINARY MAX [VERB TYPE]
set -eu
unit=$1
cli=$2
max=$3
verb=${4:-watch}
type=${5:-notify}
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze (Debian package systemd) checks the unit: scripts/install-deps"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -qx "Type=$type" "$unit" || { echo "$unit: not Type=$type"; exit 1; }
grep -qE "^ExecStart=[^ ]*/tandril $verb\$" "$unit" || { echo "$unit: does not run tandril $verb"; exit 1; }
copy="$work/$(basename "$unit")"
sed "s|^ExecStart=[^ ]*|ExecStart=$cli|" "$unit" >"$copy"
# The manual pages it names are checked by the page tests, and are not installed here.
systemd-analyze verify --man=no "$copy"
status=0
systemd-analyze security --offline=true --threshold="$max" "$copy" \
  >"$work/security" 2>&1 || status=$?
tail -n 1 "$work/security"
if [ "$status" != 0 ]; then
  echo "systemd-analyze security: the exposure is above $max tenths"
  grep '✗' "$work/security" || cat "$work/security"
  exit 1
fi
