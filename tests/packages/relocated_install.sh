#!/usr/bin/env bash
# relocated_install.sh BUILD_DIR LIBDIR CONSUMER_DIR
# Installs BUILD_DIR into a temporary prefix, moves the tree to another folder, and checks
# that its pkg-config files and CMake package name the folder it is in now: the flags point
# there, and the consumer host builds against it both ways.
set -euo pipefail
build=$1 libdir=$2 consumer=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-relocated.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "relocated_install: $*" >&2
  exit 1
}

installed=$(cmake --install "$build" --prefix "$work/installed") || fail "cmake --install failed"
# Everything lands below the prefix given: nothing in the system's own places.
outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' <<<"$installed" | grep -v "^$work/installed/") &&
  fail "installed outside the prefix: $outside"
for unit in tandril.service tandril-serve.service; do
  [ -f "$work/installed/lib/systemd/system/$unit" ] || fail "no lib/systemd/system/$unit below the prefix"
done
# The USB printer driver's data: the quirks table, and the udev rule whose interface pattern
# (a udev glob, which bash's pattern matching reads the same) gives group lp the devices
# with a one-way or bidirectional printer interface and no others.
[ -f "$work/installed/share/tandril/usb-quirks" ] || fail "no share/tandril/usb-quirks below the prefix"
rule=$work/installed/lib/udev/rules.d/60-tandril-usb-printer.rules
[ -f "$rule" ] || fail "no lib/udev/rules.d/60-tandril-usb-printer.rules below the prefix"
pattern=$(sed -n 's/^ENV{ID_USB_INTERFACES}=="\([^"]*\)", GROUP="lp".*/\1/p' "$rule")
[ -n "$pattern" ] || fail "the udev rule gives group lp nothing"
for interfaces in :070102: :070101: :080650:070102: :070101:070104:; do
  # shellcheck disable=SC2053
  [[ $interfaces == $pattern ]] || fail "the udev rule leaves out a printer with $interfaces"
done
for interfaces in :070104: :070103: :0701ff: :030101: :080650:; do
  # shellcheck disable=SC2053
  [[ $interfaces == $pattern ]] && fail "the udev rule takes in a device with $interfaces"
done
mv "$work/installed" "$work/moved"
prefix=$work/moved
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig

# Each -I and -L names a folder of the moved tree (the files give it relative to where they
# lie, so it is compared resolved).
for pc in tandril peridb; do
  cflags=$(pkg-config --cflags "$pc") || fail "pkg-config --cflags $pc failed"
  libs=$(pkg-config --libs "$pc") || fail "pkg-config --libs $pc failed"
  include=$(sed -n 's/^-I\([^ ]*\).*/\1/p' <<<"$cflags")
  [ -n "$include" ] && [ "$(realpath -m "$include")" = "$prefix/include" ] ||
    fail "$pc.pc: --cflags gives '$cflags', not -I$prefix/include"
  lib=$(sed -n 's/^-L\([^ ]*\) .*/\1/p' <<<"$libs")
  [ -n "$lib" ] && [ "$(realpath -m "$lib")" = "$prefix/$libdir" ] ||
    fail "$pc.pc: --libs gives '$libs', not -L$prefix/$libdir"
done

# shellcheck disable=SC2046  # pkg-config's flags are words
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$work/host-pkgconfig" \
  "$consumer/consumer_host.c" $(pkg-config --cflags --libs tandril peridb) ||
  fail "the consumer host does not build with pkg-config"

cmake -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null || fail "find_package(Tandril) failed"
found=$(sed -n 's/^Tandril_DIR:PATH=//p' "$work/cmake-build/CMakeCache.txt")
[ "$found" = "$prefix/$libdir/cmake/Tandril" ] || fail "find_package found '$found'"
cmake --build "$work/cmake-build" >/dev/null || fail "the consumer host does not build with CMake"
# Its imported targets name the moved libraries, which the build's run path then holds.
runpath=$(readelf -d "$work/cmake-build/consumer_host" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
[[ ":$runpath:" == *":$prefix/$libdir:"* ]] || fail "the consumer is linked against '$runpath'"
echo "relocated_install: $prefix works for pkg-config and find_package"
