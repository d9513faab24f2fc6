<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Resources</name>
    <message>
        <source>RestartApplication</source>
        <translation>Starten Sie die App neu, um die neue Sprache zu verwenden.</translation>
    </message>
</context>
</TS>
