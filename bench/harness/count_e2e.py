"""Run under callgrind by e2e.py, as `python -m bench.harness.count_e2e CASE CORPUS DOCUMENTS
PASSES FLOOR` from the repository root: one case over a corpus, a given number of passes.

A case is a label of encoders.case_table, or "serialize KIND": tevo.serialize on every hook value
of that kind in the corpus. Everything but the pass count is the same in every run (imports, the
corpus, one warm-up pass), so the difference of two runs is the cost of the passes alone."""

from bench.harness import fixed_random  # noqa: F401  (first: before anything imports bson)
import sys

import tevo
from bench.harness import corpus, encoders, floor_ext

case, corpus_name, n_docs, passes, floor_path = sys.argv[1:]
docs = encoders.documents(corpus_name, int(n_docs))
if case.startswith("serialize "):
    run = encoders.compiled("f(d)", {"f": tevo.serialize})
    items = corpus.by_kind(docs["raw"])[case.removeprefix("serialize ")]
else:
    table = {c[0]: c for c in encoders.case_table(floor_ext.load(floor_path).floor)}
    _, _, expression, names, which = table[case]
    run = encoders.compiled(expression, names)
    items = docs[which]
run(items)
for _ in range(int(passes)):
    run(items)
