"""tevo's benchmarks. Each entry point runs from the repository root as a module
(python -m bench.run, bench.e2e, bench.counts, bench.parallel); their helpers are in
bench.harness. Imports nothing: the counted children start from this package."""
