# Sourced by the shell suites (the desktop smoke, the package suite): numbered checks and a
# wait on the app's trace. The suite sets $log (the app's standard output) and $pid.
passed=0
failed=0
check() { # name, then a command that succeeds when the check holds
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   - $name"
  else
    failed=$((failed + 1))
    echo "FAIL - $name"
  fi
}

# Waits up to $2 seconds (default 60) for a fixed text in $log; gives up early once the app
# has ended without writing it.
wait_for() {
  local text=$1 limit=${2:-60} i
  for ((i = 0; i < limit * 10; i++)); do
    grep -qF -- "$text" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { grep -qF -- "$text" "$log" 2>/dev/null; return; }
    sleep 0.1
  done
  return 1
}
