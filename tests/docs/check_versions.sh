#!/bin/sh
# Checks that every program that ships answers --version with the version its package has:
# the first entry of debian/changelog, which the build's project version must match.
#   check_versions.sh CHANGELOG PROJECT_VERSION TANDRIL VPRINTER BACKEND
set -eu
changelog=$1
project=$2
shift 2
package=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$changelog")
# A Debian revision ("-1") is the packaging's own, not the program's.
upstream=${package%-*}
status=0
if [ "$upstream" != "$project" ]; then
  echo "debian/changelog says $package, the project version is $project"
  status=1
fi
for program in "$@"; do
  out=$("$program" --version) || {
    echo "$program --version exited $?"
    status=1
    continue
  }
  case $out in
  *" $project") ;;
  *)
    echo "$program --version says '$out', not version $project"
    status=1
    ;;
  esac
  if [ "$(printf '%s\n' "$out" | wc -l)" -ne 1 ]; then
    echo "$program --version says more than one line"
    status=1
  fi
done
exit "$status"
