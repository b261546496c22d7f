"""lumora.annotate against lumora-annotate on the same text."""

import os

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
    with pytest.raises(lumora.Error, match="first, all or connected"):
        lumora.annotate(TEXT, mode="best")
    with pytest.raises(lumora.Error, match="nothing-here"):
        lumora.annotate(TEXT, wordnet=str(tmp_path / "nothing-here"))
    with pytest.raises(lumora.Error, match="is the input"):
        lumora.annotate(plain, output=plain)
    with pytest.raises(lumora.Error, match="missing.txt"):
        lumora.annotate(str(tmp_path / "missing.txt"))
    assert plain.read_text() == "\n".join(TEXT) + "\n"
