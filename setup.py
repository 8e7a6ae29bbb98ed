"""The build step of the Python module for pip (pyproject.toml).

The extension legendkit._native is built by the project's CMake, for the
interpreter that runs this build and for the module alone: the library's
objects, the model layer and the extension (no tool, tests, headers or
shared library go into the wheel). The CMake build folder is

- $LEGENDKIT_CMAKE_BUILD_DIR when it is set: one folder shared by the
  builds for several interpreters, so that the library is compiled once
  and only the extension again for each interpreter (one build at a time
  uses it; a lock in the folder makes a second wait);
- else build/pip/<interpreter tag> in the source tree, kept between builds.

$CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs (default 4).
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.install import install

ROOT = os.path.dirname(os.path.abspath(__file__))
SETUPTOOLS_WORK = os.path.join("build", "setuptools")
os.makedirs(os.path.join(ROOT, SETUPTOOLS_WORK), exist_ok=True)


def project_version():
    """The version, written once in <legendkit/version.h>."""
    header = os.path.join(ROOT, "include", "legendkit", "version.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        match = re.search(r"^#define LEGENDKIT_VERSION_%s +([0-9]+)$" % part, text, re.M)
        if not match:
            raise RuntimeError(f"{header} defines no LEGENDKIT_VERSION_{part}")
        parts.append(match.group(1))
    return ".".join(parts)


def build_folder():
    shared = os.environ.get("LEGENDKIT_CMAKE_BUILD_DIR")
    if shared:
        return os.path.abspath(shared)
    tag = f"{sys.implementation.cache_tag}-{sysconfig.get_platform()}"
    return os.path.join(ROOT, "build", "pip", tag)


class CMakeExtension(Extension):
    """An extension that CMake builds: setuptools compiles nothing itself."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building legendkit needs CMake 3.13 or newer (Debian: cmake)")
        folder = build_folder()
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".legendkit-pip.lock"), "w") as lock:
            try:
                import fcntl
                fcntl.flock(lock, fcntl.LOCK_EX)
            except ImportError:  # not POSIX: one build at a time is the caller's care
                pass
            self._build(cmake, folder, ext)

    def _build(self, cmake, folder, ext):
        configure = [
            cmake, "-S", ROOT, "-B", folder,
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DLEGENDKIT_BUILD_PYTHON=ON",
            "-DLEGENDKIT_BUILD_TOOLS=OFF",
            "-DLEGENDKIT_BUILD_GDAL=OFF",
            "-DLEGENDKIT_BUILD_TESTS=OFF",
            "-DLEGENDKIT_BUILD_BENCHMARKS=OFF",
        ]
        if shutil.which("ninja") and not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or "4"
        subprocess.run([cmake, "--build", folder, "--target", ext.target, "--parallel", jobs],
                       check=True)
        built = os.path.join(folder, "python", "legendkit",
                             "_native" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not os.path.exists(built):
            raise RuntimeError(f"CMake did not build {built} (is pybind11 installed? "
                               "Debian: pybind11-dev, and this interpreter's development files)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


class Install(install):
    # Debian's setuptools (python3-setuptools-whl, the one a venv of a
    # Python 3.12 or later can be given offline) reads options
    # install_layout and prefix_option of this command that only Debian's
    # own distutils defines; under setuptools' bundled distutils they are
    # missing.
    def initialize_options(self):
        super().initialize_options()
        for option in ("install_layout", "prefix_option"):
            if not hasattr(self, option):
                setattr(self, option, None)


setup(
    version=project_version(),
    packages=["legendkit"],
    package_dir={"": "python"},
    package_data={"legendkit": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("legendkit._native", "legendkit_python")],
    cmdclass={"build_ext": CMakeBuild, "install": Install},
    zip_safe=False,
    # setuptools' own work folders stay under build/, out of the source tree.
    options={
        "build": {"build_base": SETUPTOOLS_WORK},
        "egg_info": {"egg_base": SETUPTOOLS_WORK},
    },
)
