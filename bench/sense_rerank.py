#!/usr/bin/python3
"""Re-ranks the senses of lumora-annotate -mode all output by context, as a
post-processor to measure a context mode before it is built into the
annotator. A candidate synset s of a token scores

    log prior(s) + weight * log sigma(out[s] . mean(in[context words]))

where prior is WordNet's tagged-sense count (add-one smoothed over the
token's candidates), in are lumora's word vectors (-output, -binary 1) and
out its synsets' negative-sampling output rows (-save-output, -binary 1):
the model's own probability that s is the target of this context, as
training computes it. The candidates are written best first.

With -predominant, the predominant-sense score of the corpus's own word
vectors (predominant_sense.py) is added with -predominant-weight.

  sense_rerank.py -vectors V -output-rows O [-weight 1] [-window 5]
      [-predominant V O -predominant-weight 1] [-jobs N] IN OUT
"""

import argparse
import math
import multiprocessing
import sys
import time

import numpy as np

from predominant_sense import PredominantSenses
from wordnet_text import SYNSET_ID, WordNet, lookup_form


def load_vectors(path):
    """A binary vectors file as (word index, word rows, synset index,
    synset rows)."""
    with open(path, "rb") as f:
        data = f.read()
    header_end = data.index(b"\n")
    count, size = (int(x) for x in data[:header_end].split())
    row_bytes = 4 * size
    words, synsets, word_rows, synset_rows = {}, {}, [], []
    at = header_end + 1
    for _ in range(count):
        blank = data.index(b" ", at)
        text = data[at:blank].decode("utf-8", "replace")
        row = data[blank + 1: blank + 1 + row_bytes]
        at = blank + 1 + row_bytes + 1  # the line feed
        if SYNSET_ID.match(text):
            synsets[text] = len(synset_rows)
            synset_rows.append(row)
        else:
            words[text] = len(word_rows)
            word_rows.append(row)

    def matrix(rows):
        return np.frombuffer(b"".join(rows), dtype=np.float32).reshape(len(rows), size) if rows else \
            np.zeros((0, size), np.float32)

    return words, matrix(word_rows), synsets, matrix(synset_rows)


class Model:
    """What the context score reads: input rows of the words, output rows of
    the synsets."""

    def __init__(self, vectors_path, output_rows_path):
        self.words, self.word_in, self.synsets, self.synset_in = load_vectors(vectors_path)
        _, _, out_synsets, self.synset_out = load_vectors(output_rows_path)
        assert out_synsets == self.synsets, "vectors and output rows of different runs"

    def context_mean(self, word_ids, i, window, each=False):
        """The mean input row of the context words (CBOW's hidden layer); with
        each, the rows themselves (skip-gram scores each word apart)."""
        ids = [w for w in word_ids[max(0, i - window): i] + word_ids[i + 1: i + 1 + window] if w >= 0]
        if not ids:
            return None
        return self.word_in[ids] if each else self.word_in[ids].mean(axis=0)


def log_sigmoid(x):
    return -np.logaddexp(0, -x)


_PRIORS = {}


def log_prior(wn, form, candidates, smoothing=1.0):
    key = (form, tuple(candidates))
    prior = _PRIORS.get(key)
    if prior is None:
        counts = np.array(wn.prior_counts(form, candidates), dtype=np.float64)
        prior = np.log((counts + smoothing) / (counts.sum() + smoothing * len(counts)))
        _PRIORS[key] = prior
    return prior


def context_scores(model, mean, candidates, missing="mean"):
    """log sigma(out[s] . mean) per candidate. A candidate the model never
    trained has no row: "mean" gives it the mean score of the trained
    candidates (neither preferred nor penalised), "half" the score of a zero
    row, log(1/2), which prefers it to every poor fit."""
    scores = np.full(len(candidates), math.log(0.5))
    if mean is None:
        return scores
    trained = []
    for k, sid in enumerate(candidates):
        row = model.synsets.get(sid)
        if row is not None:
            scores[k] = float(np.mean(log_sigmoid(mean @ model.synset_out[row])))
            trained.append(k)
    if missing == "mean" and trained and len(trained) < len(candidates):
        fill = scores[trained].mean()
        untrained = np.ones(len(candidates), bool)
        untrained[trained] = False
        scores[untrained] = fill
    return scores


def rerank_line(wn, model, line, weight, window, missing="mean", predominant=None, predominant_weight=0.0):
    tokens = line.split(" ")
    word_ids = [model.words.get(t.split("%&$", 1)[0], -1) for t in tokens]
    out = []
    for i, token in enumerate(tokens):
        parts = token.split("%&$")
        if len(parts) > 2:
            candidates = parts[1:]
            score = log_prior(wn, lookup_form(parts[0]), candidates)
            if weight:
                score = score + weight * context_scores(model, model.context_mean(word_ids, i, window), candidates, missing)
            if predominant is not None and predominant_weight:
                score = score + predominant_weight * predominant.scores(parts[0], lookup_form(parts[0]), candidates)
            order = sorted(range(len(candidates)), key=lambda k: (-score[k], k))
            token = "%&$".join([parts[0]] + [candidates[k] for k in order])
        out.append(token)
    return " ".join(out)


_JOB = None  # what the worker processes read (inherited when forked)


def _rerank_lines(lines):
    wn, model, args, predominant = _JOB
    out = []
    for line in lines:
        line = rerank_line(wn, model, line, args.weight, args.window, args.missing, predominant,
                           args.predominant_weight)
        if args.first:
            line = " ".join(t if t.count("%&$") < 2 else "%&$".join(t.split("%&$")[:2]) for t in line.split(" "))
        out.append(line)
    return out


def main():
    global _JOB
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-wordnet", default="/usr/share/wordnet")
    parser.add_argument("-vectors", required=True)
    parser.add_argument("-output-rows", required=True)
    parser.add_argument("-weight", type=float, default=1.0)
    parser.add_argument("-window", type=int, default=5)
    parser.add_argument("-missing", choices=("mean", "half"), default="mean")
    parser.add_argument("-first", type=int, default=1, help="1: keep only the best candidate")
    parser.add_argument("-jobs", type=int, default=1)
    parser.add_argument("-predominant", nargs=2, metavar=("VECTORS", "OUTPUT_ROWS"),
                        help="word vectors of the corpus for the predominant-sense score (predominant_sense.py)")
    parser.add_argument("-predominant-weight", type=float, default=1.0)
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    wn = WordNet(args.wordnet)
    predominant = PredominantSenses(wn, Model(*args.predominant)) if args.predominant else None
    _JOB = (wn, Model(args.vectors, args.output_rows), args, predominant)
    with open(args.input) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    chunk = 20000
    chunks = [lines[i: i + chunk] for i in range(0, len(lines), chunk)]
    started = time.time()
    if args.jobs > 1:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            results = pool.map(_rerank_lines, chunks)
    else:
        results = [_rerank_lines(c) for c in chunks]
    seconds = time.time() - started
    tokens = sum(line.count(" ") + 1 for line in lines)
    with open(args.output, "w") as out:
        for result in results:
            for line in result:
                out.write(line + "\n")
    print("sense_rerank: %d tokens in %.1f s, %.0f tokens/s per job" % (tokens, seconds, tokens / seconds / args.jobs),
          file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
