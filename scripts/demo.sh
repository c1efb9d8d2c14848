#!/usr/bin/env bash
# The main job: installs what is needed, builds, and shows the sample mails
# and daemon replies in examples/ the way the device does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
cd "$root"
# Dates show in the device's local time; the samples are shown in German time.
export TZ=${TZ:-Europe/Berlin}
build/tools/mailshow examples/*.eml
echo
build/tools/mailshow --maild examples/*.reply
