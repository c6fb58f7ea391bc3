#!/usr/bin/env bash
# Makes sub.ts in the folder given: the subtitles of sub.srt rendered as
# DVD subpictures (PAL, 720x576, DejaVu Sans) over five seconds of black
# video, then carried as DVB subtitles in a transport stream.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.spumux"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$work/home/.spumux/DejaVuSans.ttf"
cp "$here/sub.srt" "$here/sub.xml" "$work/"
cd "$work"
ffmpeg -v error -y -f lavfi -i color=c=black:s=720x576:r=25 -t 5 -c:v mpeg2video -f dvd video.mpg
HOME="$work/home" VIDEO_FORMAT=PAL spumux -m dvd sub.xml <video.mpg >withsub.mpg 2>spumux.log
ffmpeg -v error -y -i withsub.mpg -map 0:v -map 0:s -c:v copy -c:s dvbsub -f mpegts "$out/sub.ts"
