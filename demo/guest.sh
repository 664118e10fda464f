#!/bin/sh
# The sample job's disk image: the VBoxManage stand-in runs a boot image that
# starts with "#!" as the guest's program. It plays a small computing job:
# it generates BLOCKS blocks of pseudo-random 31-bit numbers (a Lehmer
# generator) and folds every number into a 32-bit FNV-1a hash, all in this
# shell's own arithmetic, so that the work is CPU time of the guest itself
# (the VM's CPU time that kavlor reports). It talks to kavlor through the
# files of the shared folder "shared" named in the sample vbox_job.xml:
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
# It also serves a one-line web page (its progress) on its port 80, which the
# job forwards to a host port: the stand-in says where to listen in
# VBOXSIM_FORWARD_80 (perl, which every Debian system has, does the serving).
#
# The guest's own state (the block it reached, the generator and the hash)
# lives on its disk ($VBOXSIM_DISK), so a guest restarted from a saved state
# or a snapshot goes on where its disk says instead of starting over.
#
# Settings (environment): DEMO_BLOCKS (default 40), DEMO_BLOCK_NUMBERS
# (default 40000 numbers per block), DEMO_BLOCK_SECONDS (default 0.4: the
# pause after each block, so that the demonstration can be watched).
set -eu

shared=${VBOXSIM_SHARED_shared:?the VM has no shared folder named shared}
disk=${VBOXSIM_DISK:-.}
blocks=${DEMO_BLOCKS:-40}
numbers=${DEMO_BLOCK_NUMBERS:-40000}
pause=${DEMO_BLOCK_SECONDS:-0.4}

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

# One block: `numbers` steps of the generator (multiplier 48271, modulus
# 2^31-1), each number folded into the hash. Every product stays below 2^63,
# so any POSIX shell's arithmetic gives the same result.
hash_block() {
  i=0
  while [ "$i" -lt "$numbers" ]; do
    x=$(( (x * 48271) % 2147483647 ))
    h=$(( ((h ^ x) * 16777619) & 4294967295 ))
    i=$((i + 1))
  done
}

pause_a_little() {
  sleep "$pause" 2>/dev/null || sleep 1
}

serve_page() {
  addr=${VBOXSIM_FORWARD_80:-}
  [ -n "$addr" ] || return 0
  perl -MIO::Socket::INET -e '
    my ($addr, $progress) = @ARGV;
    my $server = IO::Socket::INET->new(LocalAddr => $addr, Listen => 5, ReuseAddr => 1)
      or exit 1;
    while (my $c = $server->accept) {
      my $request = <$c>;
      my $done = "0";
      if (open my $f, "<", $progress) { $done = <$f> // "0"; chomp $done; }
      print $c "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" .
               "demo guest: fraction done $done\n";
      close $c;
    }' "$addr" "$shared/progress" &
  log "serving its web page on $addr"
}
serve_page

state=$disk/demo_state
step=0 x=1 h=2166136261
if [ -f "$state" ]; then
  read -r step x h < "$state"
  log "restarted from the disk at block $step of $blocks"
else
  log "starting: $blocks blocks of $numbers numbers"
fi

while [ "$step" -lt "$blocks" ]; do
  hash_block
  step=$((step + 1))
  echo "$step $x $h" > "$state"
  awk -v s="$step" -v n="$blocks" 'BEGIN { printf "%.4f\n", s / n }' | publish progress
  touch "$shared/heartbeat"
  if [ "$step" -eq $((blocks / 4)) ]; then
    log "block $step: asking for an intermediate upload"
    printf 'blocks %d numbers %d hash %08x\n' "$step" $((step * numbers)) "$h" | publish partial_checksum.txt
  fi
  if [ "$step" -eq $((blocks / 2)) ]; then
    log "block $step: sending a trickle"
    printf '<blocks>%d</blocks><hash>%08x</hash>\n' "$step" "$h" | publish checksum_trickle
  fi
  pause_a_little
done

total=$((blocks * numbers))
printf 'blocks %d numbers %d hash %08x\n' "$blocks" "$total" "$h" | publish result.txt
log "done: hash $(printf %08x "$h") over $total numbers"
printf '0\n0\nhash %08x over %d numbers\n' "$h" "$total" | publish finished
# A real guest would go on running until kavlor powers the VM off.
while :; do sleep 1; done
