#!/usr/bin/python3
"""The Python package against its baselines, alternating A/B each round
(the machine is shared: medians of each side, the ratio of the medians and
the median of the ratios taken within a round).

1. lumora.train against the command line, same options, one pass over the
   real-text corpus, at 1 and 4 threads, each side in a fresh process (the
   call's: python3 importing the build's package, numpy not loaded). The
   training phase is timed alike on both sides, wall time around the
   workers: the command line reports its rate in its closing line
   ("lumora: trained N words in S s (Rk words/s)"), the call returns its
   seconds beside the rows. Whole runs
   are compared too (the call's timed inside its process, the command
   line's from outside). At one thread the vectors file the call writes
   must be byte-identical to the command line's.
2. Vectors.load of a 1,000,000 x 100 binary file against one numpy.fromfile
   of its bytes, and the peak RSS of a fresh process after the load less
   that of one that only imports, against the size of the matrix: names of
   one width (the rows stay mapped) and of many (the values are copied).
3. most_similar_batch of 10,000 words (topn 10) against a numpy loop over
   the normalised matrix (m @ q, argpartition), on the trained vectors.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py \
        [--build build/release] [--copies 1] [--rounds 5] [--train-rounds 15] [--threads "1 4"]
        [--only "train load neighbours"]
"""

import argparse
import filecmp
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The rate, not words over the seconds shown: those have one decimal, a
# step of 9% at 1.1 s.
CLOSING = re.compile(r"lumora: trained ([\d,]+) words in ([\d.]+) s \(([\d.]+)k words/s\)")


def summary(name, a_name, a, b_name, b, unit, higher_is_better):
    """One table line: medians of both sides, the ratio of the medians and
    the median of the within-round ratios (A over B for rates, B over A
    for times, so above 1 means A is better)."""
    ma, mb = statistics.median(a), statistics.median(b)
    if higher_is_better:
        ratio, rounds = ma / mb, [x / y for x, y in zip(a, b)]
    else:
        ratio, rounds = mb / ma, [y / x for x, y in zip(a, b)]
    print(f"| {name} | {a_name} {ma:.4g} {unit} | {b_name} {mb:.4g} {unit} | {ratio:.3f} | "
          f"{statistics.median(rounds):.3f} ({min(rounds):.3f}..{max(rounds):.3f}) |", flush=True)
    return ratio


def header(title):
    print(f"\n{title}\n\n| measure | A (median) | B (median) | A/B of medians | A/B within rounds: median (range) |\n"
          "|---|---|---|---|---|", flush=True)


def train_options(corpus, threads, output):
    return dict(size=100, window=5, negative=5, hs=0, sample=1e-3, cbow=1, iter=1, min_count=5,
                threads=threads, binary=True, output=output)


def cli_args(binary, options):
    names = {"min_count": "-min-count"}
    args = [binary, "-train", options["corpus"]]
    for key, value in options.items():
        if key == "corpus":
            continue
        if isinstance(value, bool):
            value = int(value)
        args += [names.get(key, "-" + key), str(value)]
    return args + ["-debug", "1"]


TRAIN_PROBE = r"""
import json, os, sys, time
import lumora
from lumora import _lumora
assert os.path.abspath(lumora.__file__).startswith(os.path.abspath(sys.argv[1])), lumora.__file__
options = json.loads(sys.argv[3])
train, outcome = _lumora.train, []
_lumora.train = lambda *a: outcome.append(train(*a)) or outcome[-1]  # the public call, its phase seen
begin = time.perf_counter()
lumora.train(sys.argv[2], progress=False, **options)
wall = time.perf_counter() - begin
print(outcome[0][1], outcome[0][3], wall)
"""


def bench_train(binary, package, corpus, folder, rounds, threads_list):
    header(f"lumora.train against {os.path.relpath(binary, TOP)} (CBOW, 100 dims, negative 5, one pass, "
           f"{os.path.basename(corpus)}), each in a fresh process; training-phase words/s and whole runs")
    env = dict(os.environ, PYTHONPATH=package)
    results = {}
    for threads in threads_list:
        cli_rate, py_rate, cli_wall, py_wall = [], [], [], []
        for r in range(rounds):
            cli_out = os.path.join(folder, f"cli-{threads}.bin")
            py_out = os.path.join(folder, f"py-{threads}.bin")
            options = train_options(corpus, threads, cli_out)
            # A then B in odd rounds, B then A in even ones.
            for side in (["cli", "py"] if r % 2 == 0 else ["py", "cli"]):
                if side == "cli":
                    begin = time.perf_counter()
                    done = subprocess.run(cli_args(binary, dict(options, corpus=corpus)), stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE, text=True, check=True)
                    cli_wall.append(time.perf_counter() - begin)
                    m = CLOSING.search(done.stderr)
                    if not m:
                        sys.exit(f"no closing line in: {done.stderr}")
                    cli_rate.append(float(m.group(3)) * 1000)
                else:
                    out = subprocess.run([sys.executable, "-c", TRAIN_PROBE, package, corpus,
                                          json.dumps(dict(options, output=py_out))],
                                         env=env, check=True, capture_output=True, text=True).stdout
                    words, seconds, wall = out.split()
                    py_rate.append(int(words) / float(seconds))
                    py_wall.append(float(wall))
            if threads == 1 and r == 0:
                same = filecmp.cmp(cli_out, py_out, shallow=False)
                print(f"<!-- 1 thread: vectors file of lumora.train {'==' if same else '!='} command line's "
                      f"({os.path.getsize(py_out)} bytes) -->", flush=True)
                results["identical"] = same
        results[threads] = summary(f"training words/s, {threads} thread{'s' if threads > 1 else ''}",
                                   "call", py_rate, "CLI", cli_rate, "w/s", True)
        summary(f"whole run, {threads} thread{'s' if threads > 1 else ''}", "call", py_wall, "CLI", cli_wall,
                "s", False)
    return results


def write_binary_rows(path, rows, dim, one_width):
    """rows x dim float32 as lumora writes binary: "rows dim\\n", then per row
    "name " + the values + "\\n". Names of one width ("w0000042") make one
    array write; of many ("w42", as a trained file's words are) a record each."""
    rng = np.random.default_rng(1)
    values = rng.standard_normal((rows, dim), dtype=np.float32)
    with open(path, "wb") as f:
        f.write(f"{rows} {dim}\n".encode())
        if one_width:
            width = len(f"w{rows - 1}")
            record = np.empty((rows, width + 1 + 4 * dim + 1), dtype=np.uint8)
            names = np.array([f"w{i:0{width - 1}d} " for i in range(rows)], dtype=f"S{width + 1}")
            record[:, :width + 1] = names.view(np.uint8).reshape(rows, width + 1)
            record[:, width + 1:-1] = values.view(np.uint8)
            record[:, -1] = ord("\n")
            record.tofile(f)
        else:
            f.write(b"".join(b"w%d %s\n" % (i, values[i].tobytes()) for i in range(rows)))


MEMORY_PROBE = r"""
import os, sys, numpy, lumora
assert os.path.abspath(lumora.__file__).startswith(os.path.abspath(sys.argv[3])), lumora.__file__
if sys.argv[1] == "load":
    v = lumora.Vectors.load(sys.argv[2])
    assert v.matrix.shape[0] > 0
# ru_maxrss survives exec (it would hold the parent's peak at the fork);
# VmHWM, the same peak, belongs to this address space alone.
print([l.split()[1] for l in open("/proc/self/status") if l.startswith("VmHWM:")][0])
"""


def bench_load(lumora, folder, rounds, rows, dim, package, one_width):
    path = os.path.join(folder, "rows.bin")
    write_binary_rows(path, rows, dim, one_width)
    header(f"Vectors.load of {rows:,} x {dim} binary, names of {'one width' if one_width else 'many widths'} "
           f"({os.path.getsize(path) / 1e6:.0f} MB, page cache warm) against numpy.fromfile of its bytes")
    np.fromfile(path, dtype=np.uint8)  # warms the page cache
    load, read = [], []
    for r in range(rounds):
        for side in (["load", "read"] if r % 2 == 0 else ["read", "load"]):
            begin = time.perf_counter()
            if side == "load":
                v = lumora.Vectors.load(path)
                assert v.matrix.shape == (rows, dim)
                load.append(time.perf_counter() - begin)
                del v
            else:
                raw = np.fromfile(path, dtype=np.uint8)
                read.append(time.perf_counter() - begin)
                del raw
    time_ratio = summary("load time", "Vectors.load", load, "fromfile", read, "s", False)

    # The build's package, not one installed elsewhere.
    env = dict(os.environ, PYTHONPATH=package)
    peaks, bases = [], []
    for r in range(rounds):
        for side in (["load", "base"] if r % 2 == 0 else ["base", "load"]):
            out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, side, path, package], env=env, check=True,
                                 capture_output=True, text=True).stdout
            (peaks if side == "load" else bases).append(int(out) * 1024)
    matrix = rows * dim * 4
    extra = [p - b for p, b in zip(peaks, bases)]
    print(f"| peak RSS (VmHWM) after load less an import-only process | {statistics.median(extra) / 1e6:.1f} MB "
          f"(rounds {min(extra) / 1e6:.1f}..{max(extra) / 1e6:.1f}) | matrix {matrix / 1e6:.1f} MB | "
          f"{statistics.median(extra) / matrix:.3f} of the matrix | import-only peak "
          f"{statistics.median(bases) / 1e6:.1f} MB |", flush=True)
    os.unlink(path)
    return time_ratio, statistics.median(extra) / matrix


def numpy_neighbours(unit, queries, topn):
    """The plain loop: one matrix-vector product and one argpartition per
    query, its own row left out, best first."""
    out = []
    for q in queries:
        scores = unit @ unit[q]
        scores[q] = -np.inf
        top = np.argpartition(scores, -topn)[-topn:]
        out.append(top[np.argsort(-scores[top])])
    return out


def bench_neighbours(lumora, path, rounds, count, topn):
    v = lumora.Vectors.load(path)
    rng = np.random.default_rng(2)
    picks = np.sort(rng.choice(len(v), size=min(count, len(v)), replace=False))
    names = [v.names[i] for i in picks]
    header(f"most_similar_batch of {len(names):,} words (topn {topn}) over {len(v):,} x {v.dim} against "
           "a numpy loop over the normalised matrix")
    begin = time.perf_counter()
    v.most_similar_batch(names[:1], topn)  # opens the query session (reads the file once)
    opening = time.perf_counter() - begin
    unit = np.array(v.matrix, dtype=np.float32)
    unit /= np.maximum(np.linalg.norm(unit, axis=1, keepdims=True), 1e-30)
    batch, loop = [], []
    for r in range(rounds):
        for side in (["batch", "loop"] if r % 2 == 0 else ["loop", "batch"]):
            begin = time.perf_counter()
            if side == "batch":
                answers = v.most_similar_batch(names, topn)
                batch.append(time.perf_counter() - begin)
            else:
                plain = numpy_neighbours(unit, picks, topn)
                loop.append(time.perf_counter() - begin)
    # The same neighbours, up to ties in the last place.
    index = {n: i for i, n in enumerate(v.names)}
    agree = sum(len({index[a[0]] for a in ans} & set(p.tolist())) for ans, p in zip(answers, plain))
    ratio = summary(f"{len(names):,} queries", "batch", batch, "numpy loop", loop, "s", False)
    print(f"<!-- first call (opens the query session) {opening:.2f} s, not counted; "
          f"{agree / (len(names) * topn):.4f} of the neighbours agree -->", flush=True)
    return ratio


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build/release"))
    parser.add_argument("--copies", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--train-rounds", type=int, default=15, help="rounds of each training measure")
    parser.add_argument("--threads", default="1 4")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=10_000)
    parser.add_argument("--only", default="train load neighbours")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import lumora

    binary = os.path.join(args.build, "lumora")
    corpus = subprocess.run([os.path.join(TOP, "bench/make_real_corpus.sh"), "--copies", str(args.copies)],
                            check=True, capture_output=True, text=True).stdout.strip()
    with tempfile.TemporaryDirectory(prefix="python-bench-", dir=os.path.join(TOP, "bench/out")) as folder:
        only = args.only.split()
        if "train" in only or "neighbours" in only:
            threads = [int(t) for t in args.threads.split()] if "train" in only else []
            bench_train(binary, os.path.join(args.build, "python"), corpus, folder,
                        args.train_rounds if threads else 0, threads)
            trained = os.path.join(folder, "cli-1.bin")
            if not os.path.exists(trained):
                lumora.train(corpus, progress=False, **train_options(corpus, 4, trained))
        if "load" in only:
            for one_width in (True, False):
                bench_load(lumora, folder, args.rounds, args.rows, 100, os.path.join(args.build, "python"), one_width)
        if "neighbours" in only:
            bench_neighbours(lumora, trained, args.rounds, args.queries, 10)


if __name__ == "__main__":
    main()
