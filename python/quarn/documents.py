"""Reading and writing the JSON documents of the toolchain (docs/json-format.md).

Every reader takes a path, reads the whole file and returns the document,
within the input limits in force (`quarn.limits`, quarn/input_limits.py), as
the command-line tool reads it: the file must be a regular file of at most
`input_bytes` bytes, checked before a byte is read (a FIFO is refused without
waiting for a writer); a graph is held to `phase_tiles`, `string_bytes` and
`text_bytes`, tile programs to `string_bytes`. A file that cannot be opened
raises Python's own OSError subclass (FileNotFoundError, PermissionError,
IsADirectoryError, ...) carrying the path; any other refusal, and a value
that breaks a rule, raises `quarn.Error` (for a bad value, its subclass
`quarn.InvalidInputError`) with one line naming the file and, for a bad
value, its JSON path, exactly as the command-line tool prints it:

    graph.json: schedule.allocations[3].size: expected an unsigned 32-bit integer
    /dev/zero: cannot read: not a regular file (a character device)

Every writer writes the document's JSON text, as the tool writes it, under a
temporary name in the target folder and renames it into place once complete,
so a failed write leaves no partial file. A new file gets the mode the umask
leaves of 0666, as `open()` would create it; a replaced file keeps its mode.
"""

from __future__ import annotations

import os
import secrets
import stat
from typing import Type, TypeVar, Union

from . import _quarn
from ._quarn import (
    Error,
    Graph,
    InvalidInputError,
    MemoryProfile,
    Placement,
    Profile,
    ProfileLayout,
    ProfileReport,
    Programs,
    Templates,
)

__all__ = ["read_graph", "read_layout", "read_memory", "read_place", "read_profile", "read_programs",
           "read_report", "read_result_buffer", "read_templates", "write_bytes", "write_graph", "write_layout",
           "write_memory", "write_place", "write_profile", "write_programs", "write_report", "write_templates"]

Path = Union[str, "os.PathLike[str]"]
Document = TypeVar("Document", Graph, Programs, MemoryProfile, Placement, Templates, Profile, ProfileLayout,
                   ProfileReport)


def _name(path: Path) -> str:
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path: expected a str or os.PathLike, got {type(path).__name__}")
    name = os.fspath(path)
    if not isinstance(name, str):
        raise TypeError(f"path: expected a str or os.PathLike of str, got {type(name).__name__}")
    return name


def _from_pickle(kind: str, text: str) -> object:
    """A document from its pickled form: its class name and JSON text."""
    document_types = {t.__name__: t for t in (Graph, Programs, MemoryProfile, Placement, Templates, Profile,
                                              ProfileLayout, ProfileReport)}
    if kind not in document_types:
        raise InvalidInputError(f"unpickling: no document class {kind!r}")
    return document_types[kind].from_json(text)


def _read(document_type: Type[Document], path: Path) -> Document:
    return document_type._read_file(_name(path))


def _write(document_type: type, document: object, path: Path) -> None:
    if not isinstance(document, document_type):
        raise TypeError(f"document: expected a quarn.{document_type.__name__}, got {type(document).__name__}")
    name = _name(path)
    write_bytes(name, document.to_json().encode())  # type: ignore[attr-defined]


def _temporary(name: str) -> tuple[str, int]:
    """A new file beside `name`, created with mode 0666 less the umask; its name and descriptor."""
    folder, base = os.path.split(name)
    for _ in range(100):
        temporary = os.path.join(folder, f".{base}.{secrets.token_hex(4)}.tmp")
        try:
            return temporary, os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
    raise FileExistsError(f"{name}: no free temporary name")


def write_bytes(path: Path, data: Union[bytes, bytearray, memoryview]) -> None:
    """Writes bytes to `path` atomically (temporary file, then rename); OSError (with the path) on failure.

    A new file gets mode 0666 less the umask; a file replaced keeps its mode.
    """
    name = _name(path)
    try:
        temporary, descriptor = _temporary(name)
    except OSError as error:
        raise type(error)(error.errno, error.strerror, name) from None
    try:
        with open(descriptor, "wb") as file:
            file.write(data)
        try:
            os.chmod(temporary, stat.S_IMODE(os.stat(name).st_mode))
        except FileNotFoundError:
            pass
        os.replace(temporary, name)
    except BaseException as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(error, OSError) and error.filename == temporary:
            raise type(error)(error.errno, error.strerror, name) from None
        raise


def read_result_buffer(path: Path) -> bytes:
    """The bytes of a host result buffer file (at most the limit input_bytes)."""
    return _quarn._read_file(_name(path))


def read_graph(path: Path) -> Graph:
    """A compiled graph (graph.json) as a quarn.Graph."""
    return _read(Graph, path)


def read_programs(path: Path) -> Programs:
    """Every tile's program and planning inputs (programs.json) as quarn.Programs."""
    return _read(Programs, path)


def read_memory(path: Path) -> MemoryProfile:
    """A memory profile (memory.json) as a quarn.MemoryProfile."""
    return _read(MemoryProfile, path)


def read_place(path: Path) -> Placement:
    """Placements (place.json) as a quarn.Placement."""
    return _read(Placement, path)


def read_templates(path: Path) -> Templates:
    """Template plans and runs (templates.json) as quarn.Templates."""
    return _read(Templates, path)


def read_profile(path: Path) -> Profile:
    """Profile steps (profile.json) as a quarn.Profile."""
    return _read(Profile, path)


def read_layout(path: Path) -> ProfileLayout:
    """A profile layout (layout.json) as a quarn.ProfileLayout."""
    return _read(ProfileLayout, path)


def read_report(path: Path) -> ProfileReport:
    """A decoded profile (report.json) as a quarn.ProfileReport."""
    return _read(ProfileReport, path)


def write_graph(graph: Graph, path: Path) -> None:
    """Writes a graph as graph.json."""
    _write(Graph, graph, path)


def write_programs(programs: Programs, path: Path) -> None:
    """Writes tile programs as programs.json."""
    _write(Programs, programs, path)


def write_memory(memory: MemoryProfile, path: Path) -> None:
    """Writes a memory profile as memory.json."""
    _write(MemoryProfile, memory, path)


def write_place(placement: Placement, path: Path) -> None:
    """Writes placements as place.json."""
    _write(Placement, placement, path)


def write_templates(templates: Templates, path: Path) -> None:
    """Writes templates and runs as templates.json."""
    _write(Templates, templates, path)


def write_profile(profile: Profile, path: Path) -> None:
    """Writes profile steps as profile.json."""
    _write(Profile, profile, path)


def write_layout(layout: ProfileLayout, path: Path) -> None:
    """Writes a profile layout as layout.json."""
    _write(ProfileLayout, layout, path)


def write_report(report: ProfileReport, path: Path) -> None:
    """Writes a decoded profile as report.json."""
    _write(ProfileReport, report, path)
