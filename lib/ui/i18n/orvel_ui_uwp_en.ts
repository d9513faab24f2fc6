<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Orvel.UI.UWP/Resources</name>
    <message>
        <source>CloseButtonToolTip</source>
        <translation>Close</translation>
    </message>
</context>
</TS>
