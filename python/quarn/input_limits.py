"""The limits on what the package reads and makes from untrusted input.

The same four limits as the command-line tool's `--limit NAME=N`, with the
library's defaults (`quarn_host::InputLimits`):

- `input_bytes`: the size of every file a reader reads (checked before a
  byte is read), of the text `from_json` takes, and of the result buffer
  `simulate_result_buffer` makes;
- `phase_tiles`: a graph's phase count x its tile count;
- `string_bytes`: any one string of a graph or of tile programs, and of any
  document `to_json` writes;
- `text_bytes`: an estimate of the text the host flow repeats from a graph
  and its programs (labels copied into every memory region and profile step).

`quarn.limits(NAME=N, ...)` raises or lowers some of them for the code in its
`with` block. The limits live in a context variable: a `with` block holds
for its own thread (or asyncio task) only, nested blocks change the limits
of the block around them, and a new thread starts with the defaults.
"""

from __future__ import annotations

import contextlib
import contextvars
from typing import Iterator, NamedTuple, Optional

from . import _quarn
from ._checks import integer

__all__ = ["DEFAULT_LIMITS", "Limits", "current_limits", "limits"]

_U64 = 2**64 - 1


class Limits(NamedTuple):
    """The input limits, each a number of bytes (phase-tiles for `phase_tiles`)."""

    input_bytes: int
    phase_tiles: int
    string_bytes: int
    text_bytes: int


# The library names every limit and its default once (quarn_host::INPUT_LIMIT_NAMES).
if tuple(_quarn._limit_defaults) != Limits._fields:
    raise ImportError(f"quarn: the extension's limits {tuple(_quarn._limit_defaults)} are not {Limits._fields}")
DEFAULT_LIMITS = Limits(**_quarn._limit_defaults)

_LIMITS: contextvars.ContextVar[Limits] = contextvars.ContextVar("quarn_limits", default=DEFAULT_LIMITS)


def current_limits() -> Limits:
    """The limits in force here: the defaults, or those of the innermost `quarn.limits` block."""
    return _LIMITS.get()


def _limit(value: object, name: str) -> int:
    return integer(value, name, 0, _U64)


@contextlib.contextmanager
def limits(*, input_bytes: Optional[int] = None, phase_tiles: Optional[int] = None,
           string_bytes: Optional[int] = None, text_bytes: Optional[int] = None) -> Iterator[Limits]:
    """Sets the limits given (the others stay as they are) for the `with` block; yields the limits in force.

        with quarn.limits(input_bytes=4 * 2**30, string_bytes=2**20):
            graph = quarn.read_graph("big/graph.json")
    """
    changes = {name: _limit(value, name) for name, value in (
        ("input_bytes", input_bytes), ("phase_tiles", phase_tiles), ("string_bytes", string_bytes),
        ("text_bytes", text_bytes)) if value is not None}
    in_force = _LIMITS.get()._replace(**changes)
    token = _LIMITS.set(in_force)
    try:
        yield in_force
    finally:
        _LIMITS.reset(token)
