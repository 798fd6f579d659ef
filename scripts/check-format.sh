#!/usr/bin/env bash
# Checks every C++ file of the checkout against the project's .clang-format and lists the files
# that differ. Files git tracks, and new ones not yet added (unless ignored), so a change is caught
# before it is committed.
#
#   bash scripts/check-format.sh          exit status 1 when a file differs
#   bash scripts/check-format.sh --fix    formats those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git checkout, so the files to check are unknown" >&2
  exit 1
fi
files=()
while IFS= read -r -d '' file; do
  # A tracked file deleted in the working tree is not there to check.
  [ -f "$file" ] && files+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc')

# Without a file name clang-format would wait for standard input.
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files"
  exit 0
fi
# One run over all files: clang-format reports each differing file as
# "FILE:LINE:COLUMN: error: code should be clang-formatted"; any other failure stops the check.
report=$(clang-format --style=file --dry-run -Werror --ferror-limit=1 "${files[@]}" 2>&1) && status=0 || status=$?
mapfile -t differ < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ "$status" -ne 0 ] && [ ${#differ[@]} -eq 0 ]; then
  echo "check-format: clang-format failed:" >&2
  echo "$report" >&2
  exit 1
fi

if [ ${#differ[@]} -eq 0 ]; then
  echo "check-format: ${#files[@]} files match .clang-format"
  exit 0
fi
if [ "${1:-}" == "--fix" ]; then
  clang-format --style=file -i "${differ[@]}"
  printf 'check-format: formatted %s\n' "${differ[@]}"
  exit 0
fi
echo "check-format: ${#differ[@]} files differ from .clang-format (bash scripts/check-format.sh --fix formats them):" >&2
printf '  %s\n' "${differ[@]}" >&2
exit 1
