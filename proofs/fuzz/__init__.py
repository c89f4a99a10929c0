"""Coverage-guided fuzz target for tevo.serialize and tevo.do_nothing (atheris).

Each input decodes into one call: the function, its positional and keyword
shape, the argument (date-times made from fields or from raw 10-byte pickle
states, with time zones of each convention answering anything, ObjectId-named
types with any __str__ and __qualname__, bson-shaped ones whose __str__ is
rebound, wrapped or given new code after the first calls, __class__ claims,
plain values), and where the call runs (directly, while another exception is
handled, or on a thread with a 1 MiB stack). Hooks can raise, return other
types, or call serialize again, bounded or not; class-dict keys can run
Python code inside the type lookups. The outcome is checked against the
model of the tests (support/model.py), run on the same arguments just before
the call: a wrong value, a wrong or unexpected exception, or anything printed as
unraisable fails like a crash does.
Daemon threads ended at exit are left to the tests: each would need a
process of its own, whose coverage the fuzzer cannot see.

Meant for a clang build of the module with ASan, UBSan and
-fsanitize=fuzzer-no-link, run with atheris's asan_with_fuzzer.so preloaded;
.ci/fuzz sets that up. Usage:

  python -m proofs.fuzz [libFuzzer flags] CORPUS_DIR...   fuzz
  python -m proofs.fuzz [libFuzzer flags] FILE...         run the given inputs once
  python -m proofs.fuzz --show FILE...                    decode inputs, run, print
  python -m proofs.fuzz --make-seeds DIR                  write the seed corpus

from the repository root (or with it on PYTHONPATH).

The modules, each importing only those listed above it:

  decoding  the bytes of an input read as decisions, and Script, which writes them
  cases     a case, the hooks that answer for its stand-ins, what its calls share
  tracers   the tracers, profilers and monitoring tools around the calls
  oracle    a call of the module, the model's outcome, and whether they agree
  values    the value passed: time zones, date-times, ObjectId-named types, ...
  steps     what runs after the value's own: partners, re-entry on a drop
  shapes    the argument shapes, and build(): an input to a case
  seeds     the seed corpus
  harness   a case run and checked; the libFuzzer entry, --show, --make-seeds
"""
