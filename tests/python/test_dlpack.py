"""DLPack: zero-copy export of an Array, copying import from any producer."""
import ctypes
import gc
import subprocess
import sys

import numpy as np
import pytest

import velmora as vel
from conftest import raises

NUMPY_OF = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64, "bool": np.bool_}


def capsule_name_is(capsule, name):
    is_valid = ctypes.pythonapi.PyCapsule_IsValid
    is_valid.restype = ctypes.c_int
    is_valid.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return bool(is_valid(capsule, name.encode()))


@pytest.mark.parametrize("name", list(NUMPY_OF))
def test_numpy_sees_the_same_memory(name):
    a = vel.array([[1, 0, 1], [0, 1, 1]]).astype(getattr(vel, name))
    n = np.from_dlpack(a)
    assert n.dtype == NUMPY_OF[name] and n.shape == (2, 3) and n.flags.writeable
    assert n.tolist() == a.tolist()
    n[1, 0] = True
    assert a[1, 0] == 1  # a write through the view reaches the array
    assert a.__dlpack_device__() == (1, 0)


def test_export_pins_the_storage():
    a = vel.arange(0.0, 1000.0, 1.0)
    before = sys.getrefcount(a)
    n = np.from_dlpack(a)
    assert sys.getrefcount(a) == before + 1
    del a
    gc.collect()
    assert n[999] == 999.0 and n.sum() == 499500.0
    n[0] = 5.0  # still our memory, still writable


def test_unconsumed_capsules_release_the_array():
    a = vel.ones(3)
    before = sys.getrefcount(a)
    for kwargs in ({}, {"max_version": (1, 0)}, {"max_version": (0, 8)}, {"copy": True}):
        cap = a.__dlpack__(**kwargs)
        del cap
    gc.collect()
    assert sys.getrefcount(a) == before


def test_consumed_exports_release_the_array_once():
    a = vel.ones(3)
    before = sys.getrefcount(a)
    views = [np.from_dlpack(a) for _ in range(3)]
    assert sys.getrefcount(a) == before + 3
    del views
    gc.collect()
    assert sys.getrefcount(a) == before


@pytest.mark.parametrize("keep", [
    "n = numpy.from_dlpack(a)",
    "n = numpy.from_dlpack(a); m = numpy.from_dlpack(vel.ones((2, 2)).astype(vel.i32))",
    "cap = a.__dlpack__()",
    "cap = a.__dlpack__(max_version=(1, 0))",
    "n = numpy.from_dlpack(a); del a",
])
def test_exports_alive_at_exit_are_released_quietly(tmp_path, keep):
    # The consumer frees them while the interpreter shuts down; their Array must
    # go with them (else the whole module is reported leaked).
    program = tmp_path / "keep.py"
    program.write_text(f"import numpy\nimport velmora as vel\na = vel.arange(10.0)\n{keep}\n")
    run = subprocess.run([sys.executable, str(program)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and run.stderr == "", run.stderr


def test_capsule_versions():
    a = vel.ones(2)
    assert capsule_name_is(a.__dlpack__(), "dltensor")
    assert capsule_name_is(a.__dlpack__(max_version=(0, 8)), "dltensor")
    assert capsule_name_is(a.__dlpack__(max_version=(1, 0)), "dltensor_versioned")
    assert capsule_name_is(a.__dlpack__(max_version=(2, 3)), "dltensor_versioned")


def test_copy_true_exports_a_copy():
    a = vel.zeros(3)
    n = np.from_dlpack(a, copy=True)
    n[0] = 7.0
    assert a.tolist() == [0.0, 0.0, 0.0]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"stream": 1}, BufferError, "velmora arrays live in CPU memory: stream must be None"),
    ({"dl_device": (2, 0)}, BufferError, "velmora arrays can only be exported to the CPU"),
    ({"dl_device": (1, 1)}, BufferError, "velmora arrays can only be exported to the CPU"),
    ({"dl_device": "cpu"}, TypeError, "dl_device must be a tuple (device_type, device_id)"),
    ({"copy": 1}, TypeError, "copy must be True, False or None"),
    ({"max_version": 1}, TypeError, "max_version must be a tuple (major, minor)"),
])
def test_export_arguments(kwargs, error, message):
    with raises(error, message):
        vel.ones(2).__dlpack__(**kwargs)


def test_export_arguments_are_keyword_only():
    with pytest.raises(TypeError):
        vel.ones(2).__dlpack__(None)
    assert vel.ones(2).__dlpack__(stream=None, dl_device=(1, 0), copy=False) is not None


def test_unconstructed_array_is_refused():
    blank = vel.Array.__new__(vel.Array)
    with raises(TypeError, "Array instance is not initialized"):
        blank.__dlpack__()
    with raises(TypeError, "Array instance is not initialized"):
        blank.__dlpack_device__()


@pytest.mark.parametrize("source, dtype", [
    (np.arange(6, dtype=np.float32).reshape(2, 3), vel.f32),
    (np.arange(6, dtype=np.float64).reshape(3, 2).T, vel.f64),             # transposed
    (np.arange(24, dtype=np.int64).reshape(2, 3, 4)[:, ::-1, ::2], vel.i64),  # negative and long strides
    (np.asfortranarray(np.arange(6, dtype=np.int32).reshape(2, 3)), vel.i32),
    (np.array([True, False, True]), vel.bool),
    (np.array([-128, 127], dtype=np.int8), vel.i32),
    (np.array([-32768, 32767], dtype=np.int16), vel.i32),
    (np.array([0, 255], dtype=np.uint8), vel.i32),
    (np.array([0, 65535], dtype=np.uint16), vel.i32),
    (np.array([0, 2**32 - 1], dtype=np.uint32), vel.i64),
    (np.broadcast_to(np.array([1.0, 2.0]), (3, 2)), vel.f64),               # zero strides
    (np.arange(10.0)[3:7], vel.f64),                                        # offset into storage
])
def test_from_dlpack_copies_any_layout(source, dtype):
    a = vel.from_dlpack(source)
    assert a.dtype is dtype and a.shape == source.shape and a.strides == vel.zeros(source.shape).strides
    assert a.tolist() == source.tolist()


def test_from_dlpack_makes_an_independent_copy():
    n = np.arange(4.0)
    a = vel.from_dlpack(n)
    n[0] = 9.0
    assert a.tolist() == [0.0, 1.0, 2.0, 3.0]
    b = vel.from_dlpack(a)
    b[0] = 5.0
    assert a[0] == 0.0 and b.dtype is vel.f64


def test_from_dlpack_of_float_specials_is_exact():
    n = np.array([-0.0, np.inf, np.nan], dtype=np.float32)
    n.view(np.uint32)[2] = 0x7FC01234
    a = vel.from_dlpack(n)
    assert memoryview(a).tobytes() == n.tobytes()


class OldProducer:
    """A DLPack producer from before max_version existed."""

    def __init__(self, n):
        self.n = n

    def __dlpack__(self, stream=None):
        return self.n.__dlpack__()

    def __dlpack_device__(self):
        return self.n.__dlpack_device__()


class Producer:
    def __init__(self, result, device=(1, 0)):
        self.result, self.device = result, device

    def __dlpack__(self, **kwargs):
        return self.result

    def __dlpack_device__(self):
        return self.device


def test_from_dlpack_with_an_old_producer():
    assert vel.from_dlpack(OldProducer(np.array([1, 2, 3]))).tolist() == [1, 2, 3]


@pytest.mark.parametrize("source, error, message", [
    ([1, 2], TypeError, "from_dlpack expects an object with a __dlpack__ method"),
    (np.array([1 + 2j]), TypeError, "unsupported DLPack dtype"),
    (np.array([1.0], dtype=np.float16), TypeError, "unsupported DLPack dtype"),
    (Producer("not a capsule"), TypeError, "__dlpack__ did not return a DLPack capsule"),
    (Producer(None, device=(2, 0)), BufferError, "from_dlpack: only CPU tensors can be imported"),
    (Producer(None, device="cpu"), TypeError, "__dlpack_device__ must return a tuple (device_type, device_id)"),
])
def test_from_dlpack_refusals(source, error, message):
    with raises(error, message):
        vel.from_dlpack(source)


def test_refused_import_still_releases_the_producer():
    n = np.array([1 + 2j, 3j])
    before = sys.getrefcount(n)
    with pytest.raises(TypeError):
        vel.from_dlpack(n)
    gc.collect()
    assert sys.getrefcount(n) == before


def test_array_does_not_consult_dlpack():
    """array() converts arrays, buffers and sequences, in that order, and nothing else."""
    with raises(TypeError, "expected a sequence, buffer, or velmora Array"):
        vel.array(Producer(np.ones(2).__dlpack__()))
