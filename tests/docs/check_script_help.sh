#!/bin/sh
# Checks that every developer script answers --help and -h with its usage and does nothing
# else: no package manager, build tool, emulator or privilege change is started, and nothing
# is written where it runs.
#   check_script_help.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/home" "$work/run"
# Stand-ins that log being started and fail, so that a script going on is seen.
for tool in apt-get apt sudo dpkg dpkg-query dpkg-buildpackage cmake ctest ninja make git \
  qemu-system-x86_64 wine wineserver clang clang-14 mount fusermount3 lintian pg_ctlcluster; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/started"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

status=0
for script in "$src"/scripts/* "$src/.ci/run"; do
  name=${script#"$src"/}
  for flag in --help -h; do
    rm -f "$work/started"
    if ! (cd "$work/run" && HOME=$work/home PATH=$work/bin:$PATH "$script" "$flag" \
      >"$work/out" 2>"$work/err"); then
      echo "$name $flag exits nonzero: $(cat "$work/err")"
      status=1
    fi
    if ! grep -qF "$name" "$work/out"; then
      echo "$name $flag does not show how it is run (no '$name' in what it printed)"
      status=1
    fi
    if [ -s "$work/started" ]; then
      echo "$name $flag went on to run: $(tr '\n' ';' <"$work/started")"
      status=1
    fi
    if [ -n "$(find "$work/run" "$work/home" -mindepth 1)" ]; then
      echo "$name $flag left files behind"
      rm -rf "$work/run"/* "$work/home"/*
      status=1
    fi
  done
done
exit "$status"
