#!/usr/bin/env bash
# The example program as a user runs it: the peaks it reports for the
# built-in signal and for a fixture file, its CSV and SVG output, and its
# one-line errors with exit status 2.
set -u
exe=$1
data=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_line() {  # output, regex, what
  grep -Eq -- "$2" <<<"$1" || fail "$3: no line matching '$2' in:"$'\n'"$1"
}

out=$("$exe") || fail "built-in signal: exit status $?"
expect_line "$out" '^ +50\.0000 +3\.000000 +0\.00$' "built-in 50 Hz cosine"
expect_line "$out" '^ +120\.0000 +1\.000000 +-90\.00$' "built-in 120 Hz sine"
expect_line "$out" '^ +0\.0000 +1\.000000 +0\.00$' "built-in DC shows twice the mean"
expect_line "$out" 'worst round-trip error through a reusable plan: [0-9.]+e-1[0-9]$' "round trip"

out=$("$exe" --rate 64 --top 2 "$data") || fail "fixture: exit status $?"
expect_line "$out" '^64 samples at 64 Hz: 33 bins, 1 Hz apart$' "fixture header"
expect_line "$out" '^ +4\.0000 +2\.000000 +0\.00$' "fixture 4 Hz cosine"
expect_line "$out" '^ +10\.0000 +0\.500000 +-90\.00$' "fixture 10 Hz sine"
[ "$(grep -c '^ *[0-9.]\+ \+[0-9.]\+ \+-\?[0-9.]\+$' <<<"$out")" = 2 ] || fail "--top 2 printed other than 2 bins"

out=$("$exe" --rate 64 --csv - <"$data") || fail "csv: exit status $?"
[ "$(wc -l <<<"$out")" = 34 ] || fail "csv: want a header and 33 rows"
expect_line "$out" '^bin,frequency_hz,real,imag,amplitude,phase_deg$' "csv header"
expect_line "$out" '^4,4,2,[-0-9.e]+,2,' "csv 4 Hz row"
expect_line "$out" '^0,0,0\.5,0,0\.5,0$' "csv DC row"

"$exe" --svg "$scratch/plot.svg" >/dev/null || fail "svg: exit status $?"
grep -q '<svg' "$scratch/plot.svg" && grep -q 'Frequency (Hz)' "$scratch/plot.svg" &&
  grep -q 'Amplitude' "$scratch/plot.svg" && grep -q '<polyline' "$scratch/plot.svg" ||
  fail "svg: no plot with labelled axes"

"$exe" --help | grep -q -- '--rate HZ' || fail "--help does not explain --rate"

expect_error() {  # stdin, regex, args...
  local input=$1 regex=$2
  shift 2
  local err status
  err=$("$exe" "$@" <<<"$input" 2>&1 >/dev/null)
  status=$?
  [ "$status" = 2 ] || fail "'$*': exit status $status, want 2"
  [ "$(wc -l <<<"$err")" = 1 ] || fail "'$*': error is not one line: $err"
  grep -Eq -- "$regex" <<<"$err" || fail "'$*': error '$err' does not match '$regex'"
}
expect_error $'1 2 3\n4 five 6' '<stdin>:2: not a finite number: .five.' -
expect_error '' '<stdin>:[0-9]+: no samples' -
expect_error '1 2' "unknown option '--bogus'" --bogus
expect_error '1 2' '--rate wants a positive number' --rate -3 -
expect_error '1 2' '--top needs a value' --top

if [ "$failures" -ne 0 ]; then
  echo "$failures example checks failed"
  exit 1
fi
echo "example checks passed"
