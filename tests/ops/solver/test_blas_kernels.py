"""The direct solvers' BLAS runs the processor's vector kernels: on a
processor with AVX2 or AVX-512, the OpenBLAS the module loaded must not be
left on its generic (SSE-only) kernels, even where it chose them itself
when it loaded (a processor model newer than the library)."""
import ctypes
import os
import subprocess
import sys
import textwrap

import pytest

AVX512 = {"SkylakeX", "Cooperlake", "SapphireRapids"}
AVX2 = {"Haswell", "Zen", "Excavator"}


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def expected_kernels():
    """The kernel names acceptable on this processor, from the flags the
    kernel reports (None when it has no AVX2)."""
    flags = cpu_flags()
    if {"avx512f", "avx512cd", "avx512bw", "avx512dq", "avx512vl"} <= flags:
        return AVX512
    if {"avx2", "fma"} <= flags:
        return AVX2 | AVX512
    return None


# Prints the kernels of the OpenBLAS the module loaded, "" when the BLAS
# is not OpenBLAS.
PROBE = textwrap.dedent("""
    import ctypes, os
    {before}
    import _rororide
    try:
        blas = ctypes.CDLL("libblas.so.3", mode=os.RTLD_NOLOAD)
        name = blas.openblas_get_corename
    except (OSError, AttributeError):
        print("")
    else:
        name.restype = ctypes.c_char_p
        print(name().decode())
""")

# The library loaded first with its generic kernels (as OpenBLAS 0.3.21
# does on a processor model it does not know), then the setting removed,
# so that the module finds the generic kernels chosen without the user
# asking for them.
LOADED_GENERIC = textwrap.dedent("""
    os.environ["OPENBLAS_CORETYPE"] = "Prescott"
    first = ctypes.CDLL("libopenblas.so.0")
    first.openblas_get_corename.restype = ctypes.c_char_p
    assert first.openblas_get_corename() == b"Prescott", first.openblas_get_corename()
    del os.environ["OPENBLAS_CORETYPE"]
""")


def kernels(before="", **env):
    environ = {k: v for k, v in os.environ.items() if k != "OPENBLAS_CORETYPE"}
    environ.update(env)
    out = subprocess.run([sys.executable, "-c", PROBE.format(before=before)], env=environ, check=True,
                         capture_output=True, text=True).stdout
    return out.strip()


def openblas_loaded():
    try:
        ctypes.CDLL("libopenblas.so.0", mode=os.RTLD_NOLOAD)
    except OSError:
        return False
    return True


needs_vector_kernels = pytest.mark.skipif(expected_kernels() is None, reason="the processor has no AVX2")


@needs_vector_kernels
@pytest.mark.parametrize("before", ["", LOADED_GENERIC], ids=["as-loaded", "loaded-generic"])
def test_the_blas_runs_the_processors_vector_kernels(before):
    import _rororide  # noqa: F401  (loads the solver libraries)
    if not openblas_loaded():
        pytest.skip("the BLAS is not OpenBLAS")
    assert kernels(before) in expected_kernels()


def test_the_users_kernel_choice_stands():
    import _rororide  # noqa: F401
    if not openblas_loaded():
        pytest.skip("the BLAS is not OpenBLAS")
    assert kernels(OPENBLAS_CORETYPE="Prescott") == "Prescott"
