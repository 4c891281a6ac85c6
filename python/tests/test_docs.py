"""The example of docs/python.md runs as written and draws its figure."""

import pathlib
import re

import pytest

from conftest import SOURCE_DIR


def example_code() -> str:
    text = (SOURCE_DIR / "docs" / "python.md").read_text()
    section = text.split("## Example", 1)[1]
    match = re.search(r"```python\n(.*?)```", section, re.S)
    assert match is not None
    return match.group(1)


def test_the_example_writes_its_figure(tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch,
                                       capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.chdir(tmp_path)
    exec(compile(example_code(), "docs/python.md", "exec"), {"__name__": "example"})
    figure = tmp_path / "tile-memory.png"
    assert figure.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert figure.stat().st_size > 10_000
    assert capsys.readouterr().out.startswith("uint8 (256, 64) (256, 2) ")
