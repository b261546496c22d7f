#!/usr/bin/python3
"""The WordNet-examples yardstick for choosing a word's sense from context.

Every quoted example in the glosses of data.noun/verb/adj/adv is one
instance: the first token of the example that is a form of one of the
synset's lemmas (or, for a phrasal verb whose particle stands apart, "look
it up", the verb's token), with that synset as the answer. The synsets fall in two
halves by a hash of their id: weights are tuned on the tuning half only and
the held-out half is reported. Examples are short and illustrate their
synset by construction, so the figures compare modes; they are no
benchmark's F1.

  sense_examples.py extract WORDNET_DIR OUT_DIR
      OUT_DIR/examples.txt   one example a line, to annotate with
                             lumora-annotate -mode all (or any mode)
      OUT_DIR/examples.key   synset id, part of speech, half, lemmas
  sense_examples.py glosses WORDNET_DIR --leave-out HALF [--annotate BIN] OUT
      the glosses corpus of lumora-annotate -glosses (one line per synset,
      as src/annotate/glosses.h describes it) written from a copy of the
      database whose left-out half has empty glosses: the lines of that
      half keep their lemmas and neighbourhood, and no line holds its
      definitions or examples; a training corpus that has not seen the
      left-out half's glosses
  sense_examples.py score WORDNET_DIR OUT_DIR NAME=ANNOTATED...
      a table per file (lines as in examples.txt): the share of instances
      whose first annotation is the answer, per half and part of speech,
      and over all parts of speech frequency-weighted too: the examples
      give every sense of a word about the same number of instances,
      running text gives the frequent sense most, so an instance weighs
      its answer's prior (tagged counts, add-one) times the number of
      senses its lemmas have in its part of speech

A re-ranker is scored by reordering the annotations of each token of a
-mode all file; only the first annotation counts, and a found lemma
without annotation counts as wrong.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from wordnet_text import POS_FILES, WordNet, candidates_of, half_of, lookup_form, synset_id

def extract(args):
    wn = WordNet(args.wordnet)
    with open(args.out_dir + "/examples.txt", "w") as text, open(args.out_dir + "/examples.key", "w") as key:
        for s in wn.synsets.values():
            for example in s.examples:
                text.write(example.replace("\t", " ") + "\n")
                key.write("%s\t%s\t%d\t%s\n" % (s.sid, POS_FILES[s.pos], half_of(s.sid), " ".join(s.lemmas)))


def glosses(args):
    """lumora-annotate's own corpus, so that the yardstick's models see what a
    user's do; only the left-out half's gloss text is gone."""
    with tempfile.TemporaryDirectory() as copy:
        for name in os.listdir(args.wordnet):
            if not name.startswith("data."):
                os.symlink(os.path.join(os.path.abspath(args.wordnet), name), os.path.join(copy, name))
        for pos, name in enumerate(POS_FILES):
            with open(args.wordnet + "/data." + name, encoding="latin-1") as f, \
                    open(copy + "/data." + name, "w", encoding="latin-1") as out:
                for line in f:
                    if not line.startswith(" ") and half_of(synset_id(int(line.split(" ", 1)[0]), pos)) == args.leave_out:
                        line = line.partition(" | ")[0] + " | \n"
                    out.write(line)
        subprocess.run([args.annotate, "-glosses", args.out, "-wordnet", copy], check=True)


def read_key(path):
    entries = []
    with open(path) as f:
        for line in f:
            sid, pos, half, lemmas = line.rstrip("\n").split("\t")
            entries.append((sid, POS_FILES.index(pos), int(half), set(lemmas.split())))
    return entries


def instance(wn, tokens, pos, lemmas):
    """The first token that is a form of one of the lemmas; else, for a verb
    lemma of a verb and a particle, the first form of the verb that the
    particle follows later in the example ("look it up" for look_up); else
    None."""
    forms = [lookup_form(token) for token in tokens]
    for token, form in zip(tokens, forms):
        if form and any(b in lemmas for b in wn.base_forms(form, pos)):
            return token
    if pos != 1:
        return None
    phrasal = [lemma.split("_") for lemma in lemmas if lemma.count("_") == 1]
    for i, form in enumerate(forms):
        if form:
            bases = wn.base_forms(form, pos)
            if any(verb in bases and particle in forms[i + 1:] for verb, particle in phrasal):
                return tokens[i]
    return None


def frequency_mass(wn, form, pos, sid):
    """The answer's prior among the senses of the form's lemmas in pos,
    times their number (1 for a form with one sense)."""
    senses = []
    for base in wn.base_forms(form, pos):
        for s in wn.senses.get((base, pos), ()):
            if s not in senses:
                senses.append(s)
    if len(senses) < 2 or sid not in senses:
        return 1.0
    counts = wn.prior_counts(form, senses)
    return (counts[senses.index(sid)] + 1.0) / (sum(counts) + len(counts)) * len(senses)


def score_file(wn, key, path):
    """right[half][pos], counted[half][pos], with the gold among the
    candidates in oracle[half][pos]; the frequency-weighted right and
    counted per half in weighted[half]."""
    right = [[0] * 4 for _ in range(2)]
    counted = [[0] * 4 for _ in range(2)]
    oracle = [[0] * 4 for _ in range(2)]
    weighted = [[0.0, 0.0] for _ in range(2)]
    with open(path) as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(key):
        sys.exit("sense_examples: %s has %d lines, the examples %d" % (path, len(lines), len(key)))
    for line, (sid, pos, half, lemmas) in zip(lines, key):
        token = instance(wn, line.split(" "), pos, lemmas)
        if token is None:
            continue
        counted[half][pos] += 1
        candidates = candidates_of(token)
        hit = bool(candidates) and candidates[0] == sid
        right[half][pos] += hit
        oracle[half][pos] += sid in candidates
        mass = frequency_mass(wn, lookup_form(token), pos, sid)
        weighted[half][0] += mass * hit
        weighted[half][1] += mass
    return right, counted, oracle, weighted


def score(args):
    wn = WordNet(args.wordnet)
    key = read_key(args.out_dir + "/examples.key")
    print("| mode | half | noun | verb | adj | adv | all | all, frequency-weighted | counted | gold among candidates |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for named in args.files:
        name, _, path = named.partition("=")
        right, counted, oracle, weighted = score_file(wn, key, path or name)
        for half, half_name in ((1, "held-out"), (0, "tuning")):
            cells = ["%.1f" % (100.0 * r / c if c else 0) for r, c in zip(right[half], counted[half])]
            all_right, all_counted = sum(right[half]), sum(counted[half])
            print("| %s | %s | %s | %.2f | %.2f | %d | %.1f |" % (
                name, half_name, " | ".join(cells), 100.0 * all_right / max(all_counted, 1),
                100.0 * weighted[half][0] / max(weighted[half][1], 1e-9), all_counted,
                100.0 * sum(oracle[half]) / max(all_counted, 1)))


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
    p.add_argument("--annotate", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "../build/release/src/annotate/lumora-annotate"),
                   help="the lumora-annotate that writes the corpus (default: the release build's)")
    p.add_argument("out")
    p.set_defaults(run=glosses)
    p = commands.add_parser("score")
    p.add_argument("wordnet")
    p.add_argument("out_dir")
    p.add_argument("files", nargs="+", metavar="NAME=ANNOTATED")
    p.set_defaults(run=score)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
