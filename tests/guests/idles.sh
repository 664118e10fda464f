#!/bin/sh
# A guest that works until the host says it is over: every tick it burns a
# little CPU and counts on its own disk (so a snapshot keeps the count). Each
# start appends "restored=R ticks=N" to "guest_starts" in the shared
# directory. When a file "release" appears there it writes the completion
# file with its orders' STATUS (from "guest.env") and idles.
shared=$VBOXSIM_SHARED_shared
STATUS=0
[ -f "$shared/guest.env" ] && . "$shared/guest.env"
disk=$VBOXSIM_DISK
ticks=$(cat "$disk/ticks" 2>/dev/null || echo 0)
echo "restored=$VBOXSIM_RESTORED ticks=$ticks" >> "$shared/guest_starts"
echo "idles: started, restored=$VBOXSIM_RESTORED ticks=$ticks" >&3
while [ ! -f "$shared/release" ]; do
  n=0
  while [ "$n" -lt 5000 ]; do n=$((n + 1)); done
  ticks=$((ticks + 1))
  echo "$ticks" > "$disk/ticks.new"
  mv "$disk/ticks.new" "$disk/ticks"
  sleep 0.2
done
printf '%s\n0\n' "$STATUS" > "$shared/done.new"
mv "$shared/done.new" "$shared/done"
echo "idles: released at tick $ticks" >&3
while :; do sleep 1; done
