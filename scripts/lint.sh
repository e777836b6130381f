#!/usr/bin/env bash
# Checks that the product and the process harness are formatted as
# .clang-format says, and runs clang-tidy with the checks of .clang-tidy over
# the product (libqx/, srcs/). Fails on any finding.
#   scripts/lint.sh          check only
#   scripts/lint.sh --fix    reformat the files in place first, then check
set -euo pipefail
export LC_ALL=C   # a stable file order
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: scripts/lint.sh [--fix]" >&2; exit 2 ;;
esac
for tool in clang-format clang-tidy; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh --all)" >&2; exit 1; }
done

# Formatting: the product and the process harness. The tests, the benchmark and
# the fuzz target lay their tables of cases out by hand, which a formatter
# would rewrap.
mapfile -t sources < <(find libqx srcs includes harness -name '*.cpp' -o -name '*.h' | sort)
mapfile -t product < <(find libqx/srcs srcs -name '*.cpp' | sort)

status=0
if ((fix)); then
  clang-format -i --style=file "${sources[@]}"
fi
if ! clang-format --dry-run --Werror --style=file "${sources[@]}"; then
  echo "lint: the files above are not formatted; scripts/lint.sh --fix rewrites them" >&2
  status=1
fi

# clang-tidy reads the flags of each file from the default preset's compile database.
# The library's files are there twice, once with g++'s link-time flags
# (-fno-fat-lto-objects), which clang does not know and would report.
if [[ ! -f build/default/compile_commands.json ]]; then
  cmake --preset default >/dev/null
fi
# --quiet still counts the warnings it suppressed, one line per file; only
# findings are worth showing.
if ! printf '%s\0' "${product[@]}" |
  xargs -0 -n 2 -P "$(nproc)" clang-tidy -p build/default --quiet \
    --extra-arg=-Wno-ignored-optimization-argument 2> >(grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' >&2); then
  echo "lint: clang-tidy findings above (checks in .clang-tidy)" >&2
  status=1
fi

((status == 0)) && echo "lint: format and clang-tidy clean"
exit "$status"
