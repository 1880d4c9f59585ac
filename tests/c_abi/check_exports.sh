#!/bin/sh
# The module exports exactly the five calls, nothing else.
set -eu
lib=$1
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRr]$/ {print $3}' | sed 's/@.*//' | sort -u)
want=$(printf '%s\n' TRXCloseChannel TRXEnumPeripherals TRXOpenChannel TRXReadChannel TRXWriteChannel)
if [ "$got" != "$want" ]; then
  echo "exported symbols differ:"; echo "$got"; exit 1
fi
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
case "$soname" in
  libtandril.so.[0-9]*) ;;
  *) echo "unversioned SONAME: $soname"; exit 1 ;;
esac
echo "exports ok: $(echo $got | tr '\n' ' ') soname $soname"
