#!/usr/bin/python3
"""The same analysis with the classic Python stack, to measure Tramelo against it side by side.

Reads a folder's TXT, MD, DOCX and PDF files (python-docx, pypdf), normalises the text as Tramelo does
(NFKC, full lower case, anything that is neither a word character nor white space becomes a space),
weighs character 3-5-grams inside word boundaries with scikit-learn's TfidfVectorizer (sublinear tf,
smooth idf, l2 rows: the same weighting), takes every cosine with numpy, and groups the connected
components at the threshold. Prints the groups as sorted lists of file names, one group per line, so that
the output can be compared with Tramelo's; the time and peak memory go to standard error.

Needs python3-sklearn, python3-docx and python3-pypdf (Debian packages); only the benchmark uses it.
Usage: bench/python_reference.py FOLDER [THRESHOLD]
"""
import os
import re
import resource
import sys
import time
import unicodedata

import numpy as np
from scipy.sparse.csgraph import connected_components
from sklearn.feature_extraction.text import TfidfVectorizer


def is_word(c):
    cat = unicodedata.category(c)
    return cat[0] == "L" or cat[0] == "N" or c == "_"


def normalize(text):
    text = unicodedata.normalize("NFKC", text).lower()
    text = "".join(c if (is_word(c) or c.isspace() or "\x1c" <= c <= "\x1f") else " " for c in text)
    return re.sub(r"[\s\x1c-\x1f]+", " ", text).strip()


def read(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in (".txt", ".md"):
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    if ext == ".docx":
        import docx

        return "\n".join(p.text for p in docx.Document(path).paragraphs)
    if ext == ".pdf":
        from pypdf import PdfReader

        return "\n".join(page.extract_text() or "" for page in PdfReader(path).pages)
    return None


def main():
    folder = sys.argv[1]
    threshold = float(sys.argv[2]) if len(sys.argv) > 2 else 0.9
    start = time.perf_counter()
    names, texts = [], []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.startswith(".") or not os.path.isfile(path):
            continue
        try:
            raw = read(path)
        except Exception:  # an unreadable document stays out of the groups, as in Tramelo
            continue
        if raw is None:
            continue
        text = normalize(raw)
        if text:
            names.append(name)
            texts.append(text)
    read_done = time.perf_counter()
    vectors = TfidfVectorizer(analyzer="char_wb", ngram_range=(3, 5), lowercase=False, sublinear_tf=True,
                              smooth_idf=True, norm="l2", dtype=np.float32).fit_transform(texts)
    sim = (vectors @ vectors.T).toarray()
    count, labels = connected_components(sim >= np.float32(threshold), directed=False)
    done = time.perf_counter()
    groups = {}
    for name, label in zip(names, labels):
        groups.setdefault(label, []).append(name)
    for members in sorted(sorted(g) for g in groups.values() if len(g) > 1):
        print("\t".join(members))
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"python: {len(names)} documents, read {read_done - start:.2f} s, compare {done - read_done:.2f} s, "
          f"whole {done - start:.2f} s, peak {peak_mib:.0f} MiB", file=sys.stderr)


if __name__ == "__main__":
    main()
