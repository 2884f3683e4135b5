#!/usr/bin/env bash
# Formats the sources in the project's own styles: C++ with .clang-format, TypeScript and JavaScript with
# Prettier (.prettierrc.json).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.hpp' '*.h' | xargs -r clang-format -i
git ls-files '*.ts' '*.tsx' '*.mjs' '*.js' | xargs -r npx prettier --log-level warn --write
