#pragma once

// The viewer's volume panel (VolumePopup.qml is its layout): a mute button whose icon follows the
// volume and a slider, standing or lying (`isHorizontal`). `volumeIcon` is the glyph's code point
// as text (VolumePopupIcon). Slider changes are reported (`volumeChanged`, the slider's 0 … 100)
// only once the panel has loaded, so the initial bindings raise nothing; the mute button raises
// `mute`. Gamepad triggers step the slider by 5. UI thread only.

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "lib/utils/ui/VisualStates.h"

namespace Orvel::UI::Controls {

class VolumePopup : public Orvel::UI::UserControlBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(VolumePopupCore)
    Q_PROPERTY(bool isHorizontal READ IsHorizontal WRITE SetIsHorizontal NOTIFY isHorizontalChanged)
    Q_PROPERTY(bool isMuted READ IsMuted WRITE SetIsMuted NOTIFY isMutedChanged)
    Q_PROPERTY(double volume READ Volume WRITE SetVolume NOTIFY volumeValueChanged)
    Q_PROPERTY(QString volumeIcon READ VolumeIcon NOTIFY volumeIconChanged)
    Q_PROPERTY(QColor popupBackground MEMBER popupBackground_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor popupAltBackground MEMBER popupAltBackground_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor popupForeground MEMBER popupForeground_ NOTIFY colorsChanged)
    Q_PROPERTY(QColor accentColor MEMBER accentColor_ NOTIFY colorsChanged)
    Q_PROPERTY(bool isLoaded READ IsLoaded NOTIFY isLoadedChanged)

public:
    explicit VolumePopup(QQuickItem* parent = nullptr);

    bool IsHorizontal() const { return isHorizontal_; }
    void SetIsHorizontal(bool value);
    bool IsMuted() const { return isMuted_; }
    void SetIsMuted(bool value);
    double Volume() const { return volume_; }
    void SetVolume(double value);
    QString VolumeIcon() const { return volumeIcon_; }
    bool IsLoaded() const { return isLoaded_; }

    // Loaded of "VolumeCtrl".
    Q_INVOKABLE void volumePopupOnLoaded();
    Q_INVOKABLE void onMuteBtnClicked() { emit mute(); }
    Q_INVOKABLE void volumeSliderOnValueChanged(double value);
    // A trigger key on a slider: the new value, or NaN when the key is not one of them.
    Q_INVOKABLE double onSliderKeyDown(int key, double value, double minimum, double maximum) const;

signals:
    void isHorizontalChanged();
    void isMutedChanged();
    void volumeValueChanged();
    void volumeIconChanged();
    void colorsChanged();
    void isLoadedChanged();
    void mute();
    void volumeChanged(double value);

private:
    void UpdateVolumeIcon();

    bool isHorizontal_ = false;
    bool isMuted_ = false;
    double volume_ = 0;
    QString volumeIcon_ = QString(QChar(0xE995));
    QColor popupBackground_, popupAltBackground_, popupForeground_, accentColor_;
    bool isLoaded_ = false;
};

}  // namespace Orvel::UI::Controls
