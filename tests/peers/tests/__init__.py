"""The peers' own tests: each peer checked with standard clients or drivers, so
that a failing end-to-end test points at the program and not at its peer."""
