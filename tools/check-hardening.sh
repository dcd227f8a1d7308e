#!/usr/bin/env bash
# Fails unless the ELF binary is a PIE with full RELRO (GNU_RELRO and
# BIND_NOW), a stack protector and fortified libc calls.
set -euo pipefail
bin=${1:?usage: check-hardening.sh BINARY}
fail=0
check() {
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}
headers=$(readelf -h "$bin")
dynamic=$(readelf -d "$bin")
segments=$(readelf -lW "$bin")
symbols=$(readelf --dyn-syms -W "$bin")
check "PIE" 'grep -q "Type:.*DYN" <<<"$headers" && grep -q "PIE" <<<"$dynamic"'
check "RELRO" 'grep -q "GNU_RELRO" <<<"$segments"'
check "BIND_NOW" 'grep -Eq "BIND_NOW|FLAGS_1.*NOW" <<<"$dynamic"'
check "stack protector" 'grep -q "__stack_chk_fail" <<<"$symbols"'
check "_FORTIFY_SOURCE" 'grep -Eq "__[a-z_]+_chk" <<<"$symbols"'
exit $fail
