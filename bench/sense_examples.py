#!/usr/bin/python3
"""The WordNet-examples yardstick for choosing a word's sense from context.

Every quoted example in the glosses of data.noun/verb/adj/adv is one
instance: the first token of the example that is a form of one of the
synset's lemmas, with that synset as the answer. The synsets fall in two
halves by a hash of their id: weights are tuned on the tuning half only and
the held-out half is reported. Examples are short and illustrate their
synset by construction, so the figures compare modes; they are no
benchmark's F1.

  sense_examples.py extract WORDNET_DIR OUT_DIR
      OUT_DIR/examples.txt   one example a line, to annotate with
                             lumora-annotate -mode all (or any mode)
      OUT_DIR/examples.key   synset id, part of speech, half, lemmas
  sense_examples.py glosses WORDNET_DIR --leave-out HALF OUT
      one line per synset: its lemmas annotated with it, the lemmas of the
      synsets it points to, and (except in the left-out half) its
      definition and examples; a training corpus that has not seen the
      left-out half's glosses
  sense_examples.py score [--all ALL.txt] WORDNET_DIR OUT_DIR NAME=ANNOTATED...
      a table per file (lines as in examples.txt): the share of instances
      whose first annotation is the answer, per half and part of speech;
      with the -mode all annotation of examples.txt also the share
      frequency-weighted as sense_tune.py weighs it (each ambiguous instance
      by its answer's prior times its number of candidates, so that the
      instances stand for running text)

A re-ranker is scored by reordering the annotations of each token of a
-mode all file; only the first annotation counts, and a found lemma
without annotation counts as wrong.
"""

import argparse
import re
import sys

from wordnet_text import POS_FILES, WordNet, candidates_of, half_of, lookup_form

WORD = re.compile(r"[a-z0-9']+")


def plain_words(text):
    """Text as the real-text corpus writes it: lower case, letters, digits
    and apostrophes."""
    return " ".join(w.strip("'") for w in WORD.findall(text.lower()) if w.strip("'"))


def extract(args):
    wn = WordNet(args.wordnet)
    with open(args.out_dir + "/examples.txt", "w") as text, open(args.out_dir + "/examples.key", "w") as key:
        for s in wn.synsets.values():
            for example in s.examples:
                text.write(example.replace("\t", " ") + "\n")
                key.write("%s\t%s\t%d\t%s\n" % (s.sid, POS_FILES[s.pos], half_of(s.sid), " ".join(s.lemmas)))


def glosses(args):
    """A synset of the left-out half keeps a line without its definition and
    examples: its lemmas and those of the synsets it points to (WordNet's
    structure, no gloss text), so that it still gets a vector."""
    wn = WordNet(args.wordnet)
    with open(args.out, "w") as out:
        for s in wn.synsets.values():
            related = [wn.synsets[t] for _, t in s.pointers if t in wn.synsets]
            words = [l for r in related for l in r.lemmas]
            if half_of(s.sid) != args.leave_out:
                words += [s.definition] + s.examples
            lemmas = " ".join(l + "%&$" + s.sid for l in s.lemmas)
            out.write(lemmas + " " + plain_words(" ".join(words)) + "\n")


def read_key(path):
    entries = []
    with open(path) as f:
        for line in f:
            sid, pos, half, lemmas = line.rstrip("\n").split("\t")
            entries.append((sid, POS_FILES.index(pos), int(half), set(lemmas.split())))
    return entries


def instance(wn, tokens, pos, lemmas):
    """The first token that is a form of one of the lemmas, or None."""
    for token in tokens:
        form = lookup_form(token)
        if form and any(b in lemmas for b in wn.base_forms(form, pos)):
            return token
    return None


def read_lines(path, key):
    with open(path) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(key):
        sys.exit("sense_examples: %s has %d lines, the examples %d" % (path, len(lines), len(key)))
    return lines


def instance_masses(wn, key, all_path):
    """Per example, the frequency weight of its instance (see score), or None
    when it has none."""
    masses = []
    for line, (sid, pos, half, lemmas) in zip(read_lines(all_path, key), key):
        token = instance(wn, line.split(" "), pos, lemmas)
        mass = None
        if token is not None:
            candidates = candidates_of(token)
            mass = 1.0
            if len(candidates) > 1 and sid in candidates:
                counts = wn.prior_counts(lookup_form(token), candidates)
                mass = (counts[candidates.index(sid)] + 1.0) / (sum(counts) + len(counts)) * len(candidates)
        masses.append(mass)
    return masses


def score_file(wn, key, path, masses=None):
    """right[half][pos], counted[half][pos], with the gold among the
    candidates in oracle[half][pos]; with masses, the frequency-weighted
    right and counted per half too."""
    right = [[0] * 4 for _ in range(2)]
    counted = [[0] * 4 for _ in range(2)]
    oracle = [[0] * 4 for _ in range(2)]
    weighted = [[0.0, 0.0] for _ in range(2)]
    for k, (line, (sid, pos, half, lemmas)) in enumerate(zip(read_lines(path, key), key)):
        token = instance(wn, line.split(" "), pos, lemmas)
        if token is None:
            continue
        counted[half][pos] += 1
        candidates = candidates_of(token)
        hit = bool(candidates) and candidates[0] == sid
        right[half][pos] += hit
        oracle[half][pos] += sid in candidates
        if masses is not None and masses[k] is not None:
            weighted[half][0] += masses[k] * hit
            weighted[half][1] += masses[k]
    return right, counted, oracle, weighted


def score(args):
    wn = WordNet(args.wordnet)
    key = read_key(args.out_dir + "/examples.key")
    masses = instance_masses(wn, key, args.all) if args.all else None
    print("| mode | half | noun | verb | adj | adv | all | counted | gold among candidates |%s" %
          (" all, frequency-weighted |" if masses else ""))
    print("|---|---|---|---|---|---|---|---|---|%s" % ("---|" if masses else ""))
    for named in args.files:
        name, _, path = named.partition("=")
        right, counted, oracle, weighted = score_file(wn, key, path or name, masses)
        for half, half_name in ((1, "held-out"), (0, "tuning")):
            cells = ["%.1f" % (100.0 * r / c if c else 0) for r, c in zip(right[half], counted[half])]
            all_right, all_counted = sum(right[half]), sum(counted[half])
            extra = " %.2f |" % (100.0 * weighted[half][0] / max(weighted[half][1], 1e-9)) if masses else ""
            print("| %s | %s | %s | %.2f | %d | %.1f |%s" % (name, half_name, " | ".join(cells),
                                                           100.0 * all_right / max(all_counted, 1), all_counted,
                                                           100.0 * sum(oracle[half]) / max(all_counted, 1), extra))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("extract")
    p.add_argument("wordnet")
    p.add_argument("out_dir")
    p.set_defaults(run=extract)
    p = commands.add_parser("glosses")
    p.add_argument("wordnet")
    p.add_argument("--leave-out", type=int, choices=(-1, 0, 1), required=True,
                   help="0: tuning half, 1: held-out half, -1: none (a model for real use)")
    p.add_argument("out")
    p.set_defaults(run=glosses)
    p = commands.add_parser("score")
    p.add_argument("--all", help="examples.txt annotated with -mode all: adds the frequency-weighted share")
    p.add_argument("wordnet")
    p.add_argument("out_dir")
    p.add_argument("files", nargs="+", metavar="NAME=ANNOTATED")
    p.set_defaults(run=score)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
