#!/usr/bin/env bash
# Runs Vitest with the given arguments and writes "PASSED FAILED" to $KZ_RESULT (skipped tests count in neither).
set -uo pipefail
cd "$(dirname "$0")/.."
report=$(mktemp --suffix=.json)
npx vitest run --reporter=default --reporter=json --outputFile.json="$report" "$@"
rc=$?
if ! node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const brokenFiles = r.testResults.filter((f) => f.status === "failed" && f.assertionResults.length === 0).length;
  console.log(`${r.numPassedTests} ${r.numFailedTests + brokenFiles}`);
' "$report" > "$KZ_RESULT"; then
  rm -f "$KZ_RESULT"
fi
rm -f "$report"
exit "$rc"
