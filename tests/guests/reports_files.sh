#!/bin/sh
# A guest that sends results while it runs: a trickle message in the file
# named by TRICKLE and an intermediate result in the file named by UPLOAD
# (both in the shared directory, names from "guest.env"), then it idles until
# the host drops "release" and finishes with status 0.
shared=$VBOXSIM_SHARED_shared
TRICKLE=trickle_progress
UPLOAD=partial_result
[ -f "$shared/guest.env" ] && . "$shared/guest.env"
printf '<halfway>%s</halfway>\n' "$VBOXSIM_VM_NAME" > "$shared/$TRICKLE.new"
mv "$shared/$TRICKLE.new" "$shared/$TRICKLE"
printf 'partial result of %s\n' "$VBOXSIM_VM_NAME" > "$shared/$UPLOAD.new"
mv "$shared/$UPLOAD.new" "$shared/$UPLOAD"
echo "reports_files: $TRICKLE and $UPLOAD written" >&3
while [ ! -f "$shared/release" ]; do sleep 0.2; done
printf '0\n0\n' > "$shared/done.new"
mv "$shared/done.new" "$shared/done"
while :; do sleep 1; done
