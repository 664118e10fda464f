#!/bin/sh
# A guest that does its work and says so: it writes its progress in STEPS
# steps a second apart, then the completion file with its orders' STATUS,
# NOTICE and MESSAGE, and idles until the VM is powered off. Orders come from
# "guest.env" in the shared directory (shell assignments).
shared=$VBOXSIM_SHARED_shared
STATUS=0
NOTICE=0
MESSAGE=
STEPS=4
[ -f "$shared/guest.env" ] && . "$shared/guest.env"
echo "finishes: $STEPS steps, then status $STATUS" >&3
i=0
while [ "$i" -lt "$STEPS" ]; do
  i=$((i + 1))
  printf '0.%02d\n' $((i * 100 / (STEPS + 1))) >> "$shared/progress"
  sleep 1
done
# Written beside and renamed, so the host never reads half a file.
{
  printf '%s\n%s\n' "$STATUS" "$NOTICE"
  [ -n "$MESSAGE" ] && printf '%s\n' "$MESSAGE"
} > "$shared/done.new"
mv "$shared/done.new" "$shared/done"
echo "finishes: completion file written" >&3
while :; do sleep 1; done
