#!/usr/bin/env python3
"""How far Prometheus' histogram_quantile strays from ferrow-stats' exact
nearest-rank percentiles with a given set of bucket bounds.

Draws runs of normally distributed reply times (whole microseconds, at
least 0.5 ms as ferrow keeps them), counts them into the buckets, and
estimates p50, p90 and p99 as histogram_quantile does: the bucket where the
rank falls, linear interpolation inside it, 0 as the lower edge of the first
bucket and the highest finite bound for a rank in +Inf. Prints the largest
relative error over the runs for each case.

    python3 bench/buckets.py                 # the default ladder
    python3 bench/buckets.py 0.001,0.01,0.1  # a --buckets value
"""
import bisect
import math
import random
import sys


def default_ladder():
    """ferrow-stats' default: 16 bounds a decade (each about 15.5 % above
    the one before) from 0.5 ms to 1 s, three significant digits, then 1.5,
    2, 3, 5, 7.5 and 10 s for the slow tail up to the longest time-outs."""
    fine = [500]
    for k in range(-4, 49):
        v = 1000 * 10 ** (k / 16)
        digits = 10 ** (int(math.floor(math.log10(v))) - 2)
        fine.append(int(round(v / digits) * digits))
    return fine + [1_500_000, 2_000_000, 3_000_000, 5_000_000, 7_500_000,
                   10_000_000]


def histogram_quantile(q, bounds, cumulative):
    rank = q * cumulative[-1]
    b = next(i for i, c in enumerate(cumulative) if c >= rank)
    if b == len(bounds):
        return bounds[-1]
    start = 0 if b == 0 else bounds[b - 1]
    below = 0 if b == 0 else cumulative[b - 1]
    return start + (bounds[b] - start) * (rank - below) / (cumulative[b] - below)


def nearest_rank(ordered, p):
    return ordered[max(1, -(-p * len(ordered) // 100)) - 1]


def worst_errors(bounds, centre, sd, replies, runs, rng):
    worst = [0.0, 0.0, 0.0]
    for _ in range(runs):
        times = sorted(max(500, round(rng.gauss(centre, sd)))
                       for _ in range(replies))
        counts = [0] * (len(bounds) + 1)
        for t in times:
            counts[bisect.bisect_left(bounds, t)] += 1
        cumulative, total = [], 0
        for c in counts:
            total += c
            cumulative.append(total)
        for i, p in enumerate((50, 90, 99)):
            exact = nearest_rank(times, p)
            estimate = histogram_quantile(p / 100, bounds, cumulative)
            worst[i] = max(worst[i], abs(estimate - exact) / exact)
    return worst


def main():
    if len(sys.argv) > 1:
        bounds = [round(float(s) * 1e6) for s in sys.argv[1].split(",")]
    else:
        bounds = default_ladder()
    print(f"{len(bounds)} bounds, {bounds[0]} us to {bounds[-1]} us")
    rng = random.Random(1)
    print("centre   jitter  runs x replies   worst error p50   p90    p99")
    cases = [(10_300, 400), (1_000, 400), (1_000, 40), (50_000, 400),
             (50_000, 2_000), (200_000, 400), (200_000, 8_000)]
    for centre, sd in cases:
        w = worst_errors(bounds, centre, sd, 300, 200, rng)
        print(f"{centre / 1000:6.1f}ms {sd / 1000:5.2f}ms  200 x 300"
              f"         {w[0] * 100:5.1f}% {w[1] * 100:5.1f}% {w[2] * 100:5.1f}%")
    # Where the centre falls among the bounds moves the error: every centre
    # from 9 to 12 ms in steps of 50 us, the same jitter.
    sweep = [0.0, 0.0, 0.0]
    for centre in range(9_000, 12_001, 50):
        w = worst_errors(bounds, centre, 400, 300, 20, rng)
        sweep = [max(a, b) for a, b in zip(sweep, w)]
    print("9..12ms  0.40ms  61 centres x 20  " +
          " ".join(f"{x * 100:5.1f}%" for x in sweep))


if __name__ == "__main__":
    main()
