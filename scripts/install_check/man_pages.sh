#!/usr/bin/env bash
# The install check's second job: the installed manual pages. Installs the
# default build into a temporary prefix; lints each page with mandoc and with
# man; renders it with man (groff) and with mandoc and checks the footer and
# every table against the page's own source; checks that libqx(3) holds every
# routine the installed libqx.h declares; runs the examples of the programs'
# pages with the installed programs. Leaves nothing behind.
#   scripts/install_check/man_pages.sh
set -euo pipefail
# shellcheck source=scripts/install_check/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

need mandoc man col dash zcat timeout
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/installed
install_default "$prefix" "$work/install.log"

# source_tables <page.gz>
# The rows of each column list (.Bl -column) of the page's source, as a
# renderer shows them: one line a row, the list's number, a tab, then the
# cells separated by tabs. The escapes the pages use are resolved, the font
# macros dropped, and Ql and Dq quote the rest of their cell (a closing
# punctuation word stays outside): ".It \(oq%#x\(cq Ta Ql 0x0 ," gives
# "1<tab>'%#x'<tab>'0x0',".
source_tables() {
  zcat "$1" | awk '
    function text(cell,    n, word, i, out, quote, quoted, tail) {
      n = split(cell, word, " ")
      out = ""
      for (i = 1; i <= n; i++) {
        if (word[i] ~ /^(Sy|Vt|Em|Cm|Ar|Li|Fa|Ev)$/)
          continue
        if (word[i] == "Ql" || word[i] == "Dq") {
          quote = word[i] == "Ql" ? "\047" : "\""
          quoted = ""
          tail = ""
          for (i++; i <= n; i++) {
            if (word[i] ~ /^[.,;:)\]]$/) tail = tail word[i]
            else if (tail == "") quoted = quoted (quoted == "" ? "" : " ") word[i]
          }
          word[n] = quote quoted quote tail
          i = n
        }
        out = out (out == "" ? "" : " ") word[i]
      }
      gsub(/\001/, " ", out)
      return out
    }
    /^\.Bl -column/ { list++; in_list = 1; next }
    /^\.El/ { in_list = 0; next }
    in_list && /^\.It / {
      row = substr($0, 5)
      gsub(/\\ /, "\001", row)
      gsub(/\\\(oq|\\\(cq/, "\047", row)
      gsub(/\\\(dq/, "\"", row)
      gsub(/\\-/, "-", row)
      n = split(row, cell, / Ta |\t/)
      line = list
      for (i = 1; i <= n; i++)
        line = line "\t" text(cell[i])
      print line
    }'
}

# rendered_table <rendered page> <list number> <cells of the header row, tab-separated>
# The table of a rendering whose first row holds those cells: that row and
# each line after it up to the first blank one, cut into cells at the columns
# where the header's cells begin, printed as source_tables prints a list. A
# line with text left of the first column is printed whole, so it differs.
rendered_table() {
  awk -v list="$2" -v header="$3" '
    BEGIN { n = split(header, want, "\t") }
    !found {
      at = 1
      for (i = 1; i <= n; i++) {
        p = index(substr($0, at), want[i])
        if (p == 0) next
        column[i] = at + p - 1
        at = column[i] + length(want[i])
      }
      if (substr($0, 1, column[1] - 1) !~ /^ *$/) next
      found = 1
    }
    /^ *$/ { exit }
    substr($0, 1, column[1] - 1) !~ /^ *$/ { print list "\t" $0; next }
    {
      line = list
      for (i = 1; i <= n; i++) {
        cell = i < n ? substr($0, column[i], column[i + 1] - column[i]) : substr($0, column[i])
        sub(/ +$/, "", cell)
        line = line "\t" cell
      }
      print line
    }' "$1"
}

# Plain text of a rendering: no overstrikes, no tabs, one kind of quote.
plain() { col -bx | tr '`' "'"; }

# Each page: no linter warning, man renders it without one, and both man
# (groff) and mandoc, at 80 columns, give the footer with sigwire's version
# and each table cell for cell as its source has it (groff renders a quote
# macro before a column's Ta wrongly, which the cells would show).
pages=("$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/man3/*.3.gz)
tables=0
for page in "${pages[@]}"; do
  name=${page##*/}
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || true
  [[ -z $lint ]] || fail "mandoc on $name:"$'\n'"$lint"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $name failed"
  [[ -z $warnings ]] || fail "man -l on $name:"$'\n'"$warnings"
  source_tables "$page" >"$work/source_tables"
  lists=$(cut -f 1 "$work/source_tables" | uniq)
  [[ $name != qx_printf.3.gz || -n $lists ]] || fail "$name has no table of differences"
  for renderer in man mandoc; do
    if [[ $renderer == man ]]; then
      MANWIDTH=80 man -l "$page" | plain >"$work/rendered"
    else
      mandoc -T ascii -O width=80 "$page" | plain >"$work/rendered"
    fi
    footer=$(grep -v '^ *$' "$work/rendered" | tail -n 1)
    [[ $footer == "sigwire $version "* ]] || fail "$renderer: the footer of $name reads '$footer'"
    for list in $lists; do
      header=$(awk -F '\t' -v list="$list" '$1 == list { sub(/^[^\t]*\t/, ""); print; exit }' \
        "$work/source_tables")
      diff <(awk -F '\t' -v list="$list" '$1 == list' "$work/source_tables") \
        <(rendered_table "$work/rendered" "$list" "$header") >"$work/table_diff" ||
        fail "$renderer renders table $list of $name otherwise than its source says" \
          "(< source, > rendered):"$'\n'"$(cat "$work/table_diff")"
      tables=$((tables + 1))
    done
  done
done

# declared_routines <header>
# The routines a header declares, one a line, sorted, those of a namespace
# with its name in front (qx::is_base_valid): every declaration outside
# comments, preprocessor lines and static_asserts, named by the first word
# before a parenthesis.
declared_routines() {
  awk '
    /^namespace [a-z_:]+ \{/ { ns = $2 "::"; next }
    /^\}  \/\/ namespace/ { ns = ""; next }
    /^ *(\/\/|#)/ || /^static_assert/ { next }
    match($0, /[A-Za-z_][A-Za-z_0-9:]*\(/) { print ns substr($0, RSTART, RLENGTH - 1) }
  ' "$1" | sort -u
}

# libqx(3) holds every routine that the installed libqx.h declares: each has
# a .Fn line in its SYNOPSIS and an item of its own (.It Fn) under DESCRIPTION.
mapfile -t routines < <(declared_routines "$prefix/include/libqx/libqx.h")
((${#routines[@]} > 0)) || fail "no routine read from libqx.h"
missing=$(zcat "$prefix/share/man/man3/libqx.3.gz" | awk -v list="${routines[*]}" '
  BEGIN { n = split(list, routine, " ") }
  /^\.Sh / { section = $2; next }
  section == "SYNOPSIS" && $1 == ".Fn" { synopsis[$2] = 1 }
  section == "DESCRIPTION" && $1 == ".It" && $2 == "Fn" { item[$3] = 1 }
  END {
    for (k = 1; k <= n; k++) {
      if (!(routine[k] in synopsis)) print routine[k] " (SYNOPSIS)"
      if (!(routine[k] in item)) print routine[k] " (DESCRIPTION)"
    }
  }')
[[ -z $missing ]] || fail "libqx.3 lacks routines that libqx.h declares:"$'\n'"$missing"

# The pages' examples: each literal block under EXAMPLES, its commands behind
# "$ ", run by dash with the installed programs first on PATH, three times in a
# row; each run must write what the page shows after the commands.
for page in "$prefix"/share/man/man1/*.1.gz; do
  name=${page##*/}
  examples="$work/examples/$name"
  mkdir -p "$examples"
  mandoc -T ascii -O width=200 "$page" | col -bx | awk -v dir="$examples" '
    /^[A-Z]/ { in_examples = ($0 == "EXAMPLES"); next }
    !in_examples { next }
    /^           / {
      line = substr($0, 12)
      if (!in_block) { n++; in_block = 1; printf "" > (dir "/" n ".out") }
      if (substr(line, 1, 2) == "$ ") print substr(line, 3) > (dir "/" n ".sh")
      else print line > (dir "/" n ".out")
      next
    }
    { in_block = 0 }'
  [[ -f $examples/1.sh ]] || fail "$name shows no example"
  for script in "$examples"/*.sh; do
    for run in 1 2 3; do
      status=0
      (cd "$examples" && PATH="$prefix/bin:$PATH" timeout 30 dash "$script") >"$examples/got" 2>&1 ||
        status=$?
      cmp -s "${script%.sh}.out" "$examples/got" || fail "run $run of the example of $name" \
        "(status $status):"$'\n'"$(diff "${script%.sh}.out" "$examples/got")"
    done
  done
done

echo "install check, man_pages: ${#pages[@]} pages lint clean; their footers and $tables" \
  "renderings of tables as their sources say, with man and mandoc; libqx(3) holds the" \
  "${#routines[@]} routines of libqx.h; the examples, three runs each"
