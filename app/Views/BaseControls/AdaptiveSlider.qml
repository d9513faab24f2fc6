import QtQuick
import QtQuick.Controls
import Rivulo.Views.BaseControls

// A slider from 0 to 1 whose adaptiveValue is the value its position stands for through the
// adapter. Arrow keys move it by smallChange.
Slider {
    id: slider

    property alias adapter: core.adapter
    property alias adaptiveValue: core.adaptiveValue
    property real smallChange: 0.05

    from: 0
    to: 1
    stepSize: 0.001
    value: core.position
    onValueChanged: core.position = value

    Keys.onLeftPressed: step(-smallChange)
    Keys.onDownPressed: step(-smallChange)
    Keys.onRightPressed: step(smallChange)
    Keys.onUpPressed: step(smallChange)
    function step(by) {
        core.position = Math.max(from, Math.min(to, value + by))
        moved()
    }

    AdaptiveSliderCore {
        id: core
        stepFrequency: slider.stepSize
    }
}
