"""Build of the tavrix extension from the checkout's own core sources.

The extension compiles the core's ../src/<subsystem>/*.cpp (the subsystems
listed in ../CMakeLists.txt) together with the binding in
python/src/, so the Python package never carries a copy of the core. pip
(23 and later) builds a local directory in place, so the checkout root is the
parent of this file; when a build runs from a copy elsewhere, set
TAVRIX_SOURCE_ROOT to the checkout root.
"""
import os
import re
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def checkout_root():
    given = os.environ.get("TAVRIX_SOURCE_ROOT")
    candidates = [Path(given)] if given else [HERE.parent]
    for root in candidates:
        if (root / "include" / "tavrix.h").is_file() and (root / "CMakeLists.txt").is_file():
            return root.resolve()
    sys.exit("tavrix: the core sources were not found next to python/ (looked in %s); "
             "build from a checkout or set TAVRIX_SOURCE_ROOT to the checkout root"
             % ", ".join(str(c) for c in candidates))


def core_subsystems(root):
    """The folders of src/ that make up libtavrix, read from the CMake build so
    both builds compile the same set (other folders, such as the MPI layer,
    are not part of the core)."""
    found = re.search(r"set\(TAVRIX_SUBSYSTEMS\s+([^)]*)\)", (root / "CMakeLists.txt").read_text())
    if not found:
        sys.exit("tavrix: TAVRIX_SUBSYSTEMS not found in %s/CMakeLists.txt" % root)
    return found.group(1).split()


ROOT = checkout_root()
SUBSYSTEMS = core_subsystems(ROOT)
core_sources = sorted(str(p) for sub in SUBSYSTEMS for p in (ROOT / "src" / sub).glob("*.cpp"))
headers = sorted(str(p) for p in (ROOT / "src").glob("*/*.h")) + [str(ROOT / "include" / "tavrix.h")]
binding_sources = sorted(str(p) for p in (HERE / "src").glob("*.cpp"))


def defines_entry_point(name):
    """True when a core source defines the C entry point (not only the header)."""
    pattern = re.compile(r"TVX_API\s+int32_t\s+" + name + r"\s*\(")
    declared = pattern.search((ROOT / "include" / "tavrix.h").read_text())
    defined = any(pattern.search(Path(s).read_text()) for s in core_sources)
    return bool(declared and defined)


# The library's own choice of inner solver is used once the core has it;
# without it solver="auto" means the spectral default.
macros = [("EIGEN_USE_BLAS", None)]
if defines_entry_point("tvx_auto_solver"):
    macros.append(("TAVRIX_HAVE_AUTO_SOLVER", "1"))

extension = Extension(
    "tavrix._core",
    sources=binding_sources + core_sources,
    depends=headers + sorted(str(p) for p in (HERE / "src").glob("*.h")),
    include_dirs=[str(ROOT / "include"), str(ROOT / "src"), "/usr/include/eigen3",
                  pybind11.get_include()],
    define_macros=macros,
    language="c++",
    # -g0 after the interpreter's own -g: debug info for Eigen triples the build time.
    extra_compile_args=["-std=c++17", "-O2", "-g0", "-fopenmp", "-fvisibility=hidden",
                        "-Wall", "-Wextra"],
    extra_link_args=["-fopenmp"],
    libraries=["openblas"],
)



class build_core_ext(build_ext):
    """Rebuilds everything when the source set changes (another checkout root,
    added or removed files, other entry points): setuptools only compares file
    times, which say nothing about a different tree."""

    def run(self):
        stamp = Path(self.build_temp) / "tavrix-sources.txt"
        current = "\n".join([str(ROOT)] + [repr(m) for m in macros] + extension.sources)
        if not stamp.is_file() or stamp.read_text() != current:
            self.force = True
        super().run()
        stamp.parent.mkdir(parents=True, exist_ok=True)
        stamp.write_text(current)


setup(
    name="tavrix",
    version="1.0.0",
    description="Ridge-penalised GLMs by truncated Newton with a spectral preconditioner "
                "(scikit-learn estimators)",
    packages=["tavrix"],
    ext_modules=[extension],
    cmdclass={"build_ext": build_core_ext},
    python_requires=">=3.9",
    install_requires=["numpy", "scipy", "scikit-learn"],
    zip_safe=False,
)
