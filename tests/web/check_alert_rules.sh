#!/bin/sh
# Checks the example alert rules of the status page's document: the YAML block under
# "### Alerts" passes promtool check rules, and every tandril_ series it names is one the
# server writes.
#   check_alert_rules.sh DOC SERVER_METRICS_SOURCE
set -eu
doc=$1
source=$2
if ! command -v promtool >/dev/null; then
  echo "promtool (Debian package prometheus) checks the alert rules: scripts/install-deps"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^### Alerts/ {a = 1} a && /^```yaml/ {y = 1; next} y && /^```/ {exit} y {print}' "$doc" \
  >"$work/rules.yml"
[ -s "$work/rules.yml" ] || { echo "$doc: no yaml block under ### Alerts"; exit 1; }
promtool check rules "$work/rules.yml"
grep -c 'alert:' "$work/rules.yml" | grep -qx 3 || { echo "$doc: not three rules"; exit 1; }
for name in $(grep -o 'tandril_[a-z_]*' "$work/rules.yml" | sort -u); do
  grep -q "\"$name\"" "$source" || { echo "$doc names $name, which the server does not write"; exit 1; }
done
