#!/usr/bin/env bash
# Runs one scenario script through the stand-in host and checks what it produced.
#   run-scenario.sh TBHOST PLUGIN SCRIPT OUTDIR [HOST_RUNNER...]
# Beside SCRIPT (name.tbs) may stand:
#   name.golden/   files the run must write into OUTDIR, compared byte for byte
#   name.stderr    the run must fail and print exactly these lines on stderr
#   name.stdout    the run's standard output, exactly
#   name.messages  the standard error of a run that succeeds, exactly
# TB_SCENARIO_COMPARE may name a program that compares a golden file with a written one
# (exit 0 when they agree); the default is cmp. TB_SCENARIO_REFERENCE may name the OUTDIR of a
# run of the same script on another system; then `TB_SCENARIO_COMPARE --runs REFERENCE OUTDIR`
# must accept the two runs. The script finds its own folder as EXAMPLES, as the examples do.
# TB_SCENARIO_TWICE=1 runs the script a second time over its own files, which must then come
# out the same, as a user who runs an example again expects.
set -u
tbhost=$1 plugin=$2 script=$3 out=$4
shift 4
runner=("$@")   # e.g. wine, for the Windows build
same() { if [ -n "${TB_SCENARIO_COMPARE:-}" ]; then "$TB_SCENARIO_COMPARE" "$1" "$2"; else cmp -s "$1" "$2"; fi; }
dir=$(cd "$(dirname "$script")" && pwd)
name=$(basename "$script" .tbs)
rm -rf "$out" && mkdir -p "$out"
# Scenarios run side by side; each gets its own temporary folder for its picture files. Not
# under a runner: Wine finds its server through TMPDIR, and has a temporary folder of its own.
if [ ${#runner[@]} -eq 0 ]; then
  mkdir -p "$out/.tmp"
  export TMPDIR="$out/.tmp"
fi

cd "$dir" || exit 1
run() {
  "${runner[@]}" "$tbhost" --plugin "$plugin" -D OUT="$out" -D FIXTURES="$dir/../fixtures" \
    -D EXAMPLES="$dir" "$name.tbs" >"$out/.stdout" 2>"$out/.stderr"
  rc=$?
  # Windows programs end their lines with CR LF.
  sed -i 's/\r$//' "$out/.stdout" "$out/.stderr"
}
run

fail() { echo "FAIL $name: $*"; echo "--- stdout"; cat "$out/.stdout"; echo "--- stderr"; cat "$out/.stderr"; exit 1; }

if [ -f "$name.stderr" ]; then
  [ $rc -ne 0 ] || fail "expected a failure, exit code was 0"
  diff -u "$name.stderr" "$out/.stderr" || fail "stderr differs"
else
  [ $rc -eq 0 ] || fail "exit code $rc"
  if [ -f "$name.messages" ]; then
    diff -u "$name.messages" "$out/.stderr" || fail "stderr differs"
  fi
fi
if [ -f "$name.stdout" ]; then
  diff -u "$name.stdout" "$out/.stdout" || fail "stdout differs"
fi
if [ -d "$name.golden" ]; then
  for golden in "$name.golden"/*; do
    file=$(basename "$golden")
    [ -f "$out/$file" ] || fail "did not write $file"
    if ! same "$golden" "$out/$file"; then
      echo "FAIL $name: $file differs from its golden copy"
      cmp "$golden" "$out/$file" | head -n 1
      echo "--- golden records"; "${runner[@]}" "$tbhost" --dump "$golden" | head -n 40
      echo "--- written records"; "${runner[@]}" "$tbhost" --dump "$out/$file" | head -n 40
      exit 1
    fi
  done
fi
if [ "${TB_SCENARIO_TWICE:-}" = 1 ]; then
  first=$out/.first
  mkdir -p "$first" && find "$out" -maxdepth 1 -type f -exec cp {} "$first/" \; || exit 1
  run
  [ $rc -eq 0 ] || fail "the second run's exit code was $rc"
  for f in "$first"/.stdout "$first"/*; do
    [ -f "$f" ] || continue
    cmp -s "$f" "$out/$(basename "$f")" || fail "a second run over the first one's files changes $(basename "$f")"
  done
fi
if [ -n "${TB_SCENARIO_REFERENCE:-}" ]; then
  why=$("$TB_SCENARIO_COMPARE" --runs "$TB_SCENARIO_REFERENCE" "$out") || fail "$why"
fi
echo "ok $name"
