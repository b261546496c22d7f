#!/usr/bin/python3
"""Which senses of ambiguous words a mode gives in one domain: for each
word, the synsets its occurrences (any inflection) are annotated with
first, with their counts, most frequent first; only synsets with at least
-min occurrences are listed.

  sense_domains.py [-min 20] [-words bank,mouse,...] NAME=ANNOTATED...
"""

import argparse
import collections

from wordnet_text import WordNet, candidates_of, lookup_form

WORDS = ("bank mouse plant spring bass crane cell bat court pitch java python shell port table key file virus "
         "window tree").split()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-wordnet", default="/usr/share/wordnet")
    parser.add_argument("-min", type=int, default=20)
    parser.add_argument("-words", default=",".join(WORDS))
    parser.add_argument("files", nargs="+", metavar="NAME=ANNOTATED")
    args = parser.parse_args()
    wn = WordNet(args.wordnet)
    words = args.words.split(",")
    forms = {}  # inflected form -> word
    for w in words:
        forms[w] = w
    counts = {}
    for named in args.files:
        name, _, path = named.partition("=")
        count = collections.defaultdict(collections.Counter)
        with open(path) as f:
            for line in f:
                for token in line.split():
                    if "%&$" not in token:
                        continue
                    form = lookup_form(token)
                    word = forms.get(form)
                    if word is None:
                        for pos in range(4):
                            for base in wn.base_forms(form, pos)[1:]:
                                if base in words:
                                    word = base
                        forms[form] = word
                    if word is not None:
                        count[word][candidates_of(token)[0]] += 1
        counts[name] = count

    def label(sid):
        s = wn.synsets.get(sid)
        if s is None:
            return sid
        return "%s (%s: %s)" % (sid, "/".join(s.lemmas[:2]), " ".join(s.definition.split()[:5]))

    print("| word | mode | senses with >= %d occurrences (count) |" % args.min)
    print("|---|---|---|")
    for w in words:
        for name, count in counts.items():
            kept = [(sid, n) for sid, n in count[w].most_common() if n >= args.min]
            print("| %s | %s | %s |" % (w, name, "; ".join("%s %d" % (label(sid), n) for sid, n in kept) or "-"))


if __name__ == "__main__":
    main()
