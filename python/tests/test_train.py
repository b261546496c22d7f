"""lumora.train against the lumora program: the same files, the same
refusals, and Ctrl-C that leaves nothing behind."""

import gzip
import os
import re
import signal
import subprocess
import threading

import numpy
import pytest

import lumora
from lumora import _lumora
from conftest import CHILD_ENV, annotated_corpus, run


@pytest.mark.parametrize("binary", [0, 1])
@pytest.mark.parametrize("senses", [0, 1])
def test_file_is_the_programs_at_one_thread(tmp_path, corpus, lumora_binary, binary, senses):
    cli = tmp_path / "cli.out"
    py = tmp_path / "py.out"
    common = dict(size=16, window=3, iter=2, min_count=1, threads=1, binary=binary, senses=senses)
    subprocess.run([lumora_binary, "-train", corpus, "-output", str(cli), "-size", "16", "-window", "3",
                    "-iter", "2", "-min-count", "1", "-threads", "1", "-binary", str(binary),
                    "-senses", str(senses)], check=True, capture_output=True, env=CHILD_ENV)
    v = lumora.train(corpus, output=py, progress=False, **common)
    assert py.read_bytes() == cli.read_bytes()
    # The rows in memory are the file's, in its order: saved, they are the
    # same bytes again (text keeps six decimals, so values alone would not do).
    again = lumora.Vectors.load(cli)
    assert v.names == again.names
    v.save(tmp_path / "saved.out", binary=bool(binary))
    assert (tmp_path / "saved.out").read_bytes() == cli.read_bytes()
    if binary:
        assert numpy.array_equal(v.matrix, again.matrix)
    assert (v.kinds[-1] == "sense") == bool(senses)


def test_in_memory_rows_without_an_output_file(tmp_path, corpus):
    v = lumora.train(corpus, size=8, iter=1, min_count=1, threads=1, progress=False)
    with_file = lumora.train(corpus, size=8, iter=1, min_count=1, threads=1, progress=False,
                             output=tmp_path / "v.txt")
    assert v.path is None and len(v) == len(with_file)
    assert numpy.array_equal(v.matrix, with_file.matrix)
    # Questions on rows that have no file go through a private copy.
    assert v.most_similar("bank", topn=3) == with_file.most_similar("bank", topn=3)


def closing_words(stderr):
    return int(re.search(r"lumora: trained ([\d,]+) words", stderr).group(1).replace(",", ""))


def test_every_word_is_trained_at_many_threads(tmp_path, corpus, lumora_binary):
    # Parts of the corpus by bytes, or chunks from a reader for a compressed
    # one: with a file or without, the call trains the words the program does.
    gz = tmp_path / "corpus.txt.gz"
    with open(corpus, "rb") as plain, gzip.open(gz, "wb") as packed:
        packed.write(plain.read())
    for train_file in (corpus, str(gz)):
        flags = ["-size", "8", "-iter", "2", "-min-count", "1", "-threads", "3"]
        done = run([lumora_binary, "-train", train_file, "-output", str(tmp_path / "cli.txt"), "-debug", "1"] + flags)
        assert done.returncode == 0, done.stderr
        for output in ([], ["-output", str(tmp_path / "py.txt")]):
            _, words, _, _ = _lumora.train(["lumora", "-train", train_file, "-debug", "0"] + flags + output, None)
            assert words == closing_words(done.stderr), (train_file, output)


def test_standard_output_follows_debug(tmp_path, corpus, lumora_binary, capfd):
    flags = ["-size", "8", "-iter", "1", "-min-count", "1", "-threads", "1", "-output", str(tmp_path / "v.txt")]
    program = run([lumora_binary, "-train", corpus, "-debug", "1"] + flags)
    assert program.stdout.startswith("Starting training using file ")
    capfd.readouterr()
    # At 0 the program still prints its opening lines; the call prints none.
    lumora.train(corpus, size=8, iter=1, min_count=1, threads=1, output=tmp_path / "v.txt", progress=False)
    assert capfd.readouterr().out == ""
    lumora.train(corpus, size=8, iter=1, min_count=1, threads=1, output=tmp_path / "v.txt", progress=False,
                 debug=1)
    assert capfd.readouterr().out == program.stdout


def refusal_cases(tmp_path, corpus):
    gz = tmp_path / "corpus.gz"
    gz.write_bytes(b"\x1f\x8b\x08\x00" + b"\x00" * 20)
    return [
        ("size", dict(size=-1), ["-size", "-1"]),
        ("window", dict(window=0), ["-window", "0"]),
        ("iter", dict(iter=0), ["-iter", "0"]),
        ("threads", dict(threads=0), ["-threads", "0"]),
        ("alpha", dict(alpha=0.0), ["-alpha", "0.0"]),
        ("nothing to train", dict(hs=0, negative=0), ["-hs", "0", "-negative", "0"]),
        ("output is corpus", dict(output=corpus), ["-output", corpus]),
        ("output folder", dict(output=str(tmp_path / "no" / "v.txt")), ["-output", str(tmp_path / "no" / "v.txt")]),
        ("compressed", dict(corpus=str(gz)), None),
        ("missing corpus", dict(corpus=str(tmp_path / "missing.txt")), None),
    ]


def test_refusals_carry_the_programs_message(tmp_path, corpus, lumora_binary):
    for label, options, flags in refusal_cases(tmp_path, corpus):
        train_file = options.pop("corpus", corpus)
        # Every case but the corpus ones trains into a file, as the program must.
        if "output" not in options and flags is not None:
            options["output"] = str(tmp_path / "v.txt")
            flags = flags + ["-output", str(tmp_path / "v.txt")]
        if flags is None:
            options["output"] = str(tmp_path / "v.txt")
            flags = ["-output", str(tmp_path / "v.txt")]
        result = run([lumora_binary, "-train", train_file, "-min-count", "1"] + flags)
        assert result.returncode == 1, label
        printed = [line for line in (result.stdout + result.stderr).splitlines() if line.startswith("ERROR: ")]
        assert printed, (label, result.stdout, result.stderr)
        with pytest.raises(lumora.Error) as caught:
            lumora.train(train_file, min_count=1, progress=False, **options)
        assert isinstance(caught.value, RuntimeError)
        assert str(caught.value) == printed[-1].removeprefix("ERROR: "), label
        assert not os.path.exists(tmp_path / "v.txt"), label


def test_ctrl_c_stops_the_workers_and_leaves_no_file(tmp_path):
    corpus = annotated_corpus(tmp_path / "long.txt", 4000)
    out = tmp_path / "v.txt"
    threads_before = len(os.listdir("/proc/self/task"))
    # Far more passes than the test waits for: only the interrupt ends it.
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            lumora.train(corpus, size=32, iter=100000, min_count=1, threads=3, output=out, progress=False)
    finally:
        timer.cancel()
        timer.join()
    assert sorted(os.listdir(tmp_path)) == ["long.txt"]  # no result, no temporary file
    assert len(os.listdir("/proc/self/task")) == threads_before  # every worker has ended
    # The process goes on training normally afterwards.
    v = lumora.train(corpus, size=8, iter=1, min_count=1, threads=2, output=out, progress=False)
    assert out.exists() and len(v) > 0


def test_progress_without_tqdm_and_none_when_off(tmp_path, corpus, monkeypatch, capsys):
    import builtins
    real_import = builtins.__import__

    def no_tqdm(name, *args, **kwargs):
        if name.startswith("tqdm"):
            raise ImportError(name)
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_tqdm)
    # Without tqdm the run still shows (or, when short, skips) a text line.
    lumora.train(corpus, size=8, iter=1, min_count=1, threads=1, progress=True)
    capsys.readouterr()
    lumora.train(corpus, size=8, iter=1, min_count=1, threads=1, progress=False)
    assert "lumora.train" not in capsys.readouterr().err
