#!/bin/sh
# A guest that needs to stop for a while: after a second it writes the
# temporary-exit trigger with its orders' DELAY, NOTICE and MESSAGE (from
# "guest.env" in the shared directory), then idles until powered off.
shared=$VBOXSIM_SHARED_shared
DELAY=60
NOTICE=0
MESSAGE=
[ -f "$shared/guest.env" ] && . "$shared/guest.env"
sleep 1
{
  printf '%s\n%s\n' "$DELAY" "$NOTICE"
  [ -n "$MESSAGE" ] && printf '%s\n' "$MESSAGE"
} > "$shared/pause_me.new"
mv "$shared/pause_me.new" "$shared/pause_me"
echo "asks_temporary_exit: trigger written, delay $DELAY" >&3
while :; do sleep 1; done
