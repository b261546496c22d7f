"""lumora from Python: train word and synset (or sense) vectors, annotate text
with WordNet synsets and query the vectors, all inside the calling process.

The work is done by the same C++ code as the programs ``lumora``,
``lumora-annotate`` and ``lumora-query``: the same options are checked with
the same messages (a refusal raises :class:`Error`), the files written are
the same bytes, and the answers are the same numbers.
"""

from __future__ import annotations

import operator
import os
import sys
import time
from typing import Iterable, List, Optional, Sequence, Tuple, Union

from . import _lumora
from ._lumora import Error

__all__ = ["Error", "Vectors", "train", "annotate"]

PathLike = Union[str, "os.PathLike[str]"]

_KIND_BITS = {"word": 1, "synset": 2, "sense": 4}
_DEFAULT_WORDNET = "/usr/share/wordnet"


def _default_tagger() -> str:
    """The tagger model installed with the package, else the build tree's."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lumora-annotate.tagger")
    if os.path.exists(beside):
        return beside
    try:
        from ._build_paths import TAGGER
    except ImportError:
        return beside
    return TAGGER


def _bytes(name: str) -> bytes:
    """A name as the files hold it (the inverse of how names come out)."""
    return name.encode("utf-8", "surrogateescape")


def _file_identity(path: str) -> Optional[Tuple[int, int, int, int]]:
    """What tells one state of a file from another, or None when it is gone."""
    try:
        s = os.stat(path)
    except OSError:
        return None
    return (s.st_dev, s.st_ino, s.st_size, s.st_mtime_ns)


def _whole(value: int, name: str, low: int, high: int) -> int:
    """`value` (an int or a numpy integer) within lumora-query's range for it."""
    try:
        number = None if isinstance(value, bool) else operator.index(value)
    except TypeError:
        number = None
    if number is None or not low <= number <= high:
        raise Error(f"{name} takes a whole number from {low} to {high}, not {value!r}")
    return number


def _names(names: Union[str, Sequence[str]]) -> List[bytes]:
    """A name or a list of names; a lone string is one name, not its letters."""
    return [_bytes(names)] if isinstance(names, str) else [_bytes(n) for n in names]


def _kind_mask(kind: Union[str, Sequence[str]]) -> int:
    kinds = [kind] if isinstance(kind, str) else list(kind)
    mask = 0
    for k in kinds:
        if k == "all":
            mask |= 7
        elif k in _KIND_BITS:
            mask |= _KIND_BITS[k]
        else:
            raise ValueError(f"kind takes 'all', 'word', 'synset' or 'sense', not {k!r}")
    return mask


class Vectors:
    """Rows of a vectors file: names, kinds and a float32 matrix.

    ``matrix`` shares memory with the object: for a binary file whose rows
    all take the same number of bytes it is a read-only view of the mapped
    file; otherwise the values are read once into one array. The questions
    (``most_similar``, ``senses``, ``evaluate_*``, ``plot``) are answered as
    ``lumora-query`` answers them, over rows scaled to unit length that are
    made on the first question.
    """

    def __init__(self, rows: "_lumora.VectorRows", wordnet: str = _DEFAULT_WORDNET) -> None:
        self._rows = rows
        # Made on first use: a str object per row costs more than a row of
        # a small matrix; lookups go through the rows' own index. The matrix
        # too, the first thing of the package that needs numpy imported.
        self._matrix = None
        self._names: Optional[List[str]] = None
        self._kinds: Optional[List[str]] = None
        self._session: Optional["_lumora.QuerySession"] = None
        # The state of the file when the rows were read or written: the
        # questions read the file only while it still holds these rows.
        self._file = _file_identity(rows.path) if rows.path else None
        self.wordnet = wordnet

    @classmethod
    def load(cls, path: PathLike, *, wordnet: str = _DEFAULT_WORDNET) -> "Vectors":
        """Reads a vectors file that lumora wrote (text or binary)."""
        return cls(_lumora.VectorRows.load(os.fspath(path)), wordnet)

    @property
    def path(self) -> Optional[str]:
        """The file the rows were read from or written to, if any."""
        return self._rows.path or None

    @property
    def names(self) -> List[str]:
        """The row names in file order (words first, then synsets or senses)."""
        if self._names is None:
            self._names = self._rows.names
        return self._names

    @property
    def kinds(self) -> List[str]:
        """Each row's kind, "word", "synset" or "sense", told from its name."""
        if self._kinds is None:
            self._kinds = list(self._rows.kinds)
        return self._kinds

    @property
    def matrix(self):
        """The rows' values, a (rows, dimensions) float32 numpy array (no copy)."""
        if self._matrix is None:
            self._matrix = self._rows.matrix
        return self._matrix

    @property
    def dim(self) -> int:
        """The number of values of each row."""
        return self._rows.dim

    def __len__(self) -> int:
        return len(self._rows)

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and self._rows.find(_bytes(name)) >= 0

    def __getitem__(self, name: str):
        """The row of `name` (its first row: a view into ``matrix``); KeyError when absent."""
        row = self._rows.find(_bytes(name)) if isinstance(name, str) else -1
        if row < 0:
            raise KeyError(name)
        return self.matrix[row]

    def __repr__(self) -> str:
        where = f" from {self.path!r}" if self.path else ""
        return f"<lumora.Vectors: {len(self)} rows of {self.dim}{where}>"

    def _query(self) -> "_lumora.QuerySession":
        if self._session is None:
            if self._rows.path and self._file is not None and _file_identity(self._rows.path) == self._file:
                self._session = _lumora.QuerySession(self._rows.path, self.wordnet)
            else:
                # Rows trained in memory, or a file replaced or removed since
                # it was read: the query table is read from a private binary
                # copy of the rows, as lumora-query would read the file.
                import tempfile
                with tempfile.TemporaryDirectory(prefix="lumora-") as folder:
                    copy = os.path.join(folder, "vectors.bin")
                    self._rows.save(copy, True)
                    self._session = _lumora.QuerySession(copy, self.wordnet)
            if self._session.warnings:
                import warnings
                for line in self._session.warnings.splitlines():
                    warnings.warn(line.removeprefix("lumora-query: "), stacklevel=3)
        return self._session

    def most_similar(self, positive: Union[str, Sequence[str]] = (), negative: Union[str, Sequence[str]] = (), *,
                     topn: int = 10, kind: Union[str, Sequence[str]] = "all",
                     exclude_own: bool = True) -> List[Tuple[str, float, str]]:
        """The `topn` rows nearest to the sum of `positive` less `negative`.

        Returns (name, cosine, kind) tuples, best first: the answer of
        ``lumora-query -neighbours "a + b - c"``. `kind` limits the answers
        to "word", "synset", "sense" (or a list of them); `exclude_own`
        leaves out the query's own words, synsets and senses.
        """
        return self._query().most_similar(_names(positive), _names(negative), _whole(topn, "topn", 1, 100000),
                                          _kind_mask(kind), bool(exclude_own))

    def most_similar_batch(self, names: Union[str, Sequence[str]], topn: int = 10, *,
                           kind: Union[str, Sequence[str]] = "all",
                           exclude_own: bool = True) -> List[List[Tuple[str, float, str]]]:
        """``most_similar`` of each name, all at once as one matrix product."""
        return self._query().most_similar_batch(_names(names), _whole(topn, "topn", 1, 100000), _kind_mask(kind),
                                                bool(exclude_own))

    def senses(self, word: str) -> List[dict]:
        """The word's senses or synsets (``lumora-query -senses``): for each a dict
        of name, kind, similarity (with the word), WordNet lemmas and gloss,
        and its nearest words."""
        return self._query().senses(_bytes(word))

    def similarity(self, a: str, b: str) -> float:
        """The cosine of the rows of `a` and `b`."""
        return self._query().similarity(_bytes(a), _bytes(b))

    def evaluate_word_pairs(self, path: PathLike) -> dict:
        """Scores a file of "a b score" lines (``lumora-query -similarity``):
        pairs, found, coverage, spearman, pearson, malformed."""
        result = self._query().evaluate_word_pairs(os.fspath(path))
        note = result.pop("note")
        if note:
            import warnings
            warnings.warn(note, stacklevel=2)
        return result

    def evaluate_analogies(self, path: PathLike, *, restrict: int = 0) -> List[dict]:
        """Scores analogy questions (``lumora-query -analogies``): one dict per
        section, the total last (section "-" when unnamed)."""
        sections, note = self._query().evaluate_analogies(os.fspath(path), _whole(restrict, "restrict", 0, 1 << 40))
        if note:
            import warnings
            warnings.warn(note, stacklevel=2)
        return sections

    def plot(self, word: str, *, k: int = 10) -> str:
        """The SVG of ``lumora-query -plot WORD``: the word, its senses and their
        nearest words on the first two principal components. In a notebook:
        ``IPython.display.SVG(v.plot("bank"))``."""
        return self._query().plot(_bytes(word), _whole(k, "k", 1, 100000))

    def save(self, path: PathLike, *, binary: bool = False) -> None:
        """Writes the rows as lumora does, text or binary; the file is
        replaced whole or not at all."""
        target = os.fspath(path)
        self._rows.save(target, bool(binary))
        # Written over the file the rows came from, the file holds them again.
        if self._rows.path and os.path.exists(self._rows.path) and os.path.samefile(target, self._rows.path):
            self._file = _file_identity(self._rows.path)

    def to_keyed_vectors(self):
        """The rows as gensim's KeyedVectors (needs gensim)."""
        try:
            from gensim.models import KeyedVectors
        except ImportError as error:
            raise ImportError("to_keyed_vectors needs gensim, which is not installed") from error
        kv = KeyedVectors(self.dim)
        kv.add_vectors(self.names, self.matrix)
        return kv


class _Progress:
    """A tqdm bar when tqdm is importable, else a text line at most once a
    second on standard error."""

    def __init__(self) -> None:
        self._bar = None
        self._last = 0.0
        try:
            from tqdm.auto import tqdm
            self._bar = tqdm(total=100, unit="%", desc="lumora.train",
                             bar_format="{l_bar}{bar}| {n:.1f}/{total}% [{elapsed}<{remaining}]")
        except ImportError:
            pass

    def __call__(self, done: int, planned: int) -> bool:
        share = min(100.0, 100.0 * done / max(planned, 1))
        if self._bar is not None:
            self._bar.n = share
            self._bar.refresh()
        else:
            now = time.monotonic()
            if now - self._last >= 1.0:
                self._last = now
                sys.stderr.write(f"\rlumora.train: {share:5.1f}%")
                sys.stderr.flush()
        return True

    def close(self, done: bool) -> None:
        if self._bar is not None:
            if done:
                self._bar.n = 100
                self._bar.refresh()
            self._bar.close()
        elif self._last:
            sys.stderr.write(" done\n" if done else "\n")
            sys.stderr.flush()


def _option_text(value: object) -> str:
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, float):
        return repr(value)
    return os.fspath(value) if isinstance(value, os.PathLike) else str(value)


def train(corpus: PathLike, *, size: int = 100, window: int = 5, sample: float = 1e-3, hs: int = 0,
          negative: int = 5, threads: Optional[int] = None, iter: int = 5, min_count: int = 5,
          alpha: Optional[float] = None, classes: int = 0, debug: int = 0, binary: bool = False,
          cbow: int = 1, synsets_target: int = 1, synsets_input: int = 0, senses: int = 0, update: int = 1,
          output: Optional[PathLike] = None, save_vocab: Optional[PathLike] = None,
          read_vocab: Optional[PathLike] = None, progress: bool = True,
          wordnet: str = _DEFAULT_WORDNET) -> Vectors:
    """Trains word and synset (or, with ``senses=1``, sense) vectors on an
    annotated corpus, in this process; returns the trained rows.

    Every option is the ``lumora`` option of that name (``min_count`` is
    ``-min-count``, ``synsets_target`` is ``-synsets_target`` ...) and is
    checked by the same code: a refusal raises :class:`Error` with the
    program's message. ``threads=None`` is the program's default, ``alpha=None``
    its default for the model (0.05 with cbow, else 0.025). With `output`
    the file is written exactly as the program writes it (``binary`` picks
    the form); the rows come back in memory either way. ``debug`` above 0
    lets the trainer print its own log lines on standard output. `wordnet`
    is the WordNet folder the returned Vectors label synsets from.

    Ctrl-C stops the workers and raises KeyboardInterrupt; no file is left.
    """
    args = ["lumora", "-train", os.fspath(corpus)]
    options = [("-size", size), ("-window", window), ("-sample", sample), ("-hs", hs),
               ("-negative", negative), ("-threads", threads), ("-iter", iter), ("-min-count", min_count),
               ("-alpha", alpha), ("-classes", classes), ("-debug", debug), ("-binary", binary),
               ("-cbow", cbow), ("-synsets_target", synsets_target), ("-synsets_input", synsets_input),
               ("-senses", senses), ("-update", update), ("-output", output), ("-save-vocab", save_vocab),
               ("-read-vocab", read_vocab)]
    for name, value in options:
        if value is not None:
            args += [name, _option_text(value)]
    bar = _Progress() if progress else None
    finished = False
    try:
        rows = _lumora.train(args, bar)[0]
        finished = True
    finally:
        if bar is not None:
            bar.close(finished)
    return Vectors(rows, wordnet)


def annotate(source: Union[PathLike, Iterable[str]], *, output: Optional[PathLike] = None, mode: str = "first",
             wordnet: Optional[str] = None, tagger: Optional[str] = None, mwe: bool = True,
             stopwords: bool = True, window: int = 5, threads: Optional[int] = None,
             vectors: Optional[PathLike] = None, output_rows: Optional[PathLike] = None,
             context_weight: Optional[float] = None, adapt: Optional[int] = None,
             adapt_weight: Optional[float] = None, reference: Optional[PathLike] = None,
             reference_weight: Optional[float] = None) -> Optional[List[str]]:
    """Annotates plain text with WordNet synset ids, as ``lumora-annotate`` does.

    `source` is a file name (plain or compressed) or an iterable of lines
    (line feeds at their ends are dropped). Returns the annotated lines, or,
    with `output`, writes them there (whole or not at all) and returns None.
    `mode` is "first", "all", "connected" (`window` tokens to each side) or
    "context": the sense a trained model finds likeliest among the `window`
    tokens to each side, weighed by `context_weight` against the frequency
    prior, the model being the word vectors (`vectors`, lumora's -output) and
    the output rows (`output_rows`, -save-output) of one run; `tagger` a
    part-of-speech model, "none" for none, or None for the one that comes
    with lumora-annotate. For text of one domain, context mode's counting
    passes read a file `source` first, as the program's options of the same
    names do: `reference`, a general text whose votes the source's are
    weighed against (`reference_weight`), and `adapt` passes that
    re-estimate each word's prior from the source (`adapt_weight`). The
    context options left None take the program's defaults (`context_weight`
    0.5, `adapt` 0, `adapt_weight` 50, `reference_weight` 1); any of them
    given in another mode is refused, as the program refuses the option.
    """
    def name(path):
        return os.fsdecode(path) if path is not None else ""

    def number(value, kind):
        return kind(value) if value is not None else None

    setup = _lumora.Annotator(wordnet or _DEFAULT_WORDNET, tagger or _default_tagger(), mode, int(window),
                              bool(mwe), bool(stopwords), name(vectors), name(output_rows),
                              number(context_weight, float), number(adapt, int), number(adapt_weight, float),
                              name(reference), number(reference_weight, float))
    if isinstance(source, (str, bytes, os.PathLike)):
        text = setup.annotate_file(os.fsdecode(source), os.fsdecode(output) if output is not None else "",
                                   int(threads or 0))
        if output is not None:
            return None
        lines = text.decode("utf-8", "surrogateescape").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        return lines
    encoded = []
    for line in source:
        if isinstance(line, bytes):
            line = line.decode("utf-8", "surrogateescape")
        encoded.append(line.rstrip("\n").encode("utf-8", "surrogateescape"))
    annotated = [b.decode("utf-8", "surrogateescape") for b in setup.annotate_lines(encoded)]
    if output is None:
        return annotated
    text = "".join(line + "\n" for line in annotated).encode("utf-8", "surrogateescape")
    setup.write_text(os.fsdecode(output), text)
    return None
