#!/bin/sh
# The sample job's disk image: the VBoxManage stand-in runs a boot image that
# starts with "#!" as the guest's program. It plays a small computing job:
# it generates BLOCKS blocks of pseudo-random numbers, keeps a CRC over all
# of them, and talks to kavlor through the files of the shared folder
# "shared" named in the sample vbox_job.xml:
#
#   progress          fraction done, rewritten after every block
#   heartbeat         touched after every block
#   partial_checksum.txt
#                     an intermediate result to upload, once a quarter of the
#                     work is done
#   checksum_trickle  a trickle message, at half of the work
#   result.txt        the final result
#   finished          the completion file: status 0, no notice, a message
#
# The guest's own state (the step it reached and the data so far) lives on
# its disk ($VBOXSIM_DISK), so a guest restarted from a saved state or a
# snapshot goes on where its disk says instead of starting over.
#
# Settings (environment): DEMO_BLOCKS (default 40), DEMO_BLOCK_SECONDS
# (default 0.5: the pause after each block, so that the demonstration can be
# watched), DEMO_BLOCK_NUMBERS (default 4000 numbers per block).
set -eu

shared=${VBOXSIM_SHARED_shared:?the VM has no shared folder named shared}
disk=${VBOXSIM_DISK:-.}
blocks=${DEMO_BLOCKS:-40}
pause=${DEMO_BLOCK_SECONDS:-0.5}
numbers=${DEMO_BLOCK_NUMBERS:-4000}

log() {
  # fd 3 is the guest log channel: each line shows up in VBox.log.
  if [ -n "${VBOXSIM_LOG_FD:-}" ]; then
    echo "demo guest: $*" >&3
  fi
  echo "demo guest: $*"
}

# Writes standard input to a file in the shared folder through a temporary
# name and a rename, so that kavlor never reads half a file.
publish() {
  cat > "$shared/.$1.tmp"
  mv -f "$shared/.$1.tmp" "$shared/$1"
}

# One block of numbers from a Lehmer generator (multiplier 48271, modulus
# 2^31-1): every product stays below 2^53, so any awk computes it exactly
# and the checksum is the same on every machine.
make_block() {
  awk -v block="$1" -v count="$numbers" 'BEGIN {
    x = (block * 7919 + 1) % 2147483647
    for (i = 0; i < count; i++) {
      x = (x * 48271) % 2147483647
      printf "%010d\n", x
    }
  }'
}

pause_a_little() {
  sleep "$pause" 2>/dev/null || sleep 1
}

step_file=$disk/demo_step
data=$disk/demo_data
step=0
if [ -f "$step_file" ]; then
  step=$(cat "$step_file")
  log "restarted from the disk at block $step of $blocks"
else
  : > "$data"
  log "starting: $blocks blocks of $numbers numbers"
fi

while [ "$step" -lt "$blocks" ]; do
  step=$((step + 1))
  make_block "$step" >> "$data"
  echo "$step" > "$step_file"
  crc=$(cksum < "$data" | awk '{print $1}')
  printf '%s\n' "$(awk -v s="$step" -v n="$blocks" 'BEGIN { printf "%.4f", s / n }')" | publish progress
  touch "$shared/heartbeat"
  if [ "$step" -eq $((blocks / 4)) ]; then
    log "block $step: asking for an intermediate upload"
    printf 'blocks %d crc %s\n' "$step" "$crc" | publish partial_checksum.txt
  fi
  if [ "$step" -eq $((blocks / 2)) ]; then
    log "block $step: sending a trickle"
    printf '<blocks>%d</blocks><crc>%s</crc>\n' "$step" "$crc" | publish checksum_trickle
  fi
  pause_a_little
done

bytes=$(wc -c < "$data" | awk '{print $1}')
crc=$(cksum < "$data" | awk '{print $1}')
printf 'blocks %d bytes %d crc %s\n' "$blocks" "$bytes" "$crc" | publish result.txt
log "done: crc $crc over $bytes bytes"
printf '0\n0\nchecksum %s over %d bytes\n' "$crc" "$bytes" | publish finished
# A real guest would keep running until kavlor powers the VM off.
while :; do sleep 1; done
