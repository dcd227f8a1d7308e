# Sourced by check-package.sh and check-debian.sh: the state that
# ferrow-monitor@.service leaves behind, made here as systemd makes it for
# a DynamicUser= service with StateDirectory=: the files in
# /var/lib/private/ferrow-monitor, reached by the link /var/lib/ferrow-monitor.
# Each function that checks sets state_error when it fails.
state_link=/var/lib/ferrow-monitor
state_dir=/var/lib/private/ferrow-monitor
state_file=$state_dir/example.org:443.prom
state_made_private=0

# Fails when there is state already: it would be a real service's.
state_refuse_existing() {
  if [[ -e $state_link || -L $state_link || -e $state_dir ]]; then
    state_error="$state_link or $state_dir exists already; not touching it"
    return 1
  fi
}

state_make() {
  if [[ ! -d /var/lib/private ]]; then
    mkdir -m 0700 /var/lib/private
    state_made_private=1
  fi
  mkdir -m 0755 "$state_dir"
  echo 'ferrow_probes_total{target="example.org:443"} 1' >"$state_file"
  ln -s private/ferrow-monitor "$state_link"
}

state_present() {
  [[ -L $state_link && -f $state_file ]] && return 0
  state_error="$state_link or $state_file is missing"
  return 1
}

state_gone() {
  local path
  for path in "$state_link" "$state_dir"; do
    if [[ -e $path || -L $path ]]; then
      state_error="$path is left"
      return 1
    fi
  done
}

# Removes what state_make made, whatever happened in between.
state_clean() {
  rm -rf -- "$state_link" "$state_dir"
  if [[ $state_made_private == 1 ]]; then
    rmdir /var/lib/private 2>/dev/null || true
  fi
}

# With the package installed: makes the state, removes the package (each
# path given must be gone, the state must stay), then purges it (the state
# must go). Cleans the state up either way it ends.
state_remove_then_purge() {
  state_make
  dpkg -r ferrow >/dev/null
  local path
  for path in "$@"; do
    if [[ -e $path ]]; then
      state_error="$path was left behind by dpkg -r"
      state_clean
      return 1
    fi
  done
  if ! state_present; then
    state_error="dpkg -r removed the service's state: $state_error"
    state_clean
    return 1
  fi
  dpkg --purge ferrow >/dev/null
  if dpkg -s ferrow >/dev/null 2>&1; then
    state_error="ferrow still installed after dpkg --purge"
    state_clean
    return 1
  fi
  if ! state_gone; then
    state_error="purged, but $state_error"
    state_clean
    return 1
  fi
  state_clean
}
