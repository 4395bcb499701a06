#!/bin/sh
# usage: make_streams.sh FFMPEG FOLDER
# Makes the small movies that the tests play, from the encoder's own test pictures and tones, and
# what the encoder's decoder makes of them: raw 4:2:0 planes and interleaved 16-bit samples.
set -e
ffmpeg=$1
folder=$2
mkdir -p "$folder"
cd "$folder"
run() { "$ffmpeg" -nostdin -loglevel error -y "$@"; }
video="-g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -q:v 4"
picture="testsrc=size=96x64:rate=25:duration=2"
run -f lavfi -i "$picture" -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
  -c:v mpeg1video $video -c:a mp2 -ac 2 -b:a 128k -f mpeg mpeg1.mpg
run -f lavfi -i "$picture" -f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 \
  -c:v mpeg2video $video -c:a ac3 -ac 2 -f vob mpeg2.vob
run -f lavfi -i "$picture" -f lavfi -i sine=frequency=500:sample_rate=48000:duration=2 \
  -c:v mpeg2video $video -c:a mp2 -ac 1 -f mpegts mpeg2.ts
run -f lavfi -i "testsrc=size=96x64:rate=25:duration=1" -c:v mpeg1video $video -f mpeg1video mpeg1.m1v
run -f lavfi -i "testsrc=size=96x64:rate=25:duration=1" -c:v mpeg2video $video -pix_fmt yuv422p \
  -f mpeg2video mpeg2_422.m2v
for movie in mpeg1.mpg mpeg2.vob mpeg2.ts mpeg1.m1v; do
  run -i "$movie" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$movie.yuv"
done
run -c:a mp2 -i mpeg1.mpg -map 0:a -f s16le mpeg1.mpg.pcm
run -i mpeg2.vob -map 0:a -f s16le mpeg2.vob.pcm
run -c:a mp2 -i mpeg2.ts -map 0:a -f s16le mpeg2.ts.pcm
