"""python -m proofs.fuzz: see the package's docstring."""

from proofs.fuzz.harness import main

main()
