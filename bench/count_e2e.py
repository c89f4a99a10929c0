"""Run under callgrind by e2e.py: one case over a corpus, a given number of passes.

A case is a label of e2e.case_table, or "serialize KIND": tevo.serialize on every hook value
of that kind in the corpus. Everything but the pass count is the same in every run (imports, the
corpus, one warm-up pass), so the difference of two runs is the cost of the passes alone."""

import fixed_random  # noqa: F401  (first: before anything imports bson)
import sys

import corpus
import e2e
import floor_ext
import tevo

case, corpus_name, n_docs, passes, floor_path = sys.argv[1:]
docs = e2e.documents(corpus_name, int(n_docs))
if case.startswith("serialize "):
    run = e2e.compiled("f(d)", {"f": tevo.serialize})
    items = corpus.by_kind(docs["raw"])[case.removeprefix("serialize ")]
else:
    table = {c[0]: c for c in e2e.case_table(floor_ext.load(floor_path).floor)}
    _, _, expression, names, which = table[case]
    run = e2e.compiled(expression, names)
    items = docs[which]
run(items)
for _ in range(int(passes)):
    run(items)
