<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AppPromotion.UWP/Resources</name>
    <message>
        <source>OurApplications/Text</source>
        <translation>Our applications</translation>
    </message>
    <message>
        <source>ServiceIsNotAvailable</source>
        <translation>The list of our applications cannot be loaded now. Please try again later.</translation>
    </message>
    <message>
        <source>ViewInStore/Content</source>
        <translation>Get it</translation>
    </message>
    <message>
        <source>ComingSoon/Text</source>
        <translation>Coming soon</translation>
    </message>
    <message>
        <source>Cancel/Content</source>
        <translation>Close</translation>
    </message>
</context>
</TS>
