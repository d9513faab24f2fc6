<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Orvel.UI.Helper/Resources</name>
    <message>
        <source>BAbbr</source>
        <translation>B</translation>
    </message>
    <message>
        <source>KBAbbr</source>
        <translation>KB</translation>
    </message>
    <message>
        <source>MBAbbr</source>
        <translation>MB</translation>
    </message>
    <message>
        <source>GBAbbr</source>
        <translation>GB</translation>
    </message>
    <message>
        <source>TBAbbr</source>
        <translation>TB</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>RateAppMessage</source>
        <translation>Do you like the app? Please take a moment to rate it, or tell us what went wrong.</translation>
    </message>
    <message>
        <source>RateButton</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>ReportProblemButton</source>
        <translation>Report a problem</translation>
    </message>
    <message>
        <source>CancelButton</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>EmailTitleProblemReport</source>
        <translation>Problem report</translation>
    </message>
    <message>
        <source>EmailBodyProblemReport</source>
        <translation>Please describe the problem:</translation>
    </message>
    <message>
        <source>MoreAppsMessage</source>
        <translation>Would you like to see more apps of this publisher?</translation>
    </message>
    <message>
        <source>YesButton</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>CloseButton</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>SystemDefaultLanguage</source>
        <translation>System default</translation>
    </message>
</context>
</TS>
