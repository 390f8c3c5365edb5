import pytest

import velmora as vel
from velmora import _velmora_nb as ext


def test_module_identity():
    assert ext.__version__ == "0.2.0" == vel.__version__
    assert ext.__doc__ == ("Velmora - a scientific computing runtime with a zero-NumPy Python API "
                           "(interoperates via the PEP 3118 buffer protocol).")
    assert [getattr(ext, n).name for n in ("f32", "f64", "i32", "i64", "bool")] == ["f32", "f64", "i32", "i64", "bool"]
    assert not hasattr(ext, "bool_")
    assert vel.bool_ is vel.bool is ext.bool


@pytest.mark.parametrize("cls", [ext.Array, ext.DType])
def test_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        cls()


def test_dtype_class():
    assert vel.f32 == vel.f32 and not (vel.f32 == vel.f64) and vel.f32 != vel.f64
    assert (vel.f32 == "f32") is False and (vel.f32 == None) is False and vel.f32 != None  # noqa: E711
    assert {vel.f32: 1}[vel.f32] == 1
    assert [hash(d) for d in (vel.i32, vel.i64, vel.f32, vel.f64, vel.bool)] == [3, 4, 16, 17, 28]
    assert repr(vel.i64) == "dtype('i64')" and repr(vel.bool) == "dtype('bool')"
