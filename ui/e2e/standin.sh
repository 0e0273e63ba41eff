# Sourced by the setup scripts (which set $dir and $root): `standin_origin NAME [OPTION…]`
# starts a stand-in in the background that ends by itself a minute after its last request,
# its output in $dir/NAME.out, and prints its origin once it is listening.
standin_origin() {
  local out=$dir/$1.out
  shift
  setsid "$root/node_modules/.bin/tsx" "$root/tools/standin/main.ts" --exit-after-idle 60 "$@" \
    >"$out" 2>&1 </dev/null &
  for _ in $(seq 1 100); do [ -s "$out" ] && break; sleep 0.1; done
  node -e 'console.log(JSON.parse(process.argv[1]).origin)' "$(head -n1 "$out")"
}
