#!/usr/bin/env bash
# Fails on a C++ file of the tree that differs from what clang-format makes of
# it with the committed .clang-format, and names each such file.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
bad=0
while IFS= read -r -d '' file; do
  if ! "$format" --style=file "$file" | cmp -s - "$file"; then
    echo "not formatted: $file (run: $format -i --style=file $file)"
    bad=$((bad + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ "$bad" -gt 0 ]; then
  echo "$bad file(s) differ from .clang-format"
  exit 1
fi
echo "every C++ file keeps .clang-format ($("$format" --version | head -n 1))"
