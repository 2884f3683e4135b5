#!/usr/bin/env bash
# Browser end-to-end tests: Debian's Chromium against a real relay server serving build/web.
exec bash "$(dirname "$0")/../vitest-suite.sh" --config vitest.e2e.config.ts
