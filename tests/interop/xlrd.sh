#!/usr/bin/env bash
# Saves a styled workbook through tbhost and reads it with python3-xlrd, a third-party reader:
# texts, numbers, fonts, alignment, background, borders, column widths and default row height.
#   xlrd.sh BUILD_DIR      (exit 77: skipped)
set -u
build=${1:?usage: xlrd.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/tbhost" ] || { echo "SKIPPED: no tbhost in $build"; exit 77; }
# shellcheck source=scripts/deps.sh
. "$here/../../scripts/deps.sh"
python=$(tb_python xlrd) || { echo "SKIPPED: python3-xlrd is missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" "$here/xlrd_book.py" script >"$work/book.tbs" || exit 1
"$build/tbhost" --plugin "$build/tbplugindata.so" -D OUT="$work" "$work/book.tbs" ||
  { echo "FAILED: the script that saves the workbook did not run"; exit 1; }
"$python" "$here/xlrd_book.py" check "$work/book.xls" || exit 1
echo "ok xlrd: texts, numbers, fonts, formats, widths and row height read back"
