#!/usr/bin/env bash
# Builds the archive's pages as scripts/release does and loads each in headless Chromium: each
# must render with its bar of pages and its contents, every link inside must resolve (the
# builder checks), no Linux-only passage may reach the Windows user's pages, and the colour
# table says what the code writes and the spreadsheet programs show.
#   pages.sh BUILD_DIR      (exit 77: skipped; BUILD_DIR is not used)
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "SKIPPED: chromium is not on PATH (Debian package chromium)"; exit 77; }
# shellcheck source=scripts/deps.sh
. "$root/scripts/deps.sh"
python=$(tb_python markdown) || { echo "SKIPPED: python3-markdown is missing"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$root" && "$python" scripts/md2html.py --windows "$work/pages" @docs/archive-pages.txt) ||
  { echo "FAILED: the pages did not build, or a link does not resolve"; exit 1; }

rc=0
"$python" "$(dirname "$0")/colour_table.py" "$root" || rc=1
leaks=$(grep -rl -E --include='*.html' --include='*.txt' \
  '/tmp|tbplugindata\.so|ulimit|TABULON_DPI|TMPDIR|linux -->' "$work/pages")
[ -z "$leaks" ] || { echo "FAILED: Linux passages in the Windows pages: $leaks"; rc=1; }
flags=(--headless --disable-gpu --dump-dom --disable-background-networking
       --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/profile")
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
for page in $(cd "$work/pages" && find . -name '*.html' | sort); do
  timeout 60 "$browser" "${flags[@]}" "file://$work/pages/$page" >"$work/dom" 2>/dev/null ||
    { echo "FAILED: chromium did not load $page"; rc=1; continue; }
  for part in '<nav class="pages">' '<nav class="contents">' '<h1' 'rel="stylesheet"'; do
    grep -q "$part" "$work/dom" || { echo "FAILED: $page rendered without $part"; rc=1; }
  done
done
[ $rc -eq 0 ] && echo "ok pages: every page of the archive renders, with contents and links that resolve"
exit $rc
