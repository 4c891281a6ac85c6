"""Shared paths of the tests: the repository and the tool's fixtures."""

import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("QUARN_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
FIXTURES = SOURCE_DIR / "tools" / "quarn-inspect" / "tests" / "fixtures"


@pytest.fixture
def fixtures() -> pathlib.Path:
    return FIXTURES


@pytest.fixture
def source_dir() -> pathlib.Path:
    return SOURCE_DIR
