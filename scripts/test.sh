#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: host (GoogleTest via CTest), page
# (Vitest), end-to-end (the real program under Xvfb), and the program's own self-test suites in
# the release build. Ends with one closing line.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
scripts/build.sh --dev || exit 1

failed_parts=()
echo "== host tests"
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) || failed_parts+=(host)
echo "== page tests"
npx vitest run || failed_parts+=(page)
echo "== end-to-end"
scripts/e2e.sh || failed_parts+=(e2e)
echo "== self-test"
scripts/selftest.sh || failed_parts+=(selftest)

if [ ${#failed_parts[@]} -gt 0 ]; then
  echo "failed: ${failed_parts[*]}"
  exit 1
fi
echo "all test suites passed"
