"""Peer: Python's subprocess.run with standard error merged into standard output.

The same command line and output lines as the C++ peers (bench/peer.h).
"""
import subprocess
import sys
import time

SHELL = "/bin/sh"
FLAG = "--check-update"


def status_kib(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def capture(script):
    return subprocess.run([SHELL, script, FLAG], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)


def main():
    options = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    script, warm = options["--script"], options["--warm"]
    runs, expected = int(options["--runs"]), int(options.get("--bytes", "0"))
    capture(warm)
    idle = status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    times = []
    peak = -1
    for run in range(runs):
        start = time.monotonic_ns()
        done = capture(script)
        held = time.monotonic_ns()
        if run == 0:
            peak = status_kib("VmHWM")
        out = done.stdout
        # N bytes of "a", or one stray byte and N - 1 of them.
        if (done.returncode != 0 or len(out) != expected
                or (out and (out[:1] not in (b"a", b"\xff") or out[-1:] != b"a"))):
            sys.stderr.write("peer_python: the output came back wrong: %d bytes, %d expected\n"
                             % (len(out), expected))
            return 1
        del done, out
        times.append((held - start) / 1e3)
    print("times-us: " + " ".join("%.1f" % t for t in times))
    print("peak-kib: %d" % (peak - idle))
    return 0


if __name__ == "__main__":
    sys.exit(main())
