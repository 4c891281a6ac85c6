"""The package as Python code expects it: version, signatures, reprs, pickling, Python's exceptions,
file modes and one dtype per column field."""

import copy
import inspect
import os
import pathlib
import pickle
import stat
from typing import Any, Callable, Dict, List, Tuple

import numpy as np
import pytest

import quarn
from conftest import FIXTURES, SOURCE_DIR


def test_the_version_is_the_projects() -> None:
    assert quarn.__version__ == os.environ.get("QUARN_VERSION", quarn.__version__)
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    assert f"project(quarn_runtime VERSION {quarn.__version__} " in text


def public_callables() -> List[Tuple[str, Callable[..., Any]]]:
    found = []
    for name in quarn.__all__:
        value = getattr(quarn, name)
        if inspect.isclass(value):
            for member, attribute in vars(value).items():
                if not member.startswith("_") and callable(attribute):
                    found.append((f"{name}.{member}", getattr(value, member)))
        elif callable(value):
            found.append((name, value))
    return found


def test_every_public_function_has_a_signature() -> None:
    callables = public_callables()
    assert len(callables) > 40
    missing = []
    for name, function in callables:
        try:
            inspect.signature(function)
        except (ValueError, TypeError):
            missing.append(name)
    assert missing == []
    assert list(inspect.signature(quarn.f143_encode).parameters) == ["values", "block_size", "axis", "copy", "out"]
    assert str(inspect.signature(quarn.Graph.from_json)) == "(text)"
    graph = quarn.read_graph(FIXTURES / "small/graph.json")
    assert str(inspect.signature(graph.to_json)) == "()"
    assert str(inspect.signature(quarn.MemoryProfile.columns)) == "(self)"


def documents() -> List[Any]:
    graph, programs = quarn.sample_graph(tiles=2, layers=2)
    plan = quarn.plan(graph, programs, code_size=0x4000, granularity="step")
    assert plan.profile is not None and plan.layout is not None
    memory = quarn.describe_memory(graph)
    report = quarn.decode(plan.layout, quarn.simulate_result_buffer(plan, programs))
    return [graph, programs, memory, plan.placement, plan.templates, plan.profile, plan.layout, report]


@pytest.mark.parametrize("document", documents(), ids=lambda d: type(d).__name__)
def test_documents_pickle_and_copy_equal(document: Any) -> None:
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(document, protocol))
        assert type(again) is type(document) and again == document
    assert copy.deepcopy(document) == document
    records = document.records()
    assert pickle.loads(pickle.dumps(records)) == records
    assert type(pickle.loads(pickle.dumps(records))) is quarn.Record


def test_reprs_say_kind_and_size() -> None:
    graph, programs, memory, placement, templates, profile, layout, report = documents()
    regions = sum(len(tile.regions) for tile in memory.records().tiles)
    assert repr(graph) == (f"<quarn.Graph: 2 tiles, {len(graph.records().schedule.phases)} phases, "
                           f"{len(graph.records().schedule.allocations)} allocations>")
    assert repr(programs) == "<quarn.Programs: 2 tiles>"
    assert repr(memory) == f"<quarn.MemoryProfile: 2 tiles, {regions} regions>"
    assert repr(templates) == "<quarn.Templates: 2 tiles, runs>"
    assert repr(profile).startswith("<quarn.Profile: 2 tiles, ") and repr(profile).endswith(" steps>")
    assert repr(layout) == "<quarn.ProfileLayout: 2 tiles, output offset 0>"
    assert repr(report).startswith("<quarn.ProfileReport: 2 tiles, ") and repr(report).endswith(" Hz>")
    assert repr(placement).startswith("<quarn.Placement: executable image, ")
    graph, programs = quarn.sample_graph(tiles=3, layers=1)
    plan = quarn.plan(graph, programs, code_size=0x4000)
    assert repr(plan) == "<quarn.Plan: 3 tiles, no profile>"


ARGUMENT_ERRORS: List[Tuple[Callable[[], object], "type[BaseException]", str]] = [
    (lambda: quarn.sample_graph(tiles=0), ValueError, "tiles: expected an integer in 1..1472, got 0"),
    (lambda: quarn.sample_graph(tiles=70000), ValueError, "tiles: expected an integer in 1..1472, got 70000"),
    (lambda: quarn.sample_graph(tiles="2"), TypeError, "tiles: expected an integer, got str"),  # type: ignore[arg-type]
    (lambda: quarn.sample_graph(layers=-1), ValueError, "layers: expected an integer in 1..4294967295, got -1"),
    (lambda: quarn.describe_memory("graph.json"), TypeError,  # type: ignore[arg-type]
     "graph: expected a quarn.Graph, got str"),
    (lambda: quarn.plan_templates(quarn.Programs.from_records({"tiles": []}), threads=0), ValueError,
     "threads: expected an integer in 1..1024, got 0"),
    (lambda: quarn.decode(quarn.read_layout(FIXTURES / "expected/layout.json"), b"", clock_hz=0), ValueError,
     "clock_hz: expected an integer in 1..18446744073709551615, got 0"),
    (lambda: quarn.plan(*quarn.sample_graph(tiles=1, layers=1), granularity="tile"), ValueError,
     "granularity: expected \"graph\", \"phase\" or \"step\", got 'tile'"),
    (lambda: quarn.plan(*quarn.sample_graph(tiles=1, layers=1), code_size=-4), ValueError,
     "code_size: expected an integer in 0..4294967295, got -4"),
    (lambda: quarn.plan(*quarn.sample_graph(tiles=1, layers=1), static_data=[(0, 16, 4, 1)]), ValueError,
     "static_data[0]: expected (tile, size) or (tile, size, alignment), got (0, 16, 4, 1)"),
    (lambda: quarn.plan(*quarn.sample_graph(tiles=1, layers=1), compaction=1), TypeError,  # type: ignore[arg-type]
     "compaction: expected a bool, got int"),
    (lambda: quarn.place(quarn.sample_graph(tiles=1, layers=1)[0], tile=0, data_size=16, alignment=2**32),
     ValueError, "alignment: expected an integer in 0..4294967295, got 4294967296"),
    (lambda: quarn.place(quarn.sample_graph(tiles=1, layers=1)[0], tile=0, objects=[(0, "8")]),  # type: ignore[list-item]
     TypeError, "objects[0][1]: expected an integer, got str"),
    (lambda: quarn.read_graph(3), TypeError, "path: expected a str or os.PathLike, got int"),  # type: ignore[arg-type]
    (lambda: quarn.write_graph(quarn.Programs.from_records({"tiles": []}), "g.json"),  # type: ignore[arg-type]
     TypeError, "document: expected a quarn.Graph, got Programs"),
]


@pytest.mark.parametrize("call, kind, message", ARGUMENT_ERRORS)
def test_arguments_of_the_wrong_type_or_range(call: Callable[[], object], kind: "type[BaseException]",
                                              message: str) -> None:
    with pytest.raises(kind) as raised:
        call()
    assert type(raised.value) is kind and str(raised.value) == message


def test_unreadable_files_raise_pythons_os_errors(tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError) as missing:
        quarn.read_graph(tmp_path / "absent.json")
    assert missing.value.filename == str(tmp_path / "absent.json")
    with pytest.raises(IsADirectoryError):
        quarn.read_graph(tmp_path)
    locked = tmp_path / "locked.json"
    locked.write_bytes((FIXTURES / "small/graph.json").read_bytes())
    locked.chmod(0)
    try:
        if os.geteuid() != 0:  # root reads any file
            with pytest.raises(PermissionError) as denied:
                quarn.read_graph(locked)
            assert denied.value.filename == str(locked)
    finally:
        locked.chmod(0o644)
    graph = quarn.read_graph(locked)
    with pytest.raises(FileNotFoundError) as unwritable:
        quarn.write_graph(graph, tmp_path / "missing" / "graph.json")
    assert unwritable.value.filename == str(tmp_path / "missing" / "graph.json")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["locked.json"]


@pytest.mark.parametrize("text, offset", [(b'{"a": "\xff"}', 7), (b'\xc0\x80', 0), (b'{"x": "\xe2\x82"}', 7),
                                          (b'{"s": "\xed\xa0\x80"}', 7), (b'"\xf4\x90\x80\x80"', 1)])
def test_invalid_utf8_names_the_byte_offset(text: bytes, offset: int, tmp_path: pathlib.Path) -> None:
    with pytest.raises(quarn.Error) as raised:
        quarn.Graph.from_json(text)
    assert str(raised.value) == f"invalid UTF-8 at byte {offset}"
    (tmp_path / "graph.json").write_bytes(text)
    with pytest.raises(quarn.Error) as from_file:
        quarn.read_graph(tmp_path / "graph.json")
    assert str(from_file.value) == f"{tmp_path / 'graph.json'}: invalid UTF-8 at byte {offset}"


@pytest.mark.parametrize("umask", [0o022, 0o077, 0o002])
def test_written_files_honour_the_umask_and_keep_a_replaced_mode(umask: int, tmp_path: pathlib.Path) -> None:
    graph = quarn.read_graph(FIXTURES / "small/graph.json")
    previous = os.umask(umask)
    try:
        quarn.write_graph(graph, tmp_path / "new.json")
        (tmp_path / "old.json").write_text("{}")
        os.chmod(tmp_path / "old.json", 0o640)
        quarn.write_graph(graph, tmp_path / "old.json")
    finally:
        os.umask(previous)
    assert stat.S_IMODE((tmp_path / "new.json").stat().st_mode) == 0o666 & ~umask
    assert stat.S_IMODE((tmp_path / "old.json").stat().st_mode) == 0o640
    assert quarn.read_graph(tmp_path / "old.json") == graph


# The dtype of every numeric column field, whichever column set has it; the
# table in docs/python.md says the same.
COLUMN_DTYPES: Dict[str, Any] = {
    "tile": np.uint32, "physical_tile": np.uint32, "start": np.uint64, "end": np.uint64, "size": np.uint64,
    "live_from": np.uint64, "live_until": np.uint64, "tensor": np.int64, "step": np.uint64,
    "local_index": np.uint64, "phase": np.uint64, "epoch": np.uint64, "start_cycle": np.uint64,
    "end_cycle": np.uint64, "index": np.uint64, "kind": object, "category": object, "name": object,
    "operation": object, "kernel": object, "metadata": object,
}


def test_every_column_field_has_one_dtype() -> None:
    graph, programs, memory, _, _, profile, layout, report = documents()
    plan = quarn.plan(graph, programs, code_size=0x4000, static_data=[(0, 64)])
    column_sets = {"memory": memory.columns(), "profile": profile.columns(), "report": report.columns(),
                   "ranges": plan.ranges()}
    for set_name, columns in column_sets.items():
        for field, column in columns.items():
            assert column.dtype == np.dtype(COLUMN_DTYPES[field]), (set_name, field, column.dtype)
            assert len(column) == len(next(iter(columns.values())))
    table = (SOURCE_DIR / "docs" / "python.md").read_text()
    for field, dtype in COLUMN_DTYPES.items():
        assert f"| `{field}` | `{np.dtype(dtype).name}` |" in table, field
