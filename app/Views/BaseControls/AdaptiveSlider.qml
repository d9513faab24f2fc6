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
    // The thumb follows the core; only the user's moves go back into it (the control's own
    // clamping while it is built is no move).
    value: core.position
    onMoved: userMove(value)
    // True while a move of the user's runs through the core.
    property bool userMoving: false
    function userMove(position) {
        userMoving = true
        core.position = position
        userMoving = false
    }

    Keys.onLeftPressed: step(-smallChange)
    Keys.onDownPressed: step(-smallChange)
    Keys.onRightPressed: step(smallChange)
    Keys.onUpPressed: step(smallChange)
    function step(by) {
        userMove(Math.max(from, Math.min(to, value + by)))
    }

    AdaptiveSliderCore {
        id: core
        stepFrequency: slider.stepSize
    }
}
