#!/bin/busybox sh
# The test guest's agent, run by the kernel as init. It brings up what the
# job needs (modules, the shared folder, the network, the web server), reads
# the credentials the host left on the floppy drive, then works: each tick
# burns real CPU and counts on the guest's own disk, so a restored disk goes
# on from its count. Its orders come from "guest.env" in the shared folder:
#   WORK=N           ticks until the completion file (0: until "release")
#   TICK_BLOCKS=N    4 KiB blocks digested per tick (the CPU work)
#   HOLD=1           after the work, wait for "release" before completing
#   TEMPORARY_EXIT=N ask for a temporary exit (DELAY seconds) after N ticks
#   PANIC=N          crash the kernel after N ticks
#   TRICKLE, UPLOAD  names of the trickle and intermediate-upload files
#   HEARTBEAT        name of the heartbeat file
#   WEB_PORT         port the web server listens on
# The power button powers the guest off (busybox acpid).
# Files it writes in the shared folder: "ticks" (its counter), "boots" (one
# line per boot), "floppy_credentials", "link" (the NIC's carrier, 1 or 0),
# the progress, heartbeat, trickle and upload files and the completion file.
/bin/busybox mkdir -p /proc /sys /dev /bin /sbin /usr/bin /usr/sbin /shared /www /tmp
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "agent: $*" > /dev/ttyS1; echo "agent: $*"; }

for m in $(cat /etc/modules.order); do insmod "/lib/modules/$m" 2>/dev/null; done

# -d: its log on standard error (it would stop without a /var/log to write).
(acpid -d > /dev/null 2>&1 &)
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none shared /shared || say "no shared folder"
WORK=20
TICK_BLOCKS=200
HOLD=0
TEMPORARY_EXIT=0
PANIC=0
DELAY=60
TRICKLE=trickle_progress
UPLOAD=partial_result
HEARTBEAT=heartbeat
WEB_PORT=80
[ -f /shared/guest.env ] && . /shared/guest.env

# Written beside and renamed, so the host never reads half a file.
put() { printf '%s\n' "$2" > "/shared/$1.new" && mv "/shared/$1.new" "/shared/$1"; }

# The work's counter lives in one sector past the end of the boot file system.
disk=
for d in /dev/sda /dev/vda /dev/hda; do [ -b "$d" ] && disk=$d && break; done
COUNTER_SECTOR=@COUNTER_SECTOR@
read_counter() {
  n=$(dd if="$disk" bs=512 skip=$COUNTER_SECTOR count=1 2>/dev/null | tr -d '\000' | tr -cd '0-9')
  echo "${n:-0}"
}
write_counter() {
  echo "$1" | dd of="$disk" bs=512 seek=$COUNTER_SECTOR count=1 conv=sync,notrunc,fsync 2>/dev/null
}

# The floppy channel's guest side: the host's message is in the first half
# of the image; the control byte at 28670 is 1 while it waits to be read.
floppy_byte() {
  blockdev --flushbufs /dev/fd0 2>/dev/null
  dd if=/dev/fd0 bs=1 skip=28670 count=1 2>/dev/null | od -An -tu1 | tr -d ' '
}
read_floppy() {
  [ -b /dev/fd0 ] || { say "no floppy drive"; return; }
  i=0
  while [ "$(floppy_byte)" != 1 ] && [ $i -lt 240 ]; do sleep 0.5; i=$((i + 1)); done
  [ "$(floppy_byte)" = 1 ] || { say "no message on the floppy"; return; }
  dd if=/dev/fd0 bs=14335 count=1 2>/dev/null | tr -d '\000' > /shared/floppy_credentials.new
  mv /shared/floppy_credentials.new /shared/floppy_credentials
  printf '\000' | dd of=/dev/fd0 bs=1 seek=28670 count=1 conv=notrunc 2>/dev/null
  sync
  say "floppy message read ($(wc -c < /shared/floppy_credentials) bytes)"
}

ip link set lo up
ip link set eth0 up 2>/dev/null && ip addr add 10.0.2.15/24 dev eth0 && ip route add default via 10.0.2.2
echo "real guest $(uname -r)" > /www/index.html
httpd -p "$WEB_PORT" -h /www && say "web server on port $WEB_PORT"

ticks=$(read_counter)
echo "ticks=$ticks" >> /shared/boots
say "booted with ticks=$ticks"
read_floppy &

carrier=
sent=0
while :; do
  if [ "$WORK" -eq 0 ] || [ "$ticks" -lt "$WORK" ]; then
    dd if=/dev/zero bs=4096 count="$TICK_BLOCKS" 2>/dev/null | md5sum > /dev/null
    ticks=$((ticks + 1))
    write_counter "$ticks"
    put ticks "$ticks"
    [ "$WORK" -gt 0 ] && put progress "$(awk "BEGIN { printf \"%.4f\", $ticks / $WORK }")"
  else
    sleep 0.5
  fi
  touch "/shared/$HEARTBEAT"
  c=$(cat /sys/class/net/eth0/carrier 2>/dev/null)
  if [ "$c" != "$carrier" ]; then carrier=$c; put link "$c"; say "link carrier $c"; fi
  if [ $sent -eq 0 ] && [ "$WORK" -gt 0 ] && [ $((ticks * 2)) -ge "$WORK" ]; then
    put "$TRICKLE" "<halfway>$ticks</halfway>"
    put "$UPLOAD" "partial result at tick $ticks"
    sent=1
    say "trickle and upload written"
  fi
  if [ "$PANIC" -gt 0 ] && [ "$ticks" -ge "$PANIC" ]; then
    say "crashing the kernel at tick $ticks"
    echo c > /proc/sysrq-trigger
  fi
  if [ "$TEMPORARY_EXIT" -gt 0 ] && [ "$ticks" -ge "$TEMPORARY_EXIT" ] && [ ! -f /tmp/asked ]; then
    printf '%s\n0\n' "$DELAY" > /shared/pause_me.new && mv /shared/pause_me.new /shared/pause_me
    touch /tmp/asked
    say "temporary exit asked at tick $ticks"
  fi
  # Endless work (WORK=0) ends only when the host drops "release".
  if { [ "$WORK" -eq 0 ] || [ "$ticks" -ge "$WORK" ]; } && [ ! -f /tmp/done ]; then
    if { [ "$HOLD" != 1 ] && [ "$WORK" -gt 0 ]; } || [ -f /shared/release ]; then
      printf '0\n0\n' > /shared/done.new && mv /shared/done.new /shared/done
      touch /tmp/done
      say "work done at tick $ticks"
    fi
  fi
done
