"""korvanectl's commands as a user runs them, on generated machines of two
sizes (768 and 6144 modules, generate_machine.py): modules, snapshot,
restore of every recorded value, and a batch of 1000 sets beside 1000 set
processes. Each row: the fastest of a few runs (each on a fresh copy of the
machine, so that every run saves what it changes) and the peak memory of
the process; the large machine's time against the small one's, and the
goals of each. Prints a table.
    korvanectl_rows.py KORVANECTL [REPETITIONS]
BENCH_PROCESSES (default 100) set processes are timed and counted as 1000."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {768: 64, 6144: 512}  # modules: endpoints (12 modules each)
SETS = 1000


def run(argv):
    """Wall time and peak resident memory (MB) of one process; it must succeed.
    GNU time measures the memory: a child this script started directly would
    report the script's own size (the high-water mark survives the exec of a
    child that shares or copies the parent's memory)."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="korvanectl-peak-") as peak:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=False)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("korvanectl_rows: %s failed (%d): %s" % (" ".join(argv[1:4]), done.returncode,
                                                              done.stderr.decode(errors="replace")[-400:]))
        return elapsed, int(peak.read().split()[-1]) / 1024.0


def best(repetitions, prepare, argv):
    """The fastest of `repetitions` runs, each after prepare(); the largest peak."""
    times, peaks = [], []
    for _ in range(repetitions):
        prepare()
        elapsed, peak = run(argv)
        times.append(elapsed)
        peaks.append(peak)
    return min(times), max(peaks)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    repetitions = int(sys.argv[2]) if len(sys.argv) == 3 else 3
    processes = int(os.environ.get("BENCH_PROCESSES", "100"))
    rows = {}  # name: (seconds, peak MB)
    work = tempfile.mkdtemp(prefix="korvanectl-bench-")
    try:
        for modules, endpoints in SIZES.items():
            generated = os.path.join(work, "generated-%d.json" % modules)
            subprocess.run([sys.executable, os.path.join(HERE, "generate_machine.py"), str(endpoints), generated],
                           check=True)
            machine = os.path.join(work, "machine-%d.json" % modules)

            def fresh():
                shutil.copyfile(generated, machine)

            fresh()
            listed = subprocess.run([tool, "--machine", machine, "--json", "modules"], check=True,
                                    capture_output=True, text=True).stdout
            firmware = [m["path"] for m in json.loads(listed)["modules"] if m["location"] == "FW"]
            sets = ["set '%s' 1 --hex %032x" % (firmware[i % len(firmware)], i) for i in range(SETS)]
            script = os.path.join(work, "sets-%d.txt" % modules)
            with open(script, "w", encoding="utf-8") as out:
                out.write("\n".join(sets) + "\n")
            snapshot = os.path.join(work, "snapshot-%d.json" % modules)
            subprocess.run([tool, "--machine", machine, "snapshot", "--out", snapshot], check=True,
                           capture_output=True)
            values = len(firmware) * 2  # each module's block and its enable byte

            def changed():
                fresh()
                subprocess.run([tool, "--machine", machine, "batch", script], check=True, capture_output=True)

            rows["modules/%d" % modules] = best(repetitions, fresh, [tool, "--machine", machine, "modules"])
            rows["snapshot/%d" % modules] = best(
                repetitions, fresh, [tool, "--machine", machine, "snapshot", "--out", os.path.join(work, "again")])
            rows["restore/%d" % values] = best(repetitions, changed, [tool, "--machine", machine, "restore", snapshot])
            rows["batch%d/%d" % (SETS, modules)] = best(repetitions, fresh, [tool, "--machine", machine, "batch", script])
            if modules == min(SIZES):
                fresh()
                total, peak = 0.0, 0.0
                for line in sets[:processes]:
                    words = line.split()
                    elapsed, used = run([tool, "--machine", machine, "set", words[1].strip("'"), "1", "--hex",
                                         words[-1]])
                    total += elapsed
                    peak = max(peak, used)
                rows["set%dprocs/%d" % (SETS, modules)] = (total * SETS / processes, peak)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    small, large = min(SIZES), max(SIZES)
    baselines = {
        "modules/%d" % large: "modules/%d" % small,
        "snapshot/%d" % large: "snapshot/%d" % small,
        "restore/%d" % (large // 12 * 8 * 2): "restore/%d" % (small // 12 * 8 * 2),
        "batch%d/%d" % (SETS, large): "batch%d/%d" % (SETS, small),
        "batch%d/%d" % (SETS, small): "set%dprocs/%d" % (SETS, small),
    }
    time_goals = {"restore/1024": ("<= 2 s", lambda t: t <= 2.0)}
    ratio_goals = {name: 10.0 for name in list(baselines)[:4]}
    ratio_goals["batch%d/%d" % (SETS, small)] = 0.1
    peak_goals = {"modules/%d" % large: 150.0}
    print("%-24s %10s %9s %10s  %s" % ("korvanectl", "time", "peak", "ratio", "goal"))
    for name, (seconds, peak) in rows.items():
        base = baselines.get(name)
        ratio = seconds / rows[base][0] if base in rows else None
        verdicts = []
        if name in ratio_goals and ratio is not None:
            verdicts.append("ratio <= %g %s" % (ratio_goals[name], "met" if ratio <= ratio_goals[name] else "MISSED"))
        if name in time_goals:
            text, check = time_goals[name]
            verdicts.append("%s %s" % (text, "met" if check(seconds) else "MISSED"))
        if name in peak_goals:
            verdicts.append("peak <= %g MB %s" % (peak_goals[name], "met" if peak <= peak_goals[name] else "MISSED"))
        print("%-24s %8.3f s %6.1f MB %10s  %s" % (name, seconds, peak, "%.3f" % ratio if ratio else "-",
                                                   "; ".join(verdicts)))
    print()
    print("modules/N: N modules; restore/N: N values written back; batch%d/N: %d sets in one batch on N modules, "
          "beside set%dprocs (%d set processes timed, counted as %d)" % (SETS, SETS, SETS, processes, SETS))


if __name__ == "__main__":
    main()
