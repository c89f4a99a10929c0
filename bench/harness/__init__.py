"""The entry points' helpers. Imports nothing: the counted children start from this package,
and must seed os.urandom before anything imports bson."""
