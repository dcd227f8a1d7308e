"""Writes a ferrow transcript of N probe lines (default 10 million) to
standard output: replies of 5 to 15 ms, a failure every 100th probe, a line
from another program every 100,000th, and ferrow's summary at the end.
With "noise" as the second argument: one reply, then only lines that are
not ferrow's. The reply times come from a table of 100,003 random ones, so
that 100 million lines take well under a minute to write."""
import random
import sys

n = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
kind = sys.argv[2] if len(sys.argv) > 2 else "probes"
rng = random.Random(1)
times = [f"{rng.randrange(5000, 15000) / 1000:.3f}" for _ in range(100_003)]
out = sys.stdout
chunk = []
if kind == "noise":
    chunk.append("[1] Reply from 198.18.0.2:443: time=10.000ms\n")
for i in range(1, n + 1):
    if kind == "noise":
        chunk.append(f"a line from some other program, number {i}\n")
    elif i % 100 == 0:
        chunk.append(f"[{i}] Connection to 198.18.0.2:443 failed: timeout\n")
    else:
        chunk.append(f"[{i}] Reply from 198.18.0.2:443: "
                     f"time={times[i % 100_003]}ms\n")
    if i % 100_000 == 0:
        if kind != "noise":
            chunk.append("a line from some other program\n")
        out.write("".join(chunk))
        chunk = []
out.write("".join(chunk))
out.write("\nTest finished, success 0/0 (0.00%)\n"
          "min = 0.000ms, max = 0.000ms, avg = 0.000ms\n")
