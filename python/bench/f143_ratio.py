"""Time quarn.f143_encode / f143_decode on 8M values against the C++ call.

Not a test: run it on a quiet machine from an optimised build,
    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/f143_ratio.py
It prints the best of several runs of each side and their ratio. The C++ side
is the library call behind f143_encode on the same memory, timed inside the
extension; the Python side adds the argument checks and the output arrays.
"""

import argparse
import time

import numpy as np

import quarn
from quarn import _quarn


def best_seconds(call, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def report(name, count, block_size, python, cpp):
    print(f"{name}  {count} values, blocks of {block_size:>8}: "
          f"Python {python * 1e3:8.2f} ms, C++ {cpp * 1e3:8.2f} ms, ratio {python / cpp:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--values", type=int, default=8 * 1024 * 1024)
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--block-sizes", type=int, nargs="+", default=[32, 4096, 8 * 1024 * 1024])
    arguments = parser.parse_args()

    values = np.random.default_rng(1).standard_normal(arguments.values).astype(np.float32)
    for block_size in arguments.block_sizes:
        python = best_seconds(lambda: quarn.f143_encode(values, block_size), arguments.repeats)
        cpp = _quarn._f143_encode_seconds(values, block_size, arguments.repeats)
        report("f143_encode", arguments.values, block_size, python, cpp)
        codes, scales = quarn.f143_encode(values, block_size)
        python = best_seconds(lambda: quarn.f143_decode(codes, scales, block_size), arguments.repeats)
        cpp = _quarn._f143_decode_seconds(codes, scales, block_size, arguments.repeats)
        report("f143_decode", arguments.values, block_size, python, cpp)
        out = np.empty(values.shape, dtype=np.float32)
        python = best_seconds(lambda: quarn.f143_decode(codes, scales, block_size, out=out), arguments.repeats)
        report("f143_decode out=", arguments.values, block_size, python, cpp)


if __name__ == "__main__":
    main()
