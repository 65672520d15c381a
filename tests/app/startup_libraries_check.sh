#!/usr/bin/env bash
# A tray start only docks an icon, so the program must not load at start what
# only some of its work needs: libcrypto (opened on first use) and Qt Network
# (inside the support form's module), nor what those pull in. ldd lists
# everything the dynamic loader maps at start, directly or through another
# library.
#
#   tests/app/startup_libraries_check.sh <program>
set -uo pipefail
program=$1
if ! out=$(ldd "$program" 2>&1); then
  echo "$out"
  echo "FAIL: ldd $program"
  exit 1
fi
bad=$(grep -E '^[[:space:]]*(libcrypto|libssl|libQt6Network|libproxy|libgssapi_krb5)\.so' <<<"$out")
if [ -n "$bad" ]; then
  echo "FAIL: $program loads at every start:"
  echo "$bad"
  exit 1
fi
echo "PASS: none of libcrypto, libssl, Qt Network and theirs at start"
