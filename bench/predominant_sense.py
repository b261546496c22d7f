"""The predominant sense of a word in one corpus: a word's senses ranked by
how close each sense's WordNet neighbourhood (its lemmas, the lemmas of the
synsets it points to, and their definition words) lies to the word's
nearest words in vectors trained on that corpus. A neighbour n of word w
votes sim(w, n) for the senses in proportion to their closeness to n, so a
sense that the corpus never uses gets few votes ("mouse" in manual pages
leans to the device). Context-free: one table entry per word and sense.

Definitions of synsets of the left-out half are never read, so the
yardstick's held-out examples stay unseen.
"""

import re

import numpy as np

from wordnet_text import half_of

WORD = re.compile(r"[a-z0-9']+")
SKIP_MOST_FREQUENT = 100  # function words: neighbours of everything


class PredominantSenses:
    def __init__(self, wn, model, leave_out=-1, neighbours=50, vocabulary=50000):
        self.wn, self.model, self.leave_out, self.k = wn, model, leave_out, neighbours
        rows = model.word_in
        norms = np.linalg.norm(rows, axis=1, keepdims=True)
        self.unit = rows / np.maximum(norms, 1e-9)
        self.searched = self.unit[:vocabulary]
        self.cache = {}
        self.neighbourhoods = {}

    def neighbourhood(self, sid, own_forms):
        """Unit centroid of the words around synset sid, or None."""
        vector = self.neighbourhoods.get(sid)
        if vector is not None or sid in self.neighbourhoods:
            return vector
        synset = self.wn.synsets[sid]
        words = list(synset.lemmas)
        related = [self.wn.synsets[t] for _, t in synset.pointers if t in self.wn.synsets]
        for r in related:
            words += r.lemmas
        for x in [synset] + related:
            if half_of(x.sid) != self.leave_out:
                words += WORD.findall(x.definition.lower())
        ids = []
        for w in words:
            if w in own_forms:
                continue
            i = self.model.words.get(w, -1)
            if i < 0 and "_" in w:
                ids += [j for j in (self.model.words.get(p, -1) for p in w.split("_")) if j >= SKIP_MOST_FREQUENT]
            elif i >= SKIP_MOST_FREQUENT:
                ids.append(i)
        vector = None
        if ids:
            vector = self.unit[ids].mean(axis=0)
            vector /= max(np.linalg.norm(vector), 1e-9)
        self.neighbourhoods[sid] = vector
        return vector

    def scores(self, word, form, candidates):
        """log share of the votes per candidate (all equal when the word or
        the senses have no vectors)."""
        key = (form, tuple(candidates))
        cached = self.cache.get(key)
        if cached is not None:
            return cached
        result = np.zeros(len(candidates))
        w = self.model.words.get(word, self.model.words.get(form, -1))
        if w >= 0:
            sims = self.searched @ self.unit[w]
            sims[w if w < len(sims) else 0] = -1
            sims[:SKIP_MOST_FREQUENT] = -1
            top = np.argpartition(-sims, self.k)[: self.k]
            own = {form, word}  # the word itself is in every sense's neighbourhood
            centroids = [self.neighbourhood(c, own) if c in self.wn.synsets else None for c in candidates]
            if any(v is not None for v in centroids):
                closeness = np.array([np.maximum(self.unit[top] @ v, 0) if v is not None else np.zeros(len(top))
                                      for v in centroids])  # senses x neighbours
                share = closeness / np.maximum(closeness.sum(axis=0, keepdims=True), 1e-9)
                votes = share @ np.maximum(sims[top], 0)
                result = np.log(votes / max(votes.sum(), 1e-9) + 1e-3)
        self.cache[key] = result
        return result
