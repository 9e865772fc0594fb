#!/usr/bin/env bash
# Runs an example as a Windows user does: unpacks the release archive into a fresh Wine prefix
# and runs the example there with the archive's own tbhost.exe, which loads the DLL beside it.
#   from-release.sh ZIP EXAMPLE OUTDIR
# EXAMPLE is the script's name in the archive's examples folder. OUTDIR receives the files it
# wrote, its .stdout and .stderr, as from run-scenario.sh; the run must succeed and, when
# TB_SCENARIO_REFERENCE is set, agree with that run (TB_SCENARIO_COMPARE --runs).
set -u
zip=$1 example=$2 out=$3
wine_run=$(cd "$(dirname "$0")/../../cmake" && pwd)/wine-run.sh
name=$(basename "$zip" .zip)
fail() { echo "FAIL $name/examples/$example: $*"; exit 1; }
rm -rf "$out" && mkdir -p "$out" || exit 1
export WINEPREFIX=$out/.wineprefix
"$wine_run" --new-prefix >/dev/null || fail "no Wine prefix"
trap '"$wine_run" --stop' EXIT
drive=$WINEPREFIX/drive_c
(cd "$drive" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
[ -f "$drive/$name/tbhost.exe" ] || fail "the archive holds no $name/tbhost.exe"
mkdir -p "$drive/out"
"$wine_run" "C:\\$name\\tbhost.exe" -D 'OUT=C:\out' -D "EXAMPLES=C:\\$name\\examples" \
  "C:\\$name\\examples\\$example" >"$out/.stdout" 2>"$out/.stderr"
rc=$?
sed -i 's/\r$//' "$out/.stdout" "$out/.stderr"
[ $rc -eq 0 ] || fail "exit code $rc: $(head -c 600 "$out/.stderr")"
cp -R "$drive/out/." "$out/" || exit 1
if [ -n "${TB_SCENARIO_REFERENCE:-}" ]; then
  why=$("$TB_SCENARIO_COMPARE" --runs "$TB_SCENARIO_REFERENCE" "$out") || fail "$why"
fi
"$wine_run" --stop
trap - EXIT
rm -rf "$WINEPREFIX"  # some hundred megabytes; kept only when the run failed
echo "ok $name/examples/$example"
