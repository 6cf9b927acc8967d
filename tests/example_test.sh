#!/usr/bin/env bash
# The example program as a user runs it: the peaks it reports for the
# built-in signal and for a fixture file, from a file, a pipe or a redirect,
# its CSV and SVG output, inputs that once made it hang, overflow or write
# without bound, and its one-line errors with their exit status. Every run is
# bounded in time.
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
# Runs the program with a deadline; a hang shows as status 124.
prog() { timeout 120 "$exe" "$@"; }
rows() { grep -cE '^ +[-0-9.e+]+ +[-0-9.e+]+( +[-0-9.e+]+)?$' <<<"$1"; }

out=$(prog </dev/null) || fail "built-in signal: exit status $?"
expect_line "$out" '^2000 samples at 1000 Hz: 1001 bins, 0.5 Hz apart$' "built-in header"
expect_line "$out" '^ +50 +3 +0$' "built-in 50 Hz cosine"
expect_line "$out" '^ +120 +1 +-90$' "built-in 120 Hz sine"
expect_line "$out" '^ +0 +1 +0$' "built-in DC shows twice the mean"
expect_line "$out" '^\(2 more not listed: weaker than 1e-09 of the strongest, rounding noise\)$' \
  "--top 5 says why it shows 3 rows"
expect_line "$out" '^worst round-trip error: [0-9.]+e-1[0-9]$' "round trip"
[ "$(rows "$out")" = 3 ] || fail "built-in: want 3 rows"

out=$(prog --rate 64 --top 2 "$data") || fail "fixture: exit status $?"
expect_line "$out" '^64 samples at 64 Hz: 33 bins, 1 Hz apart$' "fixture header"
expect_line "$out" '^ +4 +2 +0$' "fixture 4 Hz cosine"
expect_line "$out" '^ +10 +0\.5 +-90$' "fixture 10 Hz sine"
[ "$(rows "$out")" = 2 ] || fail "--top 2 printed other than 2 bins"

# Standard input is read when it is a pipe or a file and no FILE is given.
for how in redirect pipe; do
  if [ $how = redirect ]; then
    out=$(prog --rate 64 <"$data")
  else
    out=$(cat "$data" | prog --rate 64)
  fi
  expect_line "$out" '^64 samples at 64 Hz' "samples from a $how"
done

out=$(prog --rate 64 --csv - <"$data") || fail "csv: exit status $?"
[ "$(wc -l <<<"$out")" = 34 ] || fail "csv: want a header and 33 rows"
expect_line "$out" '^bin,frequency_hz,real,imag,amplitude,phase_deg$' "csv header"
expect_line "$out" '^4,4,2,[-0-9.e]+,2,0$' "csv 4 Hz row"
expect_line "$out" '^0,0,0\.5,0,0\.5,0$' "csv DC row"

out=$(prog --rate 64 --db --top 2 "$data") || fail "--db: exit status $?"
expect_line "$out" 'level \(dB\)' "--db header"
expect_line "$out" '^ +4 +0 +0$' "--db: the strongest bin is 0 dB"
expect_line "$out" '^ +10 +-12\.0412 +-90$' "--db: 0.5 against 2 is -12 dB"

# Many blocks of one size through one forward plan.
out=$(prog --rate 64 --segment 16 "$data") || fail "--segment: exit status $?"
expect_line "$out" '^4 segments of 16 samples at 64 Hz, amplitudes averaged: 9 bins, 4 Hz apart$' \
  "--segment header"
expect_line "$out" '^ +4 +2$' "--segment: the 4 Hz cosine"

svg=$scratch/plot.svg
prog --rate 64 --top 2 --svg "$svg" "$data" >/dev/null || fail "svg: exit status $?"
for want in '<svg' 'Frequency \(Hz\)' '>Amplitude<' "spectrum of $data<" 'N = 64 samples at 64 Hz' \
    '<path [^>]*d="M[0-9.]+ [0-9.]+V' '>4 Hz<' '>10 Hz<'; do
  grep -Eq -- "$want" "$svg" || fail "svg: no '$want'"
done
[ "$(grep -c '<circle' "$svg")" = 2 ] || fail "svg: want the 2 listed peaks marked"
prog --db --svg "$svg" </dev/null >/dev/null && grep -q 'Level (dB re strongest bin)' "$svg" ||
  fail "svg --db: no dB axis"
prog --svg "$svg" - <"$data" >/dev/null && grep -q 'spectrum of &lt;stdin&gt;<' "$svg" ||
  fail "svg: the input's name not in the title, or not escaped"

# Amplitudes and rates at the ends of double precision: each finishes at
# once with a small plot, or fails in one line.
printf '%s\n' 1e-17 -2e-17 1e-17 3e-17 >"$scratch/e-17"
printf '%s\n' 1e-19 2e-19 -1e-19 >"$scratch/e-19"
printf '%s\n' 4e-320 1e-321 0 5e-324 -3e-322 >"$scratch/subnormal"
printf '%s\n' 1e300 -1e300 2e300 >"$scratch/e300"
for input in e-17 e-19 subnormal e300; do
  for args in "" "--db" "--rate 1e-6" "--rate 1e12 --db"; do
    # shellcheck disable=SC2086
    timeout 20 "$exe" $args --svg "$svg" "$scratch/$input" >"$scratch/out" ||
      fail "$input $args: exit status $?"
    [ "$(wc -c <"$svg")" -lt 100000 ] || fail "$input $args: a plot of $(wc -c <"$svg") bytes"
    grep -qwi 'nan\|inf' "$svg" "$scratch/out" && fail "$input $args: a non-finite number in the output"
  done
done
expect_line "$(prog "$scratch/e300")" '^ +[0-9.]+ +[0-9.]+e\+300 ' "amplitudes of 1e300 printed in %g style"

expect_error() {  # status, stdin file, regex, args...
  local want=$1 input=$2 regex=$3
  shift 3
  local err status
  err=$(prog "$@" <"$input" 2>&1 >"$scratch/stdout")
  status=$?
  [ "$status" = "$want" ] || fail "'$*': exit status $status, want $want"
  [ "$(wc -l <<<"$err")" = 1 ] && [ ${#err} -lt 200 ] || fail "'$*': error is not one short line: $err"
  [ -s "$scratch/stdout" ] && fail "'$*': printed a result as well: $(head -c 200 "$scratch/stdout")"
  grep -Eq -- "$regex" <<<"$err" || fail "'$*': error '$err' does not match '$regex'"
}
printf '1 2 3\n4 five 6\n' >"$scratch/five"
: >"$scratch/empty"
printf '%s\n' 1e308 1e308 >"$scratch/huge"
head -c 65536 /dev/urandom >"$scratch/binary"
printf '1 2\n' >"$scratch/two"
expect_error 1 "$scratch/huge" '^ondrel_spectrum: the spectrum is not finite' -
expect_error 1 "$scratch/huge" 'not finite' --svg "$svg" -
expect_error 2 "$scratch/five" '<stdin>:2: not a finite number: .five.' -
expect_error 2 "$scratch/empty" '<stdin>:[0-9]+: no samples' -
expect_error 2 "$scratch/empty" '<stdin>:[0-9]+: no samples'
expect_error 2 "$scratch/binary" 'not a finite number' "$scratch/binary"
printf '\0\0\0\0\n' >"$scratch/nul"
printf '1\0junk 2\n' >"$scratch/nul-inside"
expect_error 2 "$scratch/nul" 'not a finite number' "$scratch/nul"
expect_error 2 "$scratch/nul-inside" 'not a finite number' "$scratch/nul-inside"
expect_error 2 "$scratch/two" "unknown option '--bogus'" --bogus
expect_error 2 "$scratch/two" '--rate wants a number from 1e-06 to 1e\+12' --rate -3 -
# An endless stream with no whitespace fails at once, without reading it all.
status=0
err=$(cat /dev/zero | timeout 20 "$exe" - 2>&1 >/dev/null) || status=$?
[ "$status" = 2 ] && grep -q 'not a finite number' <<<"$err" ||
  fail "an endless run of NUL bytes: exit status $status: $(head -c 200 <<<"$err")"
expect_error 2 /dev/null '--top needs a value' --top
expect_error 2 "$scratch/two" '--svg needs a file name' --svg '' -
for bad in 99999999999999999999 1e30 0 1001 2.5 -1; do
  expect_error 2 /dev/null "--top wants a whole number from 1 to 1000, not '$bad'" --top "$bad"
done
for bad in 1e300 1e30 1e-12 1e-300 nan inf; do
  expect_error 2 "$scratch/two" "--rate wants a number" --rate "$bad" -
done
expect_error 2 /dev/null 'built-in 2 s signal needs a rate from 1 to' --rate 0.2
expect_error 2 /dev/null 'built-in 2 s signal needs a rate from 1 to' --rate 1e9
expect_error 2 /dev/null "--segment wants a whole number from 2 to 65536" --segment 1
expect_error 2 /dev/null "--segment wants a whole number from 2 to 65536" --segment 70000
expect_error 2 "$scratch/two" 'longer than the 2 samples' --segment 4 -

"$exe" --help | grep -q -- '--rate HZ' || fail "--help does not explain --rate"
"$exe" --help | grep -q -- 'rounding noise' || fail "--help does not say which bins are hidden"

# A long signal: the round trip costs no more than the transform.
awk 'BEGIN { for (j = 0; j < 1048576; j++) printf "%.17g\n", sin(j * 0.01) + 0.25 * cos(j * 1.3) }' \
  >"$scratch/long"
start=$(date +%s)
out=$(prog --svg "$svg" "$scratch/long") || fail "2^20 samples: exit status $?"
echo "2^20 samples with a plot: $(($(date +%s) - start)) s"
expect_line "$out" '^1048576 samples at 1000 Hz' "2^20 samples"
[ "$(wc -c <"$svg")" -lt 100000 ] || fail "2^20 samples: a plot of $(wc -c <"$svg") bytes"

if [ "$failures" -ne 0 ]; then
  echo "$failures example checks failed"
  exit 1
fi
echo "example checks passed"
