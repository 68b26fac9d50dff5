import os
import sys
from pathlib import Path

# Tests run against the build tree unless the module is installed
# (QUORIX_BUILD_DIR unset or empty).
_build = os.environ.get("QUORIX_BUILD_DIR")
if _build:
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / _build))
sys.path.insert(0, str(Path(__file__).resolve().parent))
