"""A short walk over WordNet with weighted relations, started from the
senses of the context words in proportion to their prior: a candidate
scores the mass that reaches it in one or two steps. Gloss words give extra
edges (a synset to the synsets of the words of its definition), except for
the left-out half, whose definitions are never read.
"""

import collections
import math
import re

from wordnet_text import half_of

WORD = re.compile(r"[a-z0-9']+")

# Pointer symbol -> edge weight; unlisted pointers weigh DEFAULT_WEIGHT.
RELATION_WEIGHTS = {
    "@": 1.0, "@i": 1.0, "~": 1.0, "~i": 1.0,  # hypernym, hyponym (and instances)
    "&": 1.0, "^": 0.7, "+": 0.8, "=": 0.7,  # similar, also see, derivation, attribute
    "#m": 0.7, "#s": 0.7, "#p": 0.7, "%m": 0.7, "%s": 0.7, "%p": 0.7,  # holonyms, meronyms
    "*": 0.7, ">": 0.7, "$": 0.8, "\\": 0.5, "<": 0.5,  # entailment, cause, verb group, pertainym
}
DEFAULT_WEIGHT = 0.3
GLOSS_WEIGHT = 0.5
SECOND_STEP = 0.5


class SenseGraph:
    def __init__(self, wn, leave_out=-1, glosses=True):
        self.wn = wn
        self.edges = collections.defaultdict(dict)  # synset -> {synset: weight}
        by_lemma = collections.defaultdict(list)
        for s in wn.synsets.values():
            for l in s.lemmas:
                by_lemma[l].append(s.sid)
        for s in wn.synsets.values():
            for symbol, target in s.pointers:
                if target in wn.synsets:
                    w = RELATION_WEIGHTS.get(symbol, DEFAULT_WEIGHT)
                    self._link(s.sid, target, w)
            if glosses and half_of(s.sid) != leave_out:
                words = set(WORD.findall(s.definition.lower()))
                for word in words:
                    senses = by_lemma.get(word, ())
                    if 0 < len(senses) <= 20:  # very ambiguous words tell little
                        for target in senses:
                            if target != s.sid:
                                self._link(s.sid, target, GLOSS_WEIGHT / len(senses))
        self.reach = {}

    def _link(self, a, b, w):
        self.edges[a][b] = max(self.edges[a].get(b, 0.0), w)
        self.edges[b][a] = max(self.edges[b].get(a, 0.0), w)

    def reached(self, sid):
        """What a walk from sid reaches in one step, plus SECOND_STEP of two
        steps; each step's weights normalised to sum 1."""
        result = self.reach.get(sid)
        if result is not None:
            return result
        result = collections.Counter()
        first = self.edges.get(sid, {})
        total = sum(first.values()) or 1.0
        for x, w in first.items():
            result[x] += w / total
            second = self.edges.get(x, {})
            total2 = sum(second.values()) or 1.0
            for y, w2 in second.items():
                if y != sid:
                    result[y] += SECOND_STEP * (w / total) * (w2 / total2)
        self.reach[sid] = result
        return result

    def scores(self, candidates, context):
        """log(mass + small) per candidate; context: (synset, prior
        probability) pairs of the nearby words' senses."""
        out = []
        for c in candidates:
            reach = self.reached(c)
            mass = sum(p * reach.get(s, 0.0) for s, p in context)
            out.append(math.log(mass + 1e-4))
        return out
