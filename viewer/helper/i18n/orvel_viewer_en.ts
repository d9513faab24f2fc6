<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Orvel.UI.Viewer.Helper/Resources</name>
    <message>
        <source>NoNameAudioTrack</source>
        <translation>Audio track {0}</translation>
    </message>
    <message>
        <source>OpenFile</source>
        <translation>Open subtitle file…</translation>
    </message>
    <message>
        <source>DisableSubtitle</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>NoNameSubtitle</source>
        <translation>Subtitles {0}</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Previous</translation>
    </message>
    <message>
        <source>Rewind</source>
        <translation>Rewind</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>Subtitles</source>
        <translation>Subtitles</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>Cast</source>
        <translation>Cast</translation>
    </message>
    <message>
        <source>SubtitleFiles</source>
        <translation>Subtitles</translation>
    </message>
    <message>
        <source>Playlist</source>
        <translation>Playlist</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>BackToWindow</source>
        <translation>Back to the window</translation>
    </message>
    <message>
        <source>MiniView</source>
        <translation>Mini view</translation>
    </message>
    <message>
        <source>FullScreen</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>ExitFullScreen</source>
        <translation>Exit full screen</translation>
    </message>
    <message>
        <source>Equalizer</source>
        <translation>Equalizer</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>SaveMessage</source>
        <translation>Save the changes to “{0}”?</translation>
    </message>
    <message>
        <source>SaveButton</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>DontSaveButton</source>
        <translation>Don’t save</translation>
    </message>
    <message>
        <source>CancelButton</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>DocumentError</source>
        <translation>This document cannot be opened or saved. If the problem stays, write to {0}.</translation>
    </message>
</context>
<context>
    <name>Orvel.UI.Viewer.UWP/Resources</name>
    <message>
        <source>PhotoSize</source>
        <translation>Photo size</translation>
    </message>
    <message>
        <source>FullPage</source>
        <translation>Full page</translation>
    </message>
    <message>
        <source>4x6in</source>
        <translation>4 × 6 in</translation>
    </message>
    <message>
        <source>5x7in</source>
        <translation>5 × 7 in</translation>
    </message>
    <message>
        <source>8x10in</source>
        <translation>8 × 10 in</translation>
    </message>
    <message>
        <source>Scaling</source>
        <translation>Scaling</translation>
    </message>
    <message>
        <source>ShrinkToFit</source>
        <translation>Shrink to fit</translation>
    </message>
    <message>
        <source>Crop</source>
        <translation>Crop</translation>
    </message>
    <message>
        <source>PhotoDoesntFit</source>
        <translation>The photo doesn't fit on the page</translation>
    </message>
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
