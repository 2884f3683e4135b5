#!/usr/bin/env bash
# Runs Vitest with the given arguments and writes "PASSED FAILED SKIPPED" to $KZ_RESULT, the names of failed
# tests (or of files that failed to load) to $KZ_RESULT.failed and those of skipped tests to $KZ_RESULT.skipped.
set -uo pipefail
cd "$(dirname "$0")/.."
report=$(mktemp --suffix=.json)
npx vitest run --reporter=default --reporter=json --outputFile.json="$report" "$@"
rc=$?
if ! node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const path = require("path");
  const brokenFiles = r.testResults.filter((f) => f.status === "failed" && f.assertionResults.length === 0);
  const names = r.testResults.flatMap((f) => {
    const file = path.relative(process.cwd(), f.name);
    if (f.status === "failed" && f.assertionResults.length === 0) return [`${file}: ${f.message || "did not load"}`];
    return f.assertionResults.filter((a) => a.status === "failed").map((a) => `${file} > ${a.fullName}`);
  });
  const skipped = r.testResults.flatMap((f) =>
    f.assertionResults
      .filter((a) => a.status === "skipped" || a.status === "pending" || a.status === "todo")
      .map((a) => `${path.relative(process.cwd(), f.name)} > ${a.fullName}`));
  const lines = (list) => list.map((n) => n.split("\n")[0] + "\n").join("");
  require("fs").writeFileSync(process.argv[2] + ".failed", lines(names));
  require("fs").writeFileSync(process.argv[2] + ".skipped", lines(skipped));
  console.log(`${r.numPassedTests} ${r.numFailedTests + brokenFiles.length} ${skipped.length}`);
' "$report" "$KZ_RESULT" > "$KZ_RESULT"; then
  rm -f "$KZ_RESULT"
fi
rm -f "$report"
exit "$rc"
