#!/usr/bin/env bash
# Formats the C++ sources with the project's clang-format style.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.hpp' '*.h' | xargs -r clang-format -i
