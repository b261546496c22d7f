"""WordNet 3.0's database files as the sense benchmarks read them: synsets
(lemmas, pointers, definition, quoted examples), the lemma index, the
inflection exceptions, the tagged-sense counts, and the base forms of an
inflected word by WordNet's documented detachment rules.

Only the Python standard library: the benchmarks run on a bare machine.
"""

import re
import zlib

POS_FILES = ("noun", "verb", "adj", "adv")
POS_LETTERS = ("n", "v", "a", "r")  # the last letter of a synset id
SS_TYPE_POS = {"n": 0, "v": 1, "a": 2, "s": 2, "r": 3}

# Suffix -> replacement, tried in order (adverbs have none).
DETACHMENT = (
    (("s", ""), ("ses", "s"), ("xes", "x"), ("zes", "z"), ("ches", "ch"), ("shes", "sh"), ("men", "man"),
     ("ies", "y")),
    (("s", ""), ("ies", "y"), ("es", "e"), ("es", ""), ("ed", "e"), ("ed", ""), ("ing", "e"), ("ing", "")),
    (("er", ""), ("est", ""), ("er", "e"), ("est", "e")),
    (),
)

TOKEN_EDGE = re.compile(r"^[^\w]+|[^\w]+$")
QUOTED = re.compile(r'"([^"]*)"')
SYNSET_ID = re.compile(r"^wn:\d{8}[nvar]$")


def synset_id(offset, pos):
    return "wn:%08d%s" % (offset, POS_LETTERS[pos])


def half_of(sid):
    """0: the tuning half, 1: the held-out half; fixed by the synset id."""
    return zlib.crc32(sid.encode()) & 1


def lemma_key(word):
    """A data-file word as a lookup form: lower case, no adjective marker
    such as (a) or (ip), hyphens as underscores (as lumora-annotate joins)."""
    word = re.sub(r"\([a-z]+\)$", "", word)
    return word.lower().replace("-", "_")


def lookup_form(token):
    """The annotated token's text without annotations and edge punctuation,
    lower case, hyphens as underscores."""
    text = token.split("%&$", 1)[0]
    return TOKEN_EDGE.sub("", text).lower().replace("-", "_")


def candidates_of(token):
    return token.split("%&$")[1:]


class Synset:
    __slots__ = ("sid", "pos", "lemmas", "pointers", "definition", "examples")

    def __init__(self, sid, pos, lemmas, pointers, definition, examples):
        self.sid, self.pos, self.lemmas = sid, pos, lemmas
        self.pointers = pointers  # (symbol, target synset id)
        self.definition, self.examples = definition, examples


class WordNet:
    def __init__(self, directory):
        self.synsets = {}  # id -> Synset, in file order
        self.index = [set() for _ in POS_FILES]
        self.exceptions = [{} for _ in POS_FILES]
        self.tag_count = {}  # (lemma, synset id) -> tagged occurrences
        self.senses = senses = {}  # (lemma, pos) -> synset ids by sense number
        for pos, name in enumerate(POS_FILES):
            self._read_data(directory + "/data." + name, pos)
            with open(directory + "/index." + name, encoding="latin-1") as f:
                for line in f:
                    if line.startswith(" "):
                        continue
                    fields = line.split()
                    self.index[pos].add(fields[0])
                    count = int(fields[2])
                    offsets = fields[len(fields) - count:]
                    senses[(fields[0], pos)] = [synset_id(int(o), pos) for o in offsets]
            with open(directory + "/" + name + ".exc", encoding="latin-1") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 2:
                        self.exceptions[pos].setdefault(fields[0], []).extend(fields[1:])
        # cntlist.rev: sense key, sense number, count; the number indexes
        # the lemma's synsets in the index file.
        with open(directory + "/cntlist.rev", encoding="latin-1") as f:
            for line in f:
                fields = line.split()
                if len(fields) != 3:
                    continue
                lemma, _, rest = fields[0].partition("%")
                pos = SS_TYPE_POS[{"1": "n", "2": "v", "3": "a", "4": "r", "5": "s"}.get(rest[:1], "n")]
                ids = senses.get((lemma, pos), ())
                number = int(fields[1])
                if 1 <= number <= len(ids):
                    self.tag_count[(lemma, ids[number - 1])] = int(fields[2])

    def _read_data(self, path, pos):
        with open(path, encoding="latin-1") as f:
            for line in f:
                if line.startswith(" "):
                    continue
                head, _, gloss = line.rstrip("\n").partition(" | ")
                fields = head.split()
                count = int(fields[3], 16)
                lemmas = [lemma_key(fields[4 + 2 * i]) for i in range(count)]
                at = 4 + 2 * count
                pointers = []
                for i in range(int(fields[at])):
                    symbol, offset, letter = fields[at + 1 + 4 * i: at + 4 + 4 * i]
                    pointers.append((symbol, synset_id(int(offset), SS_TYPE_POS[letter])))
                examples = QUOTED.findall(gloss)
                definition = QUOTED.sub(" ", gloss) if examples else gloss
                sid = synset_id(int(fields[0]), pos)
                self.synsets[sid] = Synset(sid, pos, lemmas, pointers, definition, examples)

    def base_forms(self, form, pos):
        """The form itself and every lemma of part of speech pos it may be an
        inflection of."""
        bases = [form]
        bases += self.exceptions[pos].get(form, [])
        for suffix, replacement in DETACHMENT[pos]:
            if form.endswith(suffix) and len(form) > len(suffix):
                base = form[: len(form) - len(suffix)] + replacement
                if base in self.index[pos]:
                    bases.append(base)
        return bases

    def prior_counts(self, form, candidates):
        """Tagged counts of each candidate synset for an inflected form: the
        largest count of any base form that is a lemma of the synset."""
        counts = []
        for sid in candidates:
            synset = self.synsets.get(sid)
            best = 0
            if synset is not None:
                lemmas = set(synset.lemmas)
                for base in self.base_forms(form, synset.pos):
                    if base in lemmas:
                        best = max(best, self.tag_count.get((base, sid), 0))
            counts.append(best)
        return counts
