#!/usr/bin/env bash
# The whole box under ThreadSanitizer: builds the programs scripts/run.sh
# starts, their modules and cdictl in build/tsan, then runs the box through
# run.sh on a box root of its own under a temporary folder, driven by a
# scripted session (tools/boxsession/boxsession.py: the demo's keys, Power
# to standby and back with keys during both ways, an update found in
# standby, the demo server cut and back, the stop). The tests run each
# program alone; only here do the box's programs meet each other under the
# sanitizer, on the paths a user takes.
#
# Every process of the run writes its reports into the run's folder; the
# run goes on after a report, so that one session collects them all. Any
# report (of any process), anything of the run left after the stop, or a
# step not done within its bound fails it, with one last line naming what,
# and the folder is kept for its reports and the box's logs.
# --short runs the demo's keys, standby and back, and the stop only.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$top"

bash scripts/deps.sh

# What run.sh starts or runs, the modules the client loads by name, and
# what the session drives the box with.
programs=(brokerd homenetd brokerctl kdx_report_sink kdx watchdog bootsim pavo_updater pavo ciaimage cdictl
          pavo_rendering pavo_wm pavo_rui pavolui_settingsmanager pavo_upnp_common pavo_mediatransfer
          kzsvg kzimage kzfont)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPAVO_TSAN=ON -DPAVO_TESTS=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target "${programs[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/boxtsan.XXXXXX")
mkdir "$work/reports"
# Both stacks of a lock-order inversion; each report file named after its
# program and process.
options="halt_on_error=0 second_deadlock_stack=1 suppressions=$top/cmake/tsan.supp"
export TSAN_OPTIONS="$options log_path=$work/reports/tsan log_exe_name=1"
if /usr/bin/python3 tools/boxsession/boxsession.py --bin build/tsan/bin --work "$work" --reports "$work/reports" "$@"
then
    rm -rf "$work"
else
    exit 1
fi
