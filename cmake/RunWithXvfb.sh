#!/bin/sh
# Runs a test program on a virtual X server of its own, drawn by Mesa's software renderer
# (llvmpipe): the GL mode of tln_test. xvfb-run -a picks a free display number, but two runs
# that start at the same moment may pick the same one; the later server then fails at once with
# "already active", and that start is tried again. llvmpipe draws on the calling thread
# (LP_NUM_THREADS=0): its worker threads, started and ended with each context, made the leak
# checker's stop of all threads at the program's end fail now and then.
log=$(mktemp) || exit 1
attempt=0
while :; do
    QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 xvfb-run -a -e "$log" -s "-screen 0 1280x1024x24" "$@"
    rc=$?
    attempt=$((attempt + 1))
    if [ "$rc" -ne 0 ] && [ "$attempt" -lt 5 ] && grep -q "already active" "$log"; then
        : >"$log"
        sleep 1
        continue
    fi
    rm -f "$log"
    exit "$rc"
done
