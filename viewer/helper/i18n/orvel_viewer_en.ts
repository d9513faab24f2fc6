<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Orvel.UI.Viewer.Helper/Resources</name>
    <message>
        <source>NoNameAudioTrack</source>
        <translation>Audio track {0}</translation>
    </message>
</context>
<context>
    <name>Orvel.UI.Viewer.UWP/Resources</name>
    <message>
        <source>NoShuffleNoRepeatButton/Label</source>
        <translation>No repeat</translation>
    </message>
    <message>
        <source>ShuffleAndRepeatButton/Label</source>
        <translation>Shuffle</translation>
    </message>
    <message>
        <source>NoShuffleAndRepeatButton/Label</source>
        <translation>Repeat all</translation>
    </message>
    <message>
        <source>RepeatCurrentTrackButton/Label</source>
        <translation>Repeat one</translation>
    </message>
    <message>
        <source>DownloadCodecMessage</source>
        <translation>This file needs a codec that is not installed.</translation>
    </message>
    <message>
        <source>DownloadCodecButton</source>
        <translation>Get the codec</translation>
    </message>
    <message>
        <source>CancelButton</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>OkButton</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
