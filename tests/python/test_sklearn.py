"""scikit-learn's estimators on velmora arrays through the array API standard.

With array API dispatch on, scikit-learn runs an estimator's algorithm on the
namespace of its input, so velmora arrays stay on velmora's kernels end to end.
The results must be velmora arrays that agree with the same estimator on NumPy
arrays.
"""
import numpy as np
import pytest

# SCIPY_ARRAY_API=1 is set by conftest.py, before anything imports SciPy.
sklearn = pytest.importorskip("sklearn")
pytest.importorskip("array_api_compat")

import velmora as vel  # noqa: E402
import velmora.array_api as xp  # noqa: E402
from sklearn import config_context  # noqa: E402
from sklearn.decomposition import PCA  # noqa: E402
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis  # noqa: E402
from sklearn.linear_model import Ridge  # noqa: E402
from sklearn.preprocessing import MinMaxScaler, StandardScaler  # noqa: E402


def data():
    r = np.random.default_rng(11)
    x = r.standard_normal((300, 7)) * r.uniform(0.5, 20, 7) + r.uniform(-5, 5, 7)
    labels = (x[:, 0] + x[:, 1] > x[:, 0].mean() + x[:, 1].mean()).astype(np.int64) + (x[:, 2] > 0)
    target = x @ r.standard_normal(7) + 0.1 * r.standard_normal(300)
    return x, labels, target


def transform(est, x, labels, target):
    return est.fit(x).transform(x)


def supervised_transform(est, x, labels, target):
    return est.fit(x, labels).transform(x)


def predict(est, x, labels, target):
    return est.fit(x, target).predict(x)


ESTIMATORS = [
    (StandardScaler, {}, transform),
    (MinMaxScaler, {}, transform),
    (PCA, {"n_components": 4, "svd_solver": "full"}, transform),
    (PCA, {"n_components": 4, "svd_solver": "covariance_eigh"}, transform),
    (LinearDiscriminantAnalysis, {}, supervised_transform),
    (Ridge, {"solver": "svd", "alpha": 0.5}, predict),
]


@pytest.mark.parametrize("cls, params, run", ESTIMATORS,
                         ids=[f"{c.__name__}{p.get('svd_solver', '')}" for c, p, _ in ESTIMATORS])
def test_estimator_on_velmora_arrays(cls, params, run):
    x, labels, target = data()
    expected = run(cls(**params), x, labels, target)
    with config_context(array_api_dispatch=True):
        got = run(cls(**params), xp.asarray(x), xp.asarray(labels), xp.asarray(target))
    assert isinstance(got, vel.Array)
    got = np.asarray(got)
    assert got.shape == expected.shape
    if cls is LinearDiscriminantAnalysis:
        # Its directions come from an SVD without a sign convention (PCA's svd_flip
        # has one): each column agrees up to its sign.
        got = got * np.sign(np.sum(got * expected, axis=0))
    assert np.allclose(got, expected, rtol=1e-9, atol=1e-9 * np.abs(expected).max())
