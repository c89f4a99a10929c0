"""The proofs: run each as a module from the repository root, such as
`python -m proofs.leaks`; see README.md."""
