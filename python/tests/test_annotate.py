"""lumora.annotate against lumora-annotate on the same text."""

import os
import shutil

import pytest

import lumora
from conftest import run

TEXT = [
    "The bank of the river was steep , and the fish swam near it .",
    "She put her money in the bank and took out a loan .",
    "",
    "  Blank\tseparators  stay\t as they are ",
    "He looked up at the Milky Way from the boat house.",
    "already%&$wn:09213565n annotated tokens pass through",
]


@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    path = tmp_path_factory.mktemp("annotate") / "plain.txt"
    path.write_text("\n".join(TEXT) + "\n")
    return path


def program_output(binary, plain, tmp_path, *flags):
    out = tmp_path / "program.txt"
    tagger = os.environ.get("LUMORA_TAGGER_MODEL")
    extra = ["-tagger", tagger] if tagger and os.path.exists(tagger) else []
    result = run([binary, "-input", str(plain), "-output", str(out), "-debug", "0"] + extra + list(flags))
    assert result.returncode == 0, result.stderr
    return out.read_text()


@pytest.mark.parametrize("options, flags", [
    ({}, []),
    ({"mode": "all"}, ["-mode", "all"]),
    ({"mode": "connected", "mwe": False, "stopwords": False}, ["-mode", "connected", "-mwe", "0", "-stopwords", "0"]),
])
def test_lines_and_files_are_the_programs(tmp_path, plain, annotate_binary, options, flags):
    expected = program_output(annotate_binary, plain, tmp_path, *flags)
    # A list of lines (line feeds or not), a file name, and a file written.
    assert lumora.annotate([line + "\n" for line in TEXT], **options) == expected.splitlines()
    assert lumora.annotate(str(plain), threads=2, **options) == expected.splitlines()
    out = tmp_path / "py.txt"
    assert lumora.annotate(plain, output=out, **options) is None
    assert out.read_text() == expected
    lumora.annotate(TEXT, output=out, **options)
    assert out.read_text() == expected
    assert any("%&$wn:" in line for line in expected.splitlines()[:2])


def test_refusals_name_the_fault(tmp_path, plain):
    with pytest.raises(lumora.Error, match="first, all, connected or context"):
        lumora.annotate(TEXT, mode="best")
    with pytest.raises(lumora.Error, match="nothing-here"):
        lumora.annotate(TEXT, wordnet=str(tmp_path / "nothing-here"))
    with pytest.raises(lumora.Error, match="is the input"):
        lumora.annotate(plain, output=plain)
    with pytest.raises(lumora.Error, match="missing.txt"):
        lumora.annotate(str(tmp_path / "missing.txt"))
    for threads in (-1, 257, 100000):
        with pytest.raises(lumora.Error, match="-threads takes a whole number from 1 to 256"):
            lumora.annotate(str(plain), threads=threads)
    assert plain.read_text() == "\n".join(TEXT) + "\n"


@pytest.fixture(scope="module")
def wordnet_copy(tmp_path_factory):
    """The database's files in a folder of the test's own, for the calls that
    must not overwrite them."""
    folder = tmp_path_factory.mktemp("wordnet")
    for pos in ("noun", "verb", "adj", "adv"):
        for name in (f"index.{pos}", f"data.{pos}", f"{pos}.exc"):
            shutil.copy(f"/usr/share/wordnet/{name}", folder)
    for name in ("cntlist.rev", "sents.vrb", "sentidx.vrb"):
        shutil.copy(f"/usr/share/wordnet/{name}", folder)
    return folder


@pytest.fixture(scope="module")
def model(tmp_path_factory, lumora_binary):
    """A model in which the financial bank keeps company with money and
    loans, the river bank with rivers and water."""
    folder = tmp_path_factory.mktemp("model")
    corpus = folder / "corpus.txt"
    money = "money loan account cash bank%&$wn:08420278n deposit money loan"
    river = "river water fish shore bank%&$wn:09213565n steep river fish"
    corpus.write_text("".join((money if k % 2 else river) + "\n" for k in range(2000)))
    vectors, rows = folder / "vectors.bin", folder / "rows.bin"
    result = run([lumora_binary, "-train", str(corpus), "-output", str(vectors), "-save-output", str(rows), "-binary", "1",
                  "-size", "16", "-min-count", "1", "-negative", "5", "-threads", "1", "-debug", "0"])
    assert result.returncode == 0, result.stdout + result.stderr
    return vectors, rows


def test_context_mode_is_the_programs(tmp_path, plain, annotate_binary, model):
    vectors, rows = model
    for weight in (0.7, 50.0):
        expected = program_output(annotate_binary, plain, tmp_path, "-mode", "context", "-vectors", str(vectors),
                                  "-output-rows", str(rows), "-context-weight", str(weight))
        got = lumora.annotate(TEXT, mode="context", vectors=vectors, output_rows=rows, context_weight=weight)
        assert got == expected.splitlines()
        # Each bank in its own context (the first sense is the river bank).
        assert "bank%&$wn:08420278n" in got[1] and "bank%&$wn:09213565n" in got[0]
        assert lumora.annotate(str(plain), mode="context", vectors=vectors, output_rows=rows, context_weight=weight,
                               threads=2) == got
    with pytest.raises(lumora.Error, match="needs output_rows"):
        lumora.annotate(TEXT, mode="context", vectors=vectors)
    with pytest.raises(lumora.Error, match="reference is an option of mode 'context'"):
        lumora.annotate(TEXT, reference=plain)
    with pytest.raises(lumora.Error, match="option of mode 'context'"):
        lumora.annotate(TEXT, vectors=vectors)
    # Given at all, even at its default value, as the program refuses it.
    for option in ("context_weight", "adapt", "adapt_weight", "reference_weight"):
        with pytest.raises(lumora.Error, match=f"^{option} is an option of mode 'context'"):
            lumora.annotate(TEXT, mode="all", **{option: 0.5 if option == "context_weight" else 1})
    with pytest.raises(lumora.Error, match="different runs|same names|rows"):
        lumora.annotate(TEXT, mode="context", vectors=vectors, output_rows=plain)


def test_counting_passes_are_the_programs(tmp_path, annotate_binary, model):
    """A text of money banks against a reference of river banks, and the
    adapting passes over it: the file annotated as the program annotates it,
    the lone bank without context given the text's sense rather than
    WordNet's first; lines are refused, since the passes read the source
    first."""
    vectors, rows = model
    text, rivers = tmp_path / "text.txt", tmp_path / "rivers.txt"
    text.write_text("money cash bank\n" * 40 + "bank\n")
    rivers.write_text("river water bank\n" * 40)
    context = dict(mode="context", vectors=vectors, output_rows=rows)
    assert lumora.annotate(["bank"], **context) == ["bank%&$wn:09213565n"]
    for options, flags in (({"reference": rivers}, ["-reference", str(rivers)]),
                           ({"adapt": 2, "adapt_weight": 4.0}, ["-adapt", "2", "-adapt-weight", "4"])):
        expected = program_output(annotate_binary, text, tmp_path, "-mode", "context", "-vectors", str(vectors),
                                  "-output-rows", str(rows), *flags)
        got = lumora.annotate(str(text), threads=2, **context, **options)
        assert got == expected.splitlines()
        assert got[-1] == "bank%&$wn:08420278n"
        with pytest.raises(lumora.Error, match="reads the source more than once"):
            lumora.annotate(["money bank"], **context, **options)
    with pytest.raises(lumora.Error, match="missing.txt"):
        lumora.annotate(str(text), reference=tmp_path / "missing.txt", **context)
    # An output that is a file the call reads is refused, and the file kept.
    for name, path in (("reference", rivers), ("vectors", vectors), ("output_rows", rows)):
        before = path.read_bytes()
        with pytest.raises(lumora.Error, match=f"output .* and {name} .* are the same file"):
            lumora.annotate(str(text), output=path, reference=rivers, **context)
        assert path.read_bytes() == before


@pytest.mark.parametrize("source", ["file", "lines"])
def test_output_is_no_file_the_call_reads(tmp_path, plain, model, wordnet_copy, source):
    """Written from a file or from lines, an output naming the WordNet
    database's files or the model's is refused, and the file kept."""
    vectors, rows = model
    context = dict(mode="context", vectors=vectors, output_rows=rows, wordnet=str(wordnet_copy))
    text = str(plain) if source == "file" else TEXT
    for name, path in (("wordnet", wordnet_copy / "data.noun"), ("wordnet", wordnet_copy / "sents.vrb"),
                       ("vectors", vectors), ("output_rows", rows)):
        before = path.read_bytes()
        with pytest.raises(lumora.Error, match=f"output .* and {name} .* are the same file"):
            lumora.annotate(text, output=path, **context)
        assert path.read_bytes() == before
    out = tmp_path / "annotated.txt"
    assert lumora.annotate(text, output=out, **context) is None
    assert "bank%&$wn:" in out.read_text()
