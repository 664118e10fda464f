#!/bin/sh
# A guest that writes more than the host takes: a trickle of a gigabyte (a
# sparse file: it costs the test no disk) and, a few seconds later, a
# completion file whose message is 8 KiB long. Then it idles until powered
# off.
shared=$VBOXSIM_SHARED_shared
sleep 1
truncate -s 1G "$shared/big_trickle"
sleep 12
{
  printf '0\n1\n'
  i=0
  while [ "$i" -lt 128 ]; do
    printf '%063d\n' 0
    i=$((i + 1))
  done
} > "$shared/done.new"
mv "$shared/done.new" "$shared/done"
while :; do sleep 1; done
