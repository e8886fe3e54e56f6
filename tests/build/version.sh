#!/usr/bin/env bash
# The door has one version: the package CPack builds, the door's banner
# (its usage text), the manual page's header and the changelog's latest
# entry must all say it.
#   tests/build/version.sh KVNOTES_BIN CPACK_CONFIG SOURCE_DIR
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 KVNOTES_BIN CPACK_CONFIG SOURCE_DIR" >&2; exit 2; }
bin=$1 config=$2 src=$3

package=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")
[ -n "$package" ] || { echo "FAIL: no CPACK_PACKAGE_VERSION in $config"; exit 1; }
echo "package version: $package"

fail=0
# The usage text goes to the door output, standard error.
banner=$("$bin" '/?' 2>&1 >/dev/null | tr -d '\r' | sed -n 's/^Korvel Bulletins v\([^/ ]*\)\/.*/\1/p')
echo "door banner: ${banner:-(none)}"
[ "$banner" = "$package" ] || { echo "FAIL: the door says v${banner:-?}, the package $package"; fail=1; }

page=$(sed -n '1s/^\.TH KVNOTES 1 "[^"]*" "kvnotes \([^"]*\)".*/\1/p' "$src/docs/kvnotes.1")
echo "manual page: ${page:-(none)}"
[ "$page" = "$package" ] || { echo "FAIL: docs/kvnotes.1 says ${page:-nothing}, the package $package"; fail=1; }

log=$(sed -n '1s/^kvnotes (\([^)]*\)).*/\1/p' "$src/docs/changelog")
echo "changelog: ${log:-(none)}"
[ "$log" = "$package" ] || { echo "FAIL: docs/changelog's latest entry is ${log:-none}, the package $package"; fail=1; }
exit $fail
