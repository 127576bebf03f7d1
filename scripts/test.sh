#!/bin/bash
# Installs what is missing, builds both programs and runs every test under
# Wine in a private X display: ctest over both architectures.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

qv_install_deps
qv_build
qv_start_session "$QV_WINE_DIR/test-prefix"
qv_mount_small_drive
qv_mount_readonly_drive
qv_map_other_volume
cd "$QV_BUILD"
ctest --output-on-failure --timeout 1800 "$@"
