# Sourced by the build scripts: compiler cache shared between clones.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$top"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/pavo-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs=${PAVO_JOBS:-$(nproc 2>/dev/null || echo 2)}   # PAVO_JOBS for a shared machine
