import os
import sys
from pathlib import Path

# Tests run against the build tree and the quorix package of this checkout unless both
# are installed (QUORIX_BUILD_DIR unset or empty).
_root = Path(__file__).resolve().parent.parent
_build = os.environ.get("QUORIX_BUILD_DIR")
if _build:
    sys.path.insert(0, str(_root / _build))
    sys.path.insert(1, str(_root))
sys.path.insert(0, str(Path(__file__).resolve().parent))
# examples/models.py builds the tests' model objects.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

# Hypothesis profiles, chosen with HYPOTHESIS_PROFILE: "ci" (the default) is fixed
# and derandomized so that every run tries the same examples; "fuzz" searches long.
from hypothesis import HealthCheck, settings  # noqa: E402

_quiet = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much]
settings.register_profile(
    "ci", max_examples=300, derandomize=True, deadline=None, database=None, print_blob=True,
    suppress_health_check=_quiet,
)
settings.register_profile(
    "fuzz", max_examples=5_000, deadline=None, database=None, print_blob=True, suppress_health_check=_quiet,
)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE") or "ci")
