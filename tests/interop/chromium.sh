#!/usr/bin/env bash
# Exports a page through tbhost and loads it in headless Chromium: every cell's text, markup
# characters included, must reach the page as text, and the font names as FACE values.
#   chromium.sh BUILD_DIR      (exit 77: skipped)
set -u
build=${1:?usage: chromium.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "SKIPPED: chromium is not on PATH (Debian package chromium)"; exit 77; }
command -v python3 >/dev/null || { echo "SKIPPED: python3 is missing"; exit 77; }
[ -x "$build/tbhost" ] || { echo "SKIPPED: no tbhost in $build"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/chromium_page.py" script >"$work/page.tbs" || exit 1
"$build/tbhost" --plugin "$build/tbplugindata.so" -D OUT="$work" "$work/page.tbs" ||
  { echo "FAILED: the export script did not run"; exit 1; }

flags=(--headless --disable-gpu --dump-dom --disable-background-networking
       --disable-component-update --disable-sync --no-first-run --user-data-dir="$work/profile")
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
timeout 120 "$browser" "${flags[@]}" "file://$work/page.html" >"$work/dom.html" 2>"$work/chromium.log" ||
  { echo "FAILED: chromium did not load the page"; tail -n 20 "$work/chromium.log"; exit 1; }
python3 "$here/chromium_page.py" check "$work/dom.html" || exit 1
echo "ok chromium: every cell's text reached the page as text"
