"""quarn: the host-side runtime libraries of the quarn toolchain from Python.

- f143 codes on NumPy arrays: `f143_encode` (returning `F143Blocks`: codes,
  scales and block size, which decodes itself), `f143_decode` (and the
  per-value `f143_scale`, `f143_from_f32`, `f143_to_f32`);
- the JSON documents of the toolchain: `read_graph`, `read_programs`, ... and
  `write_graph`, ..., returning document objects (`Graph`, `Programs`,
  `MemoryProfile`, `Placement`, `Templates`, `Profile`, `ProfileLayout`,
  `ProfileReport`) with `records()` (plain Python objects) and, for results,
  `columns()` (dicts of NumPy arrays, one per field); documents pickle as
  their JSON text;
- the host flow: `plan` (and the tool's single steps `place` and
  `plan_templates`), `decode`, `describe_memory`, `simulate_result_buffer`,
  and the built-in `sample_graph`;
- the whole-chip tables as columns: `timeline_rows` and `operations` of a
  report, `memory_peak` of a graph (what fills memory at its peaks);
- the tool's limits on untrusted input (`input_bytes`, `phase_tiles`,
  `string_bytes`, `text_bytes`), applied by the readers and the operations
  that would amplify their input, raised for a block with
  `with quarn.limits(NAME=N): ...`.

Errors: a file that cannot be read or written raises Python's OSError
subclass with the path; an argument of the wrong type raises TypeError and
an integer out of range ValueError, both naming the argument; errors reported
by the libraries raise `quarn.Error` (a ValueError) with the library's
message, as the subclass of their kind: `InvalidInputError` (an input breaks
a rule of its own), `MismatchError` (inputs that do not belong together) or
`DoesNotFitError` (sound inputs whose result does not fit); a broken
invariant inside the libraries raises RuntimeError.
"""

from ._quarn import (
    DoesNotFitError,
    Error,
    Graph,
    InvalidInputError,
    MemoryProfile,
    MismatchError,
    Placement,
    Plan,
    Profile,
    ProfileLayout,
    ProfileReport,
    Programs,
    Templates,
)
from ._version import __version__
from .documents import (
    read_graph,
    read_layout,
    read_memory,
    read_place,
    read_profile,
    read_programs,
    read_report,
    read_result_buffer,
    read_templates,
    write_bytes,
    write_graph,
    write_layout,
    write_memory,
    write_place,
    write_profile,
    write_programs,
    write_report,
    write_templates,
)
from .f143 import F143Blocks, f143_decode, f143_encode, f143_from_f32, f143_scale, f143_to_f32
from .host import (
    decode,
    describe_memory,
    place,
    plan,
    plan_templates,
    result_buffer_size,
    sample_graph,
    simulate_result_buffer,
)
from .input_limits import DEFAULT_LIMITS, Limits, current_limits, limits
from .records import Record
from .tables import memory_peak, operations, timeline_rows

__all__ = [
    "DoesNotFitError", "Error", "F143Blocks", "Graph", "InvalidInputError", "MemoryProfile", "MismatchError",
    "Placement", "Plan", "Profile", "ProfileLayout",
    "ProfileReport", "Programs", "Record", "Templates", "__version__", "decode", "describe_memory",
    "f143_decode", "f143_encode", "f143_from_f32", "f143_scale", "f143_to_f32", "memory_peak", "operations",
    "place", "plan",
    "plan_templates", "read_graph", "read_layout", "read_memory", "read_place", "read_profile", "read_programs",
    "read_report", "read_result_buffer", "read_templates", "result_buffer_size", "sample_graph",
    "simulate_result_buffer", "timeline_rows", "write_bytes", "write_graph", "write_layout", "write_memory", "write_place",
    "write_profile", "write_programs", "write_report", "write_templates",
    "DEFAULT_LIMITS", "Limits", "current_limits", "limits",
]
