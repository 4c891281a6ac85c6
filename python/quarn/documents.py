"""Reading and writing the JSON documents of the toolchain (docs/json-format.md).

Every reader takes a path, reads the whole file and returns the document;
a file that cannot be read or a value that breaks a rule raises `quarn.Error`
with one line naming the file and, for a bad value, its JSON path, exactly as
the command-line tool prints it:

    graph.json: schedule.allocations[3].size: expected an unsigned 32-bit integer

Every writer writes the document's JSON text, as the tool writes it, under a
temporary name in the target folder and renames it into place once complete,
so a failed write leaves no partial file.
"""

import os
import tempfile

from ._quarn import (
    Error,
    Graph,
    MemoryProfile,
    Placement,
    Profile,
    ProfileLayout,
    ProfileReport,
    Programs,
    Templates,
)


def _read_bytes(path):
    name = os.fspath(path)
    try:
        with open(name, "rb") as file:
            return name, file.read()
    except OSError as error:
        raise Error(f"{name}: cannot read: {error.strerror or error}") from None


def _read(document_type, path):
    name, text = _read_bytes(path)
    try:
        return document_type.from_json(text)
    except Error as error:
        raise Error(f"{name}: {error}") from None


def _write(document_type, document, path):
    if not isinstance(document, document_type):
        raise TypeError(f"expected a quarn.{document_type.__name__}, got {type(document).__name__}")
    write_bytes(path, document.to_json().encode())


def write_bytes(path, data):
    """Writes bytes to `path` atomically (temporary file, then rename); quarn.Error on failure."""
    name = os.fspath(path)
    folder = os.path.dirname(name) or "."
    temporary = None
    try:
        with tempfile.NamedTemporaryFile(
            "wb", dir=folder, prefix="." + os.path.basename(name) + ".", suffix=".tmp", delete=False
        ) as file:
            temporary = file.name
            file.write(data)
        os.replace(temporary, name)
    except OSError as error:
        if temporary is not None and os.path.exists(temporary):
            os.unlink(temporary)
        raise Error(f"{name}: cannot write: {error.strerror or error}") from None


def read_result_buffer(path):
    """The bytes of a host result buffer file."""
    return _read_bytes(path)[1]


def read_graph(path):
    """A compiled graph (graph.json) as a quarn.Graph."""
    return _read(Graph, path)


def read_programs(path):
    """Every tile's program and planning inputs (programs.json) as quarn.Programs."""
    return _read(Programs, path)


def read_memory(path):
    """A memory profile (memory.json) as a quarn.MemoryProfile."""
    return _read(MemoryProfile, path)


def read_place(path):
    """Placements (place.json) as a quarn.Placement."""
    return _read(Placement, path)


def read_templates(path):
    """Template plans and runs (templates.json) as quarn.Templates."""
    return _read(Templates, path)


def read_profile(path):
    """Profile steps (profile.json) as a quarn.Profile."""
    return _read(Profile, path)


def read_layout(path):
    """A profile layout (layout.json) as a quarn.ProfileLayout."""
    return _read(ProfileLayout, path)


def read_report(path):
    """A decoded profile (report.json) as a quarn.ProfileReport."""
    return _read(ProfileReport, path)


def write_graph(graph, path):
    _write(Graph, graph, path)


def write_programs(programs, path):
    _write(Programs, programs, path)


def write_memory(memory, path):
    _write(MemoryProfile, memory, path)


def write_place(placement, path):
    _write(Placement, placement, path)


def write_templates(templates, path):
    _write(Templates, templates, path)


def write_profile(profile, path):
    _write(Profile, profile, path)


def write_layout(layout, path):
    _write(ProfileLayout, layout, path)


def write_report(report, path):
    _write(ProfileReport, report, path)
