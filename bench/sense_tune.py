#!/usr/bin/python3
"""Tunes and scores context re-rankers on the WordNet-examples yardstick
(sense_examples.py): the weight of each scorer against the frequency prior
is chosen on the tuning half only, then both halves are reported at that
weight. Each half is scored with the model that has not seen its glosses
and examples (sense_examples.py glosses --leave-out HALF).

  sense_tune.py -examples DIR -annotated ALL.txt \
      -model0 VECTORS OUTPUT_ROWS -model1 VECTORS OUTPUT_ROWS [-window 5] \
      [-predominant] [-neighbours 50]

ALL.txt is examples.txt annotated with lumora-annotate -mode all;
model0 scores the tuning half, model1 the held-out half.
"""

import argparse
import time

import numpy as np

from predominant_sense import PredominantSenses
from sense_examples import instance, read_key
from sense_graph import SenseGraph
from sense_rerank import Model, context_scores, log_prior
from wordnet_text import POS_FILES, WordNet, candidates_of, lookup_form


def graph_context(wn, tokens, i, window):
    """(synset, prior probability) of the senses of the tokens near i."""
    context = []
    for j in range(max(0, i - window), min(len(tokens), i + window + 1)):
        if j == i:
            continue
        candidates = candidates_of(tokens[j])
        if candidates:
            prior = np.exp(log_prior(wn, lookup_form(tokens[j]), candidates))
            context += list(zip(candidates, prior))
    return context


def gather(wn, key, annotated_path, models, window, predominant, missing, graphs=None):
    """One record per counted instance: half, pos, gold position (-1: not a
    candidate) and the feature arrays over its candidates."""
    records = []
    with open(annotated_path) as f:
        lines = f.read().split("\n")
    started = time.time()
    scored_tokens = 0
    for line, (sid, pos, half, lemmas) in zip(lines, key):
        tokens = line.split(" ")
        token = instance(wn, tokens, pos, lemmas)
        if token is None:
            continue
        candidates = candidates_of(token)
        features = {}
        gold = candidates.index(sid) if sid in candidates else -1
        if len(candidates) > 1:
            form = lookup_form(token)
            features["prior"] = log_prior(wn, form, candidates)
            model = models[half]
            word_ids = [model.words.get(t.split("%&$", 1)[0], -1) for t in tokens]
            i = tokens.index(token)
            features["context"] = context_scores(model, model.context_mean(word_ids, i, window), candidates, missing)
            features["context each"] = context_scores(model, model.context_mean(word_ids, i, window, True), candidates,
                                                      missing)
            features["gold trained"] = np.array([gold >= 0 and sid in model.synsets])
            if graphs is not None:
                features["graph"] = np.array(graphs[half].scores(candidates, graph_context(wn, tokens, i, window)))
            if predominant is not None:
                features["predominant"] = predominant[half].scores(token.split("%&$", 1)[0], form, candidates)
            scored_tokens += 1
        records.append((half, pos, gold, len(candidates), features))
    return records, scored_tokens / max(time.time() - started, 1e-9)


def accuracy(records, half, weights, frequency_weighted=False):
    """Right and counted per part of speech at the given feature weights
    (prior weight 1). The examples give every sense of a word about the same
    number of instances, running text gives the frequent sense most:
    frequency_weighted weighs an ambiguous instance by its gold sense's prior
    times the number of candidates, so that the instances stand for text."""
    right, counted = [0.0] * 4, [0.0] * 4
    for h, pos, gold, n, features in records:
        if h != half:
            continue
        mass = 1.0
        if frequency_weighted and n > 1 and gold >= 0:
            mass = float(np.exp(features["prior"][gold])) * n
        counted[pos] += mass
        if gold < 0:
            continue
        if n == 1:
            right[pos] += mass
            continue
        score = features["prior"].copy()
        for name, w in weights.items():
            if w:
                score = score + w * features[name]
        right[pos] += mass * (int(np.argmax(score)) == gold)  # ties: the more frequent sense
    return right, counted


def row(name, right, counted, weighted):
    cells = " | ".join("%.1f" % (100.0 * r / c if c else 0) for r, c in zip(right, counted))
    return "%s | %s | %.2f | %.2f" % (name, cells, 100.0 * sum(right) / max(sum(counted), 1),
                                      100.0 * sum(weighted[0]) / max(sum(weighted[1]), 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-wordnet", default="/usr/share/wordnet")
    parser.add_argument("-examples", required=True)
    parser.add_argument("-annotated", required=True)
    parser.add_argument("-model0", nargs=2, required=True)
    parser.add_argument("-model1", nargs=2, required=True)
    parser.add_argument("-window", type=int, default=5)
    parser.add_argument("-missing", choices=("mean", "half"), default="mean",
                        help="context score of a candidate without a trained row (see sense_rerank.py)")
    parser.add_argument("-predominant", action="store_true")
    parser.add_argument("-graph", action="store_true", help="also the weighted WordNet walk (sense_graph.py)")
    parser.add_argument("-neighbours", type=int, default=50)
    parser.add_argument("-name", default="")
    args = parser.parse_args()
    wn = WordNet(args.wordnet)
    key = read_key(args.examples + "/examples.key")
    models = [Model(*args.model0), Model(*args.model1)]
    predominant = None
    if args.predominant:
        predominant = [PredominantSenses(wn, models[h], leave_out=h, neighbours=args.neighbours) for h in (0, 1)]
    graphs = [SenseGraph(wn, leave_out=h) for h in (0, 1)] if args.graph else None
    records, speed = gather(wn, key, args.annotated, models, args.window, predominant, args.missing, graphs)
    for half in (1, 0):
        ambiguous = [f for h, _, _, n, f in records if h == half and n > 1]
        print("half %d: %d ambiguous instances, gold trained in %.1f%%" %
              (half, len(ambiguous), 100.0 * sum(bool(f["gold trained"][0]) for f in ambiguous) / max(len(ambiguous), 1)))
    print("scoring: %.0f ambiguous instances/s (Python, whole token)" % speed)

    grid = [0, 0.1, 0.2, 0.3, 0.5, 0.7, 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 1e6]
    scorers = [("context", ["context"]), ("context each", ["context each"])]
    if predominant is not None:
        scorers += [("predominant", ["predominant"]), ("context+predominant", ["context", "predominant"])]
    if graphs is not None:
        scorers += [("graph", ["graph"]), ("context+graph", ["context", "graph"])]
    print("| scorer | weights (tuned on) | half | " + " | ".join(POS_FILES) + " | all | all, frequency-weighted |")
    print("|---|---|---|---|---|---|---|---|---|")

    def report(label, weights):
        for half, half_name in ((1, "held-out"), (0, "tuning")):
            r, c = accuracy(records, half, weights)
            print("| " + row("%s | %s" % (label, half_name), r, c, accuracy(records, half, weights, True)) + " |")

    report("prior only | -", {})
    for name, features in scorers:
        combos = [{}]
        for feature in features:
            combos = [dict(c, **{feature: w}) for c in combos for w in grid]
        for weighted in (False, True):
            best = max(combos, key=lambda w: sum(accuracy(records, 0, w, weighted)[0]))
            label = ", ".join("%s %g" % kv for kv in best.items())
            report("%s%s | %s (%s)" % (args.name, name, label, "frequency-weighted" if weighted else "uniform"), best)
        if len(features) == 1:
            for weighted in (False, True):
                total = max(sum(accuracy(records, 0, {}, weighted)[1]), 1)
                curve = ["%g: %.2f" % (w, 100.0 * sum(accuracy(records, 0, {features[0]: w}, weighted)[0]) / total)
                         for w in grid]
                print("  tuning curve %s%s: %s" % (name, ", frequency-weighted" if weighted else "",
                                                   ", ".join(curve)))


if __name__ == "__main__":
    main()
