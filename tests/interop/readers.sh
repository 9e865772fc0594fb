#!/usr/bin/env bash
# Saves a workbook through tbhost and opens it in LibreOffice and Gnumeric, converted headless:
# texts, fonts, fills, borders, widths, row height, page set-up, protection and the picture in
# place, each shown as asked or listed as a known limit with its reason; and the texts and numbers of the
# workbook xlrd.sh reads.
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
# Both interop workbooks: this check's own, and the one xlrd.sh reads (its texts and numbers only here).
python3 "$here/readers_book.py" script >"$work/book.tbs" &&
  python3 "$here/xlrd_book.py" script | sed 's#\[OUT\]/book.xls#[OUT]/xlrd.xls#' >"$work/xlrd.tbs" || exit 1
for s in book xlrd; do
  "$build/tbhost" --plugin "$build/tbplugindata.so" -D OUT="$work" \
    -D PICTURE="$here/../fixtures/pictures/rgb24.bmp" "$work/$s.tbs" ||
    { echo "FAILED: the script that saves $s.xls did not run"; exit 1; }
done
sha=$(cat "$work/book.xls" "$work/xlrd.xls" | sha256sum)

rc=0
# One start of LibreOffice for both files, with fresh settings of its own, so that a user's
# LibreOffice neither disturbs nor is disturbed.
timeout 180 soffice --headless --norestore --nologo "-env:UserInstallation=file://$work/office" \
  --convert-to ods --outdir "$work/lo" "$work/book.xls" "$work/xlrd.xls" >"$work/lo.log" 2>&1
for s in book xlrd; do
  HOME=$work timeout 60 ssconvert "$work/$s.xls" "$work/$s.gnumeric" >>"$work/gnumeric.log" 2>&1
done
for f in lo/book.ods lo/xlrd.ods book.gnumeric xlrd.gnumeric; do
  [ -f "$work/$f" ] && continue
  cat "$work/lo.log" "$work/gnumeric.log"; echo "FAILED: no $f"; exit 1
done
python3 "$here/readers_book.py" check lo "$work/lo/book.ods" || rc=1
python3 "$here/readers_book.py" check gnumeric "$work/book.gnumeric" || rc=1
python3 "$here/readers_book.py" texts lo "$work/lo/xlrd.ods" || rc=1
python3 "$here/readers_book.py" texts gnumeric "$work/xlrd.gnumeric" || rc=1

[ "$(cat "$work/book.xls" "$work/xlrd.xls" | sha256sum)" = "$sha" ] ||
  { echo "FAILED: a reader changed a workbook"; rc=1; }
[ $rc -eq 0 ] && echo "ok readers: LibreOffice and Gnumeric show the workbook as asked, but for the known limits"
exit $rc
