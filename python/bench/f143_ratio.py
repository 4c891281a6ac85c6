"""Time quarn.f143_encode / f143_decode on 8M values against the C++ call.

Not a test: run it on a quiet machine from an optimised build,
    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/f143_ratio.py
It prints the best of several rounds of each side and their ratio. The C++
side is the library call behind f143_encode / f143_decode on the same input
memory, timed inside the extension around the call alone (its outputs are
allocated before the timer starts); the Python side adds the argument checks
and allocates its output arrays in every call, except the `out=` rows,
which encode into (codes, scales) and decode into values given by the
caller, as repeated calls on arrays of one size do. The `out=` rows are
compared with the C++ call writing into those same arrays, so that both
sides find the output memory in the same state.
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
        codes, scales, _ = quarn.f143_encode(values, block_size)
        out = np.empty(values.shape, dtype=np.float32)
        encode_out = (np.empty_like(codes), np.empty_like(scales))
        # Each row's two sides are timed back to back once per round, in
        # turn first (so that neither always finds the caches as the other
        # left them), and the load of a shared machine falls on both alike;
        # the best round of each side counts.
        pairs = {
            "encode": (lambda: quarn.f143_encode(values, block_size),
                       lambda: _quarn._f143_encode_seconds(values, block_size, 1)),
            "encode out=": (lambda: quarn.f143_encode(values, block_size, out=encode_out),
                            lambda: _quarn._f143_encode_seconds(values, block_size, 1, encode_out[0],
                                                                encode_out[1])),
            "decode": (lambda: quarn.f143_decode(codes, scales, block_size),
                       lambda: _quarn._f143_decode_seconds(codes, scales, block_size, 1)),
            "decode out=": (lambda: quarn.f143_decode(codes, scales, block_size, out=out),
                            lambda: _quarn._f143_decode_seconds(codes, scales, block_size, 1, out)),
        }
        timings: dict[str, list[float]] = {}
        for round_index in range(arguments.repeats):
            for name, (python_call, cpp_call) in pairs.items():
                sides = [(name, lambda: best_seconds(python_call, 1)), (name + " C++", cpp_call)]
                if round_index % 2 == 1:
                    sides.reverse()
                for side, timed in sides:
                    timings.setdefault(side, []).append(timed())
        best = {name: min(times) for name, times in timings.items()}
        report("f143_encode", arguments.values, block_size, best["encode"], best["encode C++"])
        report("f143_encode out=", arguments.values, block_size, best["encode out="], best["encode out= C++"])
        report("f143_decode", arguments.values, block_size, best["decode"], best["decode C++"])
        report("f143_decode out=", arguments.values, block_size, best["decode out="], best["decode out= C++"])

if __name__ == "__main__":
    main()
