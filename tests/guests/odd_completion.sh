#!/bin/sh
# A guest that ends with a completion file the host must not take at face
# value, after a second of work. KIND (from "guest.env" in the shared
# directory) says which: "two_writes" writes the status line, then 0.8 s
# later the whole file (STATUS, NOTICE, MESSAGE); "directory", "fifo" and
# "link" leave a directory, a FIFO, or a link to a file of the host's slot
# holding "0", where the file should be. Then it idles until powered off.
shared=$VBOXSIM_SHARED_shared
KIND=two_writes
STATUS=3
NOTICE=1
MESSAGE='written in two steps'
[ -f "$shared/guest.env" ] && . "$shared/guest.env"
sleep 1
case $KIND in
  two_writes)
    printf '0' > "$shared/done"
    sleep 0.8
    printf '%s\n%s\n%s\n' "$STATUS" "$NOTICE" "$MESSAGE" > "$shared/done" ;;
  directory) mkdir "$shared/done" ;;
  fifo) mkfifo "$shared/done" ;;
  link) ln -s ../host_status "$shared/done" ;;
esac
echo "odd_completion: $KIND left" >&3
while :; do sleep 1; done
