"""The Python binding's k.set on the demo laptop, timed as bench/run times the
C call beside it (CDemoSet/16): the fastest of a few repetitions, in ns per
call. The environment names the library and the machine (read-only, so that
no write-back is timed)."""
import sys
import time

import korvane

PATH = "func_01&ven_abcd&dev_1234/espeakers/Subpaths/Subpaths/Modules/{5e5e0c8e-0b7a-4c36-9a8c-1f0d2e3b4a51}/SFX"


def fastest(k, repetitions, count=20000):
    # In a function, as a host's loop would be: the loop's own names are
    # locals, not the module's, so what is timed is the call.
    path, param, block = PATH, "12", bytes([0x42]) * 16
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter_ns()
        for _ in range(count):
            k.set(path, param, block)
        best = min(best, (time.perf_counter_ns() - start) / count)
    return best


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    with korvane.Korvane() as k:
        k.init()
        best = fastest(k, repetitions)
    print("%.1f" % best)


if __name__ == "__main__":
    main()
