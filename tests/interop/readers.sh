#!/usr/bin/env bash
# Saves a workbook through tbhost and opens it in LibreOffice and Gnumeric, converted headless:
# texts, fonts, fills, borders, widths, row height, page set-up, protection and the picture in
# place, each shown as asked or listed as a known limit with its reason.
#   readers.sh BUILD_DIR      (exit 77: skipped)
set -u
build=${1:?usage: readers.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/tbhost" ] || { echo "SKIPPED: no tbhost in $build"; exit 77; }
command -v soffice >/dev/null || { echo "SKIPPED: no soffice (Debian package libreoffice-calc-nogui)"; exit 77; }
command -v ssconvert >/dev/null || { echo "SKIPPED: no ssconvert (Debian package gnumeric)"; exit 77; }
command -v python3 >/dev/null || { echo "SKIPPED: python3 is missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/readers_book.py" script >"$work/book.tbs" || exit 1
"$build/tbhost" --plugin "$build/tbplugindata.so" -D OUT="$work" \
  -D PICTURE="$here/../fixtures/pictures/rgb24.bmp" "$work/book.tbs" ||
  { echo "FAILED: the script that saves the workbook did not run"; exit 1; }
sha=$(sha256sum <"$work/book.xls")

rc=0
# Fresh settings of its own, so that a user's LibreOffice neither disturbs nor is disturbed.
timeout 180 soffice --headless --norestore --nologo "-env:UserInstallation=file://$work/office" \
  --convert-to ods --outdir "$work/lo" "$work/book.xls" >"$work/lo.log" 2>&1 &&
  [ -f "$work/lo/book.ods" ] || { cat "$work/lo.log"; echo "FAILED: LibreOffice made no .ods"; rc=1; }
[ -f "$work/lo/book.ods" ] && { python3 "$here/readers_book.py" check lo "$work/lo/book.ods" || rc=1; }

HOME=$work timeout 60 ssconvert "$work/book.xls" "$work/book.gnumeric" >"$work/gnumeric.log" 2>&1 &&
  [ -f "$work/book.gnumeric" ] || { cat "$work/gnumeric.log"; echo "FAILED: Gnumeric made no .gnumeric"; rc=1; }
[ -f "$work/book.gnumeric" ] && { python3 "$here/readers_book.py" check gnumeric "$work/book.gnumeric" || rc=1; }

[ "$(sha256sum <"$work/book.xls")" = "$sha" ] || { echo "FAILED: a reader changed book.xls"; rc=1; }
[ $rc -eq 0 ] && echo "ok readers: LibreOffice and Gnumeric show the workbook as asked, but for the known limits"
exit $rc
