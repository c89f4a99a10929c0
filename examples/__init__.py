"""Examples of tevo in use, each a script: `python examples/dump_documents.py`.
A package as well, so that the tests and the bench import them by their full
names, such as `examples.parallel_dump`."""
