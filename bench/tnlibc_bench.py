#!/usr/bin/python3
"""tnlibc against musl on the same program (bench/tnlibc_bench.cpp, both
built unoptimised): malloc/free churn and snprintf of mixed conversions.
Reports the median wall time of several runs and the ratio tnlibc/musl.

Usage: bench/tnlibc_bench.py [RUNS]   (after make)
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("TNOS_BUILD", ROOT / "build"))
PROGRAMS = {"tnlibc": BUILD / "bench" / "tnlibc_bench", "musl": BUILD / "bench" / "tnlibc_bench_musl"}
WORKLOADS = {"malloc": 2_000_000, "snprintf": 200_000}


def timed(program, workload, rounds):
    start = time.perf_counter()
    out = subprocess.run([str(program), workload, str(rounds)], capture_output=True,
                         check=True, env={}).stdout
    return time.perf_counter() - start, out


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    for workload, rounds in WORKLOADS.items():
        medians, sums = {}, set()
        for name, program in PROGRAMS.items():
            times = []
            for _ in range(runs):
                seconds, out = timed(program, workload, rounds)
                times.append(seconds)
                sums.add(out)
            medians[name] = statistics.median(times)
        agree = "checksums agree" if len(sums) == 1 else f"CHECKSUMS DIFFER {sums}"
        print(f"{workload} x{rounds}: tnlibc {medians['tnlibc']:.3f} s, musl {medians['musl']:.3f} s, "
              f"ratio {medians['tnlibc'] / medians['musl']:.1f} ({agree}, median of {runs})")


if __name__ == "__main__":
    main()
