import QtQuick
import Qt5Compat.GraphicalEffects
import Orvel.UI.UWP.Controls

// The backdrop behind the control, cut to it, blurred, then saturated and tinted by one shader.
BackDropCore {
    id: control
    clip: true

    ShaderEffectSource {
        id: behind
        objectName: "BackdropCapture"
        anchors.fill: parent
        visible: false
        sourceItem: control.backdropSource
        sourceRect: control.sourceRect
        live: true
    }
    GaussianBlur {
        id: blur
        objectName: "Blur"
        anchors.fill: parent
        visible: false
        source: behind
        // blurAmount is the standard deviation; the kernel reaches about 2.5 deviations.
        deviation: Math.max(control.blurAmount, 0.0001)
        radius: Math.min(Math.ceil(control.blurAmount * 2.5), 40)
        samples: 2 * radius + 1
        transparentBorder: false
    }
    ShaderEffectSource {
        id: blurred
        anchors.fill: parent
        visible: false
        sourceItem: control.blurAmount > 0 ? blur : behind
        live: true
    }
    ShaderEffect {
        objectName: "TintStage"
        anchors.fill: parent
        visible: control.backdropSource !== null
        property var source: blurred
        property vector4d tint: Qt.vector4d(control.effectColor.r, control.effectColor.g,
                                            control.effectColor.b, control.effectColor.a)
        property real saturation: Math.max(control.saturationIntensity, 0)
        fragmentShader: "shaders/backdrop.frag.qsb"
    }
}
