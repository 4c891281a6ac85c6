"""The JSON documents: exact round trips, records, and the tool's one-line errors."""

import copy
import json
import pathlib
from typing import Any, Callable, List, Tuple

import pytest

import quarn
from conftest import FIXTURES

DOCUMENTS = [
    (quarn.read_graph, quarn.write_graph, quarn.Graph, "small/graph.json"),
    (quarn.read_programs, quarn.write_programs, quarn.Programs, "small/programs.json"),
    (quarn.read_memory, quarn.write_memory, quarn.MemoryProfile, "expected/memory.json"),
    (quarn.read_place, quarn.write_place, quarn.Placement, "expected/place.json"),
    (quarn.read_templates, quarn.write_templates, quarn.Templates, "expected/templates.json"),
    (quarn.read_profile, quarn.write_profile, quarn.Profile, "expected/profile.json"),
    (quarn.read_layout, quarn.write_layout, quarn.ProfileLayout, "expected/layout.json"),
    (quarn.read_report, quarn.write_report, quarn.ProfileReport, "expected/report.json"),
]


@pytest.mark.parametrize("read, write, kind, name", DOCUMENTS, ids=[d[3] for d in DOCUMENTS])
def test_documents_round_trip_exactly(read: Callable[[pathlib.Path], Any], write: Callable[[Any, pathlib.Path], None],
                                      kind: Any, name: str, tmp_path: pathlib.Path) -> None:
    text = (FIXTURES / name).read_text()
    document = read(FIXTURES / name)
    assert isinstance(document, kind)
    assert document.to_json() == text

    records = document.records()
    assert records == json.loads(text)
    again = kind.from_records(copy.deepcopy(records))
    assert again == document
    assert kind.from_json(json.dumps(records)) == document

    write(document, tmp_path / "out.json")
    assert (tmp_path / "out.json").read_text() == text
    assert [p.name for p in tmp_path.iterdir()] == ["out.json"]


def test_records_are_plain_objects() -> None:
    graph = quarn.read_graph(FIXTURES / "small/graph.json")
    records = graph.records()
    assert isinstance(records, quarn.Record) and isinstance(records, dict)
    assert records.schedule.tile_count == records["schedule"]["tile_count"] == 2
    allocation = records.schedule.allocations[0]
    assert set(allocation) == {"tensor", "tile", "address", "size", "live_from", "live_until", "kind"}
    assert allocation.kind.kind in ("Home", "ExchangeStaging")
    with pytest.raises(AttributeError):
        records.no_such_field

    records.schedule.tile_count = 1
    changed = quarn.Graph.from_records(records)
    assert changed != graph and changed.records().schedule.tile_count == 1


@pytest.mark.parametrize(
    "name, message",
    [
        ("bad/malformed.json",
         "bad/malformed.json: parse error at line 5, column 1: syntax error while parsing value - unexpected end "
         "of input; expected '[', '{', or a literal"),
        ("bad/wrong_type.json", "bad/wrong_type.json: schedule.allocations[1].size: expected an unsigned 32-bit integer"),
        ("bad/tile_count_70000.json",
         "bad/tile_count_70000.json: schedule.tile_count: expected an unsigned 16-bit integer"),
        ("bad/missing_field.json", "bad/missing_field.json: schedule.allocations[1].live_until: missing field"),
    ],
)
def test_bad_graph_files_raise_the_tools_message(name: str, message: str, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(FIXTURES)
    with pytest.raises(quarn.Error) as raised:
        quarn.read_graph(name)
    assert str(raised.value) == message


def test_bad_programs_file_raises_the_tools_message(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(FIXTURES)
    with pytest.raises(quarn.Error) as raised:
        quarn.read_programs("bad/programs_row.json")
    assert str(raised.value) == "bad/programs_row.json: tiles[0].program.steps[0].row[1]: expected an unsigned 32-bit integer"


def bad_records() -> List[Tuple[Any, str]]:
    records = quarn.read_graph(FIXTURES / "small/graph.json").records()
    cases = []

    def case(change: Callable[[Any], object], message: str) -> None:
        changed = copy.deepcopy(records)
        change(changed)
        cases.append((changed, message))

    case(lambda r: r.schedule.__setitem__("tile_count", 70000), "schedule.tile_count: expected an unsigned 16-bit integer")
    case(lambda r: r.schedule.__setitem__("tile_count", -1), "schedule.tile_count: expected an unsigned 16-bit integer")
    case(lambda r: r.schedule.__setitem__("tile_count", 2.0), "schedule.tile_count: expected an unsigned 16-bit integer")
    case(lambda r: r.schedule.allocations[0].__setitem__("size", 2**64),
         "schedule.allocations[0].size: integer 18446744073709551616 does not fit in 64 bits")
    case(lambda r: r.schedule.allocations[0].__delitem__("size"), "schedule.allocations[0].size: missing field")
    case(lambda r: r.schedule.allocations[0].__setitem__("sise", 1), "schedule.allocations[0].sise: unknown field")
    case(lambda r: r.schedule.allocations[0].__setitem__("size", object()),
         "schedule.allocations[0].size: a value of type object has no JSON form")
    case(lambda r: r.schedule.__setitem__("peak_sram", {1: 2}), "schedule.peak_sram: a key of type int (keys are strings)")
    return cases


@pytest.mark.parametrize("records, message", bad_records())
def test_bad_records_raise_one_line_naming_the_path(records: Any, message: str) -> None:
    with pytest.raises(quarn.Error) as raised:
        quarn.Graph.from_records(records)
    assert str(raised.value) == message


def test_values_without_an_end_are_rejected() -> None:
    loop: List[Any] = []
    loop.append(loop)
    with pytest.raises(quarn.Error, match="nested more than"):
        quarn.Graph.from_records({"schedule": loop})
    with pytest.raises(quarn.Error, match="expected an object"):
        quarn.Graph.from_records([])


def test_writing_reports_the_path_and_leaves_nothing(tmp_path: pathlib.Path) -> None:
    graph = quarn.read_graph(FIXTURES / "small/graph.json")
    with pytest.raises(FileNotFoundError) as raised:
        quarn.write_graph(graph, tmp_path / "missing" / "graph.json")
    assert raised.value.filename == str(tmp_path / "missing" / "graph.json")
    with pytest.raises(TypeError):
        quarn.write_graph(graph.records(), tmp_path / "graph.json")  # type: ignore[arg-type]
    assert list(tmp_path.iterdir()) == []
