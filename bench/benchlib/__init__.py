"""Pieces of the benchmark suite run by bench/run.sh (see bench/bench.py)."""
