#!/usr/bin/python3
"""Replays an NMEA log onto a pseudo-terminal with gpsfake's FakePTY, round and round.

Prints "PTY <n> <slave path>" and "READY <n>" on stderr for the n-th terminal it opens. SIGUSR1 closes the terminal (a
receiver pulled out: the reader's next read fails), SIGUSR2 opens a new one (plugged in again),
SIGTERM ends the replay. Lines written while nobody reads are dropped, as a receiver drops them.
"""
import os
import signal
import sys
import time

from gps import fake

requests = []
signal.signal(signal.SIGUSR1, lambda *_: requests.append("hangup"))
signal.signal(signal.SIGUSR2, lambda *_: requests.append("plug"))
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

load = fake.TestLoad(sys.argv[1])


plugged = 0


def plug():
    global plugged
    plugged += 1
    device = fake.FakePTY(load, speed=4800)
    os.set_blocking(device.fd, False)
    sys.stderr.write("PTY %d %s\nREADY %d\n" % (plugged, device.byname, plugged))
    sys.stderr.flush()
    return device


device = plug()
while True:
    while requests:
        request = requests.pop(0)
        if request == "hangup" and device:
            os.close(device.fd)
            os.close(device.slave_fd)
            device = None
            sys.stderr.write("HUNG UP\n")
            sys.stderr.flush()
        elif request == "plug" and not device:
            device = plug()
    if device:
        try:
            device.feed()
        except BlockingIOError:
            device.index += 1
    time.sleep(0.02)
