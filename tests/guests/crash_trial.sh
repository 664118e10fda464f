#!/bin/sh
# The guest of the crash trials. On its first start in a slot it asks for a
# temporary exit, so that every job takes a snapshot and writes a checkpoint;
# on later starts it does its work in STEPS steps (progress, a little CPU)
# and writes its completion file, then idles until powered off. Each start
# appends a line to "guest_starts" in the shared directory.
shared=$VBOXSIM_SHARED_shared
STEPS=3
[ -f "$shared/guest.env" ] && . "$shared/guest.env"
echo "restored=$VBOXSIM_RESTORED" >> "$shared/guest_starts"
if [ ! -f "$shared/asked" ]; then
  sleep 1
  : > "$shared/asked"
  printf '60\n0\n' > "$shared/pause_me.new"
  mv "$shared/pause_me.new" "$shared/pause_me"
  while :; do sleep 1; done
fi
i=0
while [ "$i" -lt "$STEPS" ]; do
  i=$((i + 1))
  n=0
  while [ "$n" -lt 3000 ]; do n=$((n + 1)); done
  printf '0.%02d\n' $((i * 100 / (STEPS + 1))) >> "$shared/progress"
  sleep 1
done
printf '0\n0\n' > "$shared/done.new"
mv "$shared/done.new" "$shared/done"
while :; do sleep 1; done
