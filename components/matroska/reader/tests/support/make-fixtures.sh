#!/bin/sh
# Makes the real-file fixtures of the Matroska reader tests in the folder given (ffmpeg 5.1, mkvmerge 74).
# Two seconds of media keep the run short; the cluster length of the mkvmerge files is cut to match,
# so every file still has several Clusters and laced blocks.
set -eu
out=$1
cd "$out"
src="-f lavfi -i testsrc2=s=320x240:r=25 -f lavfi -i sine=f=440 -t 2"
ff="ffmpeg -nostdin -v error -y"
audio="$ff $src -map 1:a"

cat > subs.srt <<'SRT'
1
00:00:00,100 --> 00:00:00,900
First line

2
00:00:01,000 --> 00:00:01,800
Zweite Zeile, éàü
SRT

cat > chapters.xml <<'XML'
<?xml version="1.0"?>
<Chapters>
  <EditionEntry>
    <ChapterAtom>
      <ChapterUID>11</ChapterUID>
      <ChapterTimeStart>00:00:00.000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Opening</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
      <ChapterAtom>
        <ChapterUID>12</ChapterUID>
        <ChapterTimeStart>00:00:00.500</ChapterTimeStart>
        <ChapterDisplay><ChapterString>Inner</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>
      </ChapterAtom>
    </ChapterAtom>
    <ChapterAtom>
      <ChapterUID>13</ChapterUID>
      <ChapterTimeStart>00:00:01.000</ChapterTimeStart>
      <ChapterDisplay><ChapterString>Second</ChapterString></ChapterDisplay>
    </ChapterAtom>
  </EditionEntry>
</Chapters>
XML
printf 'attached note\n' > note.txt

$ff $src -c:v libx264 -preset ultrafast -c:a aac h264_aac.mkv &
$ff $src -c:v mpeg4 -c:a libmp3lame mpeg4_mp3.mkv &
$audio -c:a ac3 ac3.mkv &
$audio -c:a eac3 eac3.mkv &
$audio -c:a dca -strict -2 dts.mkv &
$audio -c:a mp2 mp2.mkv &
$audio -c:a pcm_s16le pcm_s16le.mkv &
$audio -c:a pcm_s16be pcm_s16be.mkv &
$audio -c:a pcm_f32le pcm_f32le.mkv &
$ff -i subs.srt -c:s srt srt.mkv &
$ff -i subs.srt -c:s ass ass.mkv &
$ff $src -f webm -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -c:a libopus vp9_opus.webm &
$ff $src -c:v libx264 -preset ultrafast -c:a aac -reserve_index_space 64k cues_first.mkv &
$ff $src -c:v libx264 -preset ultrafast -c:a aac -f matroska pipe:1 > pipe.mkv &
$ff $src -c:v msmpeg4v3 -vtag DIV3 -c:a libmp3lame div3.avi &
wait

mkv="mkvmerge -q"
$mkv -o mkvmerge_flags.mkv --cluster-length 500ms --default-track-flag 0:0 --track-name "0:Vidéo principale" \
    --language 1:fre --chapters chapters.xml --attachment-description "a note" --attach-file note.txt h264_aac.mkv &
$mkv -o mkvmerge_nocues.mkv --no-cues --cluster-length 300ms --timestamp-scale 100000 h264_aac.mkv &
$mkv -o mkvmerge_zlib.mkv --cluster-length 500ms --compression 0:zlib --compression 1:zlib h264_aac.mkv &
$mkv -o mkvmerge_lacing.mkv --cluster-length 500ms mpeg4_mp3.mkv &
$mkv -o mkvmerge_nolacing.mkv --cluster-length 500ms --disable-lacing mpeg4_mp3.mkv &
$mkv -o div3.mkv div3.avi &
wait

for f in h264_aac.mkv mpeg4_mp3.mkv ac3.mkv eac3.mkv dts.mkv mp2.mkv pcm_s16le.mkv pcm_s16be.mkv pcm_f32le.mkv \
         srt.mkv ass.mkv vp9_opus.webm cues_first.mkv pipe.mkv mkvmerge_flags.mkv mkvmerge_nocues.mkv \
         mkvmerge_zlib.mkv mkvmerge_lacing.mkv mkvmerge_nolacing.mkv div3.mkv; do
  test -s "$f"
  mkvinfo --all --positions --size "$f" > "$f.tree" &
  mkvinfo "$f" > "$f.info" &
  ffmpeg -nostdin -v error -i "$f" -map 0 -c copy -f framemd5 - > "$f.framemd5" &
done
wait
for f in *.mkv *.webm; do
  test -s "$f.tree" && test -s "$f.info" && test -s "$f.framemd5"
done
touch complete
