# Sourced by the shell suites (the desktop smoke, the package suite): numbered checks, a wait
# on the app's trace and the settings of their one brain. The suite sets $log (the app's
# standard output) and $pid.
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

# settings.json for one brain, ~/Brain, under the id $1: onboarding done, the original theme.
write_brain_settings() {
  mkdir -p "$XDG_DATA_HOME/quillery"
  cat >"$XDG_DATA_HOME/quillery/settings.json" <<EOF
{
  "vaults": [{"id": "$1", "name": "Brain", "path": "$HOME/Brain"}],
  "active_vault": "$1",
  "appearance": {"theme": "original"},
  "onboarding_completed": true
}
EOF
}
