#!/bin/sh
# A guest whose work is done when it shuts down: it runs for a few seconds
# and ends, and the VM powers itself off. It leaves no completion file.
echo "shuts_down: working" >&3
sleep 3
echo "shuts_down: powering off" >&3
