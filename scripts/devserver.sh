# Sourced by the process-level checks: starts the Vite dev server on a free port (in $port) and
# stops it when the script exits. Vite is started directly, so stopping it leaves no server behind.
port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
node node_modules/vite/bin/vite.js --port "$port" --strictPort >/dev/null 2>&1 &
vite=$!
trap 'kill $vite 2>/dev/null' EXIT
for _ in $(seq 1 100); do curl -s -o /dev/null "http://localhost:$port/" && break; sleep 0.2; done
