"""lumora.Vectors against lumora-query: the same rows, neighbours, senses,
scores and plot, and files that the programs read back."""

import os

import numpy
import pytest

import lumora
from conftest import run


@pytest.fixture(scope="module")
def text_and_binary(trained):
    return lumora.Vectors.load(trained[0]), lumora.Vectors.load(trained[1])


def query(binary, vectors, *args):
    result = run([binary, "-vectors", vectors] + list(args))
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_text_and_binary_hold_the_same_rows(text_and_binary):
    text, binary = text_and_binary
    assert text.names == binary.names and len(text) == len(binary)
    assert text.matrix.dtype == numpy.float32 and text.matrix.shape == (len(text), 24)
    numpy.testing.assert_allclose(text.matrix, binary.matrix, atol=5e-7)
    assert "bank" in text and "nothing" not in text
    assert numpy.shares_memory(text["bank"], text.matrix)
    with pytest.raises(KeyError):
        text["nothing"]
    kinds = dict(zip(text.names, text.kinds))
    assert kinds["bank"] == "word" and kinds["wn:09213565n"] == "synset"


def test_binary_rows_of_one_length_are_viewed_in_place(tmp_path):
    # Every name 12 bytes: each row takes the same bytes, the matrix is the mapping.
    names = [f"wn:{i:08d}n" for i in range(5)]
    values = numpy.arange(15, dtype=numpy.float32).reshape(5, 3) / 7
    data = b"5 3\n" + b"".join(n.encode() + b" " + row.tobytes() + b"\n" for n, row in zip(names, values))
    path = tmp_path / "ids.bin"
    path.write_bytes(data)
    v = lumora.Vectors.load(path)
    assert v.names == names and v.kinds == ["synset"] * 5
    assert numpy.array_equal(v.matrix, values)
    assert not v.matrix.flags.writeable and v.matrix.strides == (12 + 1 + 12 + 1, 4)
    v.save(tmp_path / "again.bin", binary=True)
    assert (tmp_path / "again.bin").read_bytes() == data


def binary_file(names, values, last_line_feed=True):
    rows = [n.encode() + b" " + row.tobytes() + b"\n" for n, row in zip(names, values)]
    if not last_line_feed:
        rows[-1] = rows[-1][:-1]
    return f"{len(names)} {values.shape[1]}\n".encode() + b"".join(rows)


def layout_cases():
    rng = numpy.random.default_rng(3)
    small = rng.standard_normal((3, 4), dtype=numpy.float32)
    # Above 64 MB the rows are read by more than one thread: every part's
    # first and last rows must land where one walk puts them.
    many = 90_000
    large = rng.standard_normal((many, 200), dtype=numpy.float32)
    return [
        # label, names, values, last line feed, read in place
        ("one width", ["ab", "cd", "ef"], small, True, True),
        ("one width, no last line feed", ["ab", "cd", "ef"], small, False, True),
        ("many widths", ["a", "bcd", "ef"], small, True, False),
        ("many widths, no last line feed", ["a", "bcd", "ef"], small, False, False),
        # The size of rows of one width (3 x 3 bytes of names), but they are not.
        ("sized as one width", ["abc", "de", "fghi"], small, True, False),
        ("large, one width", [f"w{i:07d}" for i in range(many)], large, True, True),
        ("large, many widths", [f"w{i}" for i in range(many)], large, True, False),
    ]


def test_binary_layouts_read_alike(tmp_path):
    for label, names, values, last_line_feed, in_place in layout_cases():
        path = tmp_path / "rows.bin"
        data = binary_file(names, values, last_line_feed)
        path.write_bytes(data)
        v = lumora.Vectors.load(path)
        assert v._rows.binary and v._rows.mapped == in_place, label
        assert v.names == names, label
        assert numpy.array_equal(v.matrix, values), label
        for row in (0, len(names) // 2, len(names) - 1):
            assert names[row] in v and numpy.array_equal(v[names[row]], values[row]), label
        assert "w" not in v and v.matrix.flags.writeable != in_place, label
        v.save(tmp_path / "again.bin", binary=True)
        assert (tmp_path / "again.bin").read_bytes() == binary_file(names, values), label


def test_a_part_begun_at_a_false_row_is_read_again(tmp_path):
    # Two values of every row read "\nb ": from just after that line feed a
    # second chain of rows ("b " + two floats + "\n") runs alongside the
    # true one. The first name's width puts the middle of the 65 MB file,
    # where a second thread starts its part, just before such a line feed.
    rows = 6_200_000
    record = numpy.zeros((rows, 11), dtype=numpy.uint8)
    record[:, :5] = numpy.frombuffer(b"a \nb ", dtype=numpy.uint8)
    record[:, 5:10] = numpy.arange(0x40, 0x45, dtype=numpy.uint8)
    record[:, 10] = ord("\n")
    path = tmp_path / "chains.bin"
    path.write_bytes(f"{rows} 2\n".encode() + b"w" * 18 + record.tobytes()[1:])
    v = lumora.Vectors.load(path)
    assert len(v) == rows and not v._rows.mapped
    assert "b" not in v and "w" * 18 in v
    assert numpy.array_equal(v.matrix.view(numpy.uint8), record[:, 2:10])


@pytest.mark.parametrize("data, message", [
    (b"", "line 1"),
    (b"2 3\nx 1 2 3\n", "1 rows, but the header says 2"),
    # A header promising far more than the file holds: the count, not a failed allocation.
    (b"200000000 1000\nx 1 2 3\n", "0 rows, but the header says 200000000"),
    (b"1 3\nx 1 2 zz\n", "line 2: value 3 is not a number"),
    (b"1 2\nx 1 2 3\n", "line 2: more than 2 values"),
    # A binary row cut short is no binary file, and no text one either.
    (b"2 1\nab \x00\x00\x80\x3f\ncd \x00\x00", "line 2: value 1 is not a number"),
])
def test_faulty_files_name_file_and_line(tmp_path, data, message):
    path = tmp_path / "bad.txt"
    path.write_bytes(data)
    with pytest.raises(lumora.Error, match=message):
        lumora.Vectors.load(path)



def test_unreadable_files_are_named_on_one_line(tmp_path):
    for path in (tmp_path / "missing.bin", tmp_path):
        with pytest.raises(lumora.Error) as caught:
            lumora.Vectors.load(path)
        assert str(path) in str(caught.value) and "\n" not in str(caught.value)

def neighbour_lines(stdout, kinds_of=None):
    """(name, kind, cosine text) of lumora-query's TSV answer, one per row:
    a word shown with its own synsets or senses beside it (the 7th column)
    gives those rows too, in order of cosine, as Vectors lists them."""
    rows = []
    for line in stdout.splitlines():
        if line.startswith("#") or not line:
            continue
        f = line.split("\t")
        rows.append((f[1], f[2], f[3]))
        if len(f) > 6 and f[6]:
            for merged in f[6].split(","):
                name, cosine = merged.rsplit(" ", 1)
                rows.append((name, kinds_of(name) if kinds_of else "", cosine))
    # Cosines equal to four decimals in name order, as the comparison takes them.
    rows.sort(key=lambda r: (-float(r[2]), r[0]))
    return rows


@pytest.mark.parametrize("positive, negative, kind, exclude_own, flags", [
    (["bank"], [], "all", True, []),
    (["bank"], [], "word", True, ["-kind", "words"]),
    (["river"], [], "synset", False, ["-kind", "synsets", "-exclude-own", "0"]),
    (["bank", "money"], ["river"], "all", True, []),
])
def test_neighbours_are_lumora_querys(trained, text_and_binary, query_binary, positive, negative, kind,
                                      exclude_own, flags):
    v = text_and_binary[1]
    expression = " + ".join(positive) + "".join(" - " + n for n in negative)
    kinds = dict(zip(v.names, v.kinds))
    expected = neighbour_lines(query(query_binary, trained[1], "-neighbours", expression, "-k", "7", *flags),
                               kinds.get)
    # The program's entries hold at least as many rows as it lists; the same
    # rows lead Vectors' list, up to ties at the last cosine shown.
    wide = v.most_similar(positive, negative, topn=len(expected) + 10, kind=kind, exclude_own=exclude_own)
    shown = {(name, k, f"{score:.4f}") for name, score, k in wide}
    assert set(expected) <= shown
    last = float(expected[-1][2])
    assert {r for r in shown if float(r[2]) > last} <= set(expected)
    got = v.most_similar(positive, negative, topn=7, kind=kind, exclude_own=exclude_own)
    assert [(name, k) for name, _, k in got] == [(name, k) for name, _, k in wide[:7]]
    if not negative:
        # One product through the BLAS: the same rows, cosines to rounding.
        batch = v.most_similar_batch(positive, 7, kind=kind, exclude_own=exclude_own)[0]
        assert [(name, k) for name, _, k in batch] == [(name, k) for name, _, k in got]
        numpy.testing.assert_allclose([s for _, s, _ in batch], [s for _, s, _ in got], atol=1e-6)


def test_unknown_name_is_refused(text_and_binary):
    with pytest.raises(lumora.Error, match="nothing"):
        text_and_binary[0].most_similar("nothing")


def test_counts_out_of_range_are_refused(text_and_binary):
    v = text_and_binary[0]
    for call, message in ((lambda: v.most_similar("bank", topn=0), "topn takes a whole number from 1 to 100000"),
                          (lambda: v.most_similar("bank", topn=10**12), "topn takes"),
                          (lambda: v.most_similar_batch(["bank"], 2.5), "topn takes"),
                          (lambda: v.plot("bank", k=-1), "k takes a whole number from 1"),
                          (lambda: v.evaluate_analogies("none.txt", restrict=-1), "restrict takes")):
        with pytest.raises(lumora.Error, match=message):
            call()
    assert len(v.most_similar("bank", topn=numpy.int64(2))) == 2


def test_senses_are_lumora_querys(trained, text_and_binary, query_binary):
    out = query(query_binary, trained[0], "-senses", "bank")
    expected = [line.split("\t") for line in out.splitlines() if not line.startswith("#")]
    got = text_and_binary[0].senses("bank")
    assert len(got) == len(expected) == 2
    for row, f in zip(got, expected):
        assert (row["name"], row["kind"], f"{row['similarity']:.4f}") == (f[1], f[2], f[3])
        assert ",".join(row["lemmas"]) == f[4] and row["gloss"] == f[5] and ",".join(row["nearest"]) == f[6]
    assert "bank" in got[0]["lemmas"]


def test_scores_and_plot_are_lumora_querys(tmp_path, trained, text_and_binary, query_binary):
    v = text_and_binary[0]
    pairs = tmp_path / "pairs.txt"
    pairs.write_text("bank money 7\nriver water 9\nfish boat 5\nhouse loan 1\nbank nothing 3\n")
    table = query(query_binary, trained[0], "-similarity", str(pairs)).splitlines()
    f = table[1].split("\t")
    got = v.evaluate_word_pairs(pairs)
    assert (got["pairs"], got["found"]) == (int(f[1]), int(f[2]))
    assert [f"{got[k]:.4f}" for k in ("spearman", "pearson")] == [
        f"{float(x):.4f}" for x in (f[4], f[5])]

    questions = tmp_path / "analogies.txt"
    questions.write_text(": one\nbank money river water\nfish boat house loan\n: two\nriver water bank money\n")
    table = query(query_binary, trained[0], "-analogies", str(questions)).splitlines()[1:]
    got = v.evaluate_analogies(questions)
    assert [(s["section"], str(s["questions"]), str(s["covered"])) for s in got] == [
        tuple(line.split("\t")[:3]) for line in table]

    svg = tmp_path / "bank.svg"
    query(query_binary, trained[0], "-plot", "bank", "-svg", str(svg))
    assert v.plot("bank") == svg.read_text()
    assert v.similarity("bank", "bank") == pytest.approx(1, abs=1e-5)
    with pytest.raises(lumora.Error, match="nothing"):
        v.plot("nothing")


@pytest.mark.parametrize("binary", [False, True])
def test_saved_file_reads_back_through_the_program(tmp_path, trained, text_and_binary, query_binary, binary):
    v = text_and_binary[1]
    out = tmp_path / "saved"
    v.save(out, binary=binary)
    # The program's own file of that form, byte for byte.
    assert out.read_bytes() == open(trained[int(binary)], "rb").read()
    assert query(query_binary, str(out), "-neighbours", "bank") == \
        query(query_binary, trained[1], "-neighbours", "bank").replace(trained[1], str(out))


def test_save_refusal_leaves_the_old_file(tmp_path, text_and_binary):
    with pytest.raises(lumora.Error, match="cannot create the output file"):
        text_and_binary[0].save(tmp_path / "no" / "v.txt")
    assert not (tmp_path / "no").exists()


def test_to_keyed_vectors_needs_gensim(text_and_binary):
    try:
        import gensim  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError, match="gensim"):
            text_and_binary[0].to_keyed_vectors()
    else:
        kv = text_and_binary[0].to_keyed_vectors()
        assert len(kv) == len(text_and_binary[0])


def test_names_that_are_not_utf8_keep_their_bytes(tmp_path):
    data = b"3 2\ncaf\xe9 0.500000 1.000000 \nbank 1.000000 0.000000 \nbanc 0.900000 0.100000 \n"
    path = tmp_path / "latin1.txt"
    path.write_bytes(data)
    v = lumora.Vectors.load(path)
    name = v.names[0]
    assert name.encode("utf-8", "surrogateescape") == b"caf\xe9" and name in v
    assert v.most_similar("bank", topn=2)[1][0] == name
    assert v.most_similar(name, topn=1)[0][0] == "banc"
    v.save(tmp_path / "again.txt")
    assert (tmp_path / "again.txt").read_bytes() == data


def test_questions_come_from_the_rows_loaded(tmp_path):
    """A file replaced or removed after it was read (as a new run replaces
    it) does not change what the rows answer; a lone negative name is one
    name, not its letters."""
    rows = [("king", [1, 0, 0]), ("queen", [0.9, 0.1, 0.3]), ("man", [0, 1, 0]), ("woman", [0, 0.9, 0.4]),
            ("m", [0.1, 0.2, 0.3]), ("a", [0.3, 0.1, 0.2]), ("n", [0.2, 0.3, 0.1]), ("prince", [1, 0.5, 0])]
    text = f"{len(rows)} 3\n" + "".join(f"{n} {' '.join(map(str, v))} \n" for n, v in rows)
    path = tmp_path / "model.txt"
    path.write_text(text)
    expected = [("queen", "word"), ("a", "word")]
    for change in ("replace", "remove", "none"):
        v = lumora.Vectors.load(path)
        if change == "replace":
            (tmp_path / "other.txt").write_text("2 3\nbank 1 0 0 \nriver 0 1 0 \n")
            os.replace(tmp_path / "other.txt", path)
        elif change == "remove":
            path.unlink()
        got = v.most_similar("king", negative="man", topn=2)
        assert [(name, kind) for name, _, kind in got] == expected, change
        assert got == v.most_similar(["king"], negative=["man"], topn=2)
        assert v.most_similar_batch("king", 1) == v.most_similar_batch(["king"], 1)
        path.write_text(text)
    # Written over by another model and then saved over it again, the file
    # holds the rows once more.
    v = lumora.Vectors.load(path)
    path.write_text("2 3\nbank 1 0 0 \nriver 0 1 0 \n")
    v.save(path)
    assert [name for name, _, _ in v.most_similar("king", negative="man", topn=2)] == ["queen", "a"]
    assert lumora.Vectors.load(path).names == v.names
