"""The build step of the Python package `quarn` (pyproject.toml).

The version is the one of project() in CMakeLists.txt. Building the extension
configures the project's CMake build in setuptools' temporary folder for the
interpreter that runs this file (Python_EXECUTABLE), builds the target
quarn_python_extension and copies the extension and the generated
_version.py into the package; the Python files, the stubs and py.typed come
from python/quarn. CMAKE_BUILD_PARALLEL_LEVEL (default 2) sets the build
jobs; CMAKE_CXX_COMPILER_LAUNCHER (e.g. ccache) is honoured by CMake itself.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*quarn_runtime\s+VERSION\s+([0-9][0-9.]*)", text)
    if match is None:
        raise RuntimeError("CMakeLists.txt: no project(quarn_runtime VERSION ...)")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
             "-DQUARN_BUILD_PYTHON=ON", "-DQUARN_BUILD_TESTS=OFF", "-DQUARN_BUILD_TOOLS=OFF",
             f"-DPython_EXECUTABLE={sys.executable}"],
            check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "quarn_python_extension", "-j", jobs],
                       check=True)
        built = build_dir / "python" / "quarn"
        extensions = sorted(built.glob("_quarn*.so"))
        if len(extensions) != 1:
            raise RuntimeError(f"{built}: expected one built extension _quarn*.so, found {extensions}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extensions[0], target)
        shutil.copyfile(built / "_version.py", target.parent / "_version.py")


setup(
    version=project_version(),
    packages=["quarn"],
    package_dir={"quarn": "python/quarn"},
    package_data={"quarn": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("quarn._quarn", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
