#!/bin/bash
# The default page playing "preview.mp4" of the RTSP test camera (1080p25,
# 1 s key frames) in headless Chromium for MINUTES: how far the play
# position lies behind the newest buffered video, sampled every 10 s.
# usage: bench/live_page.sh BUILD_DIR [MINUTES]
set -e
build=$(cd "${1:?usage: live_page.sh BUILD_DIR [MINUTES]}" && pwd)
minutes=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/web_common.sh"
start_rtsp_camera
start_kestrel page "$camera_url" main_interval=100
cp -r "$here/../www/." "$work/page/"
echo "== headless Chromium on the default page, ${minutes} min; load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/live_page_bench" "http://bench:bench@127.0.0.1:$kestrel_port/" $((minutes * 60)) 10
