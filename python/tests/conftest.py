"""Shared fixtures: the programs of the build (paths from CTest's
environment) and a small annotated corpus written by the tests."""

import os
import random
import subprocess

import pytest

import lumora


# The programs start without the sanitizer runtime that a sanitized build
# preloads into python3 (theirs is linked in).
CHILD_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} is not set to a built program")
    return path


@pytest.fixture(scope="session")
def lumora_binary():
    return program("LUMORA_BINARY")


@pytest.fixture(scope="session")
def query_binary():
    return program("LUMORA_QUERY_BINARY")


@pytest.fixture(scope="session")
def annotate_binary():
    return program("LUMORA_ANNOTATE_BINARY")


# Words with real WordNet ids, so that senses, labels and plots have
# something to show; "bank" has two synsets in the corpus.
SYNSETS = {
    "bank": ["wn:08420278n", "wn:09213565n"],
    "money": ["wn:13384557n"],
    "river": ["wn:09411430n"],
    "water": ["wn:14845743n"],
    "loan": ["wn:13398241n"],
    "fish": ["wn:02512053n"],
    "boat": ["wn:02858304n"],
    "house": ["wn:03544360n"],
}
PLAIN = ["the", "a", "of", "on", "by", "near", "with", "and", "city", "shore", "stream", "account"]


def annotated_corpus(path, lines, seed=7):
    rng = random.Random(seed)
    words = list(SYNSETS) + PLAIN
    with open(path, "w") as out:
        for _ in range(lines):
            tokens = []
            for _ in range(rng.randint(4, 14)):
                word = rng.choice(words)
                if word in SYNSETS:
                    tokens.append(word + "%&$" + rng.choice(SYNSETS[word]))
                else:
                    tokens.append(word)
            out.write(" ".join(tokens) + "\n")
    return str(path)


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    return annotated_corpus(tmp_path_factory.mktemp("corpus") / "corpus.txt", 2000)


@pytest.fixture(scope="session")
def trained(tmp_path_factory, corpus, lumora_binary):
    """A vectors file written by the program (text) and its binary twin."""
    folder = tmp_path_factory.mktemp("trained")
    files = {}
    for binary in (0, 1):
        out = str(folder / f"vectors.{'bin' if binary else 'txt'}")
        subprocess.run([lumora_binary, "-train", corpus, "-output", out, "-size", "24", "-min-count", "1",
                        "-threads", "1", "-iter", "3", "-binary", str(binary), "-debug", "0"],
                       check=True, capture_output=True, env=CHILD_ENV)
        files[binary] = out
    return files


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, env=CHILD_ENV, **kwargs)
