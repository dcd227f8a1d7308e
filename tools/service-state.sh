# Sourced by check-install.sh: the state that the services leave behind,
# made here as systemd makes it for a DynamicUser= service with
# StateDirectory=NAME: the files in /var/lib/private/NAME, reached by the
# link /var/lib/NAME, for ferrow-monitor@.service and
# ferrow-exporter.service.
# Each function that checks sets state_error when it fails.
state_names="ferrow-monitor ferrow-exporter"
state_made_private=0

# Fails when there is state or a targets file already: it would be a real
# service's.
state_refuse_existing() {
  local name
  if [[ -e /etc/ferrow ]]; then
    state_error="/etc/ferrow exists already; not touching it"
    return 1
  fi
  for name in $state_names; do
    if [[ -e /var/lib/$name || -L /var/lib/$name || -e /var/lib/private/$name ]]; then
      state_error="/var/lib/$name or /var/lib/private/$name exists already; not touching it"
      return 1
    fi
  done
}

state_make() {
  local name
  if [[ ! -d /var/lib/private ]]; then
    mkdir -m 0700 /var/lib/private
    state_made_private=1
  fi
  for name in $state_names; do
    mkdir -m 0755 "/var/lib/private/$name"
    echo 'ferrow_probes_total{target="example.org:443"} 1' \
      >"/var/lib/private/$name/example.org:443.prom"
    ln -s "private/$name" "/var/lib/$name"
  done
}

state_present() {
  local name
  for name in $state_names; do
    [[ -L /var/lib/$name && -f /var/lib/private/$name/example.org:443.prom ]] && continue
    state_error="/var/lib/$name or its file in /var/lib/private/$name is missing"
    return 1
  done
}

state_gone() {
  local name path
  for name in $state_names; do
    for path in "/var/lib/$name" "/var/lib/private/$name"; do
      if [[ -e $path || -L $path ]]; then
        state_error="$path is left"
        return 1
      fi
    done
  done
}

# Removes what state_make made, whatever happened in between.
state_clean() {
  local name
  for name in $state_names; do
    rm -rf -- "/var/lib/$name" "/var/lib/private/$name"
  done
  if [[ $state_made_private == 1 ]]; then
    rmdir /var/lib/private 2>/dev/null || true
  fi
}

# With the package installed: makes the state, removes the package (each
# path given must be gone, the state and the conffile /etc/ferrow/targets
# must stay), then purges it (both must go). A function state_removed,
# if defined, checks more between the two and sets state_error when it
# fails. Cleans the state up either way it ends.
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
  if [[ ! -f /etc/ferrow/targets ]]; then
    state_error="dpkg -r removed the conffile /etc/ferrow/targets"
    state_clean
    return 1
  fi
  if declare -F state_removed >/dev/null && ! state_removed; then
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
  if [[ -e /etc/ferrow ]]; then
    state_error="purged, but /etc/ferrow is left"
    state_clean
    return 1
  fi
  state_clean
}
