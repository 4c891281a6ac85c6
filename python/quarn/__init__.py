"""quarn: the host-side runtime libraries of the quarn toolchain from Python.

- f143 codes on NumPy arrays: `f143_encode`, `f143_decode` (and the per-value
  `f143_scale`, `f143_from_f32`, `f143_to_f32`);
- the JSON documents of the toolchain: `read_graph`, `read_programs`, ... and
  `write_graph`, ..., returning document objects (`Graph`, `Programs`,
  `MemoryProfile`, `Placement`, `Templates`, `Profile`, `ProfileLayout`,
  `ProfileReport`) with `records()` (plain Python objects) and, for results,
  `columns()` (dicts of NumPy arrays, one per field);
- the host flow: `plan` (and the tool's single steps `place` and
  `plan_templates`), `decode`, `describe_memory`, `simulate_result_buffer`,
  and the built-in `sample_graph`;
- the whole-chip tables as columns: `timeline_rows` and `operations` of a
  report, `memory_peak` of a graph (what fills memory at its peaks).

Errors reported by the libraries raise `quarn.Error` (a ValueError) with the
library's message; a broken invariant inside the libraries raises RuntimeError.
"""

from ._quarn import (
    Error,
    Graph,
    Plan,
    MemoryProfile,
    Placement,
    Profile,
    ProfileLayout,
    ProfileReport,
    Programs,
    Templates,
    decode,
    describe_memory,
    memory_peak,
    operations,
    f143_decode,
    f143_encode,
    f143_from_f32,
    f143_scale,
    f143_to_f32,
    plan_templates,
    result_buffer_size,
    sample_graph,
    simulate_result_buffer,
    timeline_rows,
)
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
from .host import place, plan
from .records import Record

__all__ = [name for name in dir() if not name.startswith("_") and name not in ("documents", "records", "host")]
