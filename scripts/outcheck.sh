# Sourced by the process-level checks after their run: `check TEXT WHAT` looks for TEXT in $out
# and prints ok or FAIL for WHAT; `finish` shows the whole output after a failure and exits.
fail=0
check() {
  if grep -qF -- "$1" <<<"$out"; then echo "  ok   $2"; else echo "  FAIL $2"; fail=1; fi
}
finish() {
  [ "$fail" = 0 ] || echo "$out"
  exit $fail
}
