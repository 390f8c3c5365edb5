"""pytest plugin for the conformance run: Hypothesis draws the same examples but
does not shrink a failing one. Which tests pass and fail is unchanged; a run
with failures takes a minute or two instead of hours of shrinking."""
import pytest
from hypothesis import Phase, settings


@pytest.hookimpl(trylast=True)
def pytest_configure(config):
    settings.register_profile("no-shrink", parent=settings.get_profile("array-api-tests"),
                              phases=[Phase.explicit, Phase.reuse, Phase.generate])
    settings.load_profile("no-shrink")
