// The viewer control's high contrast, info header and audio information (ViewerControl.h).

#include "viewer/ViewerControl.h"

#include "viewer/helper/ViewerEntries.h"

namespace Orvel::UI::Controls::ViewerControl {

namespace Rules = Orvel::UI::Viewer::Rules;
namespace VC = Orvel::UI::Viewer::Helper::Controls::ViewerControl;

// Swaps the source of the contrast setting and tells listeners only when the effective answer
// changes. The old answer is read before contrast_ is replaced, since IsContrastModeEnabled reads
// that member. A null source counts as contrast off: replacing one that is on with null notifies,
// replacing one that is off with null does not.
void ViewerControl::SetHighContrast(Rivulo::Platform::HighContrast* contrast) {
    if (contrast_ == contrast) return;
    // Cut before the new source is connected, otherwise the previous one would go on calling
    // OnContrastChanged.
    QObject::disconnect(contrastConnection_);
    const bool on = IsContrastModeEnabled();
    contrast_ = contrast;
    if (contrast != nullptr) {
        contrastConnection_ = connect(contrast, &Rivulo::Platform::HighContrast::changed, this, [this] { OnContrastChanged(); });
    }
    if (on != IsContrastModeEnabled()) OnContrastChanged();
}

// Announces each change twice, by name through OnPropertyChanged and by Qt signal, so both kinds
// of listener stay in step.
void ViewerControl::OnContrastChanged() {
    OnPropertyChanged("IsContrastModeEnabled");
    emit contrastModeChanged();
    // The header's getter follows the contrast unless it was switched off anyway.
    if (isInfoHeaderEnabled_) {
        OnPropertyChanged("IsInfoHeaderEnabled");
        emit isInfoHeaderEnabledChanged();
    }
}

bool ViewerControl::IsContrastModeEnabled() const { return contrast_ && contrast_->IsOn(); }

// Compares what the getter returns before and after the store, not the field, because that result
// depends on the contrast as well. A write that leaves the result unchanged is stored without a
// notification.
void ViewerControl::SetIsInfoHeaderEnabled(bool value) {
    const bool before = IsInfoHeaderEnabled();
    isInfoHeaderEnabled_ = value;
    if (before != IsInfoHeaderEnabled()) {
        OnPropertyChanged("IsInfoHeaderEnabled");
        emit isInfoHeaderEnabledChanged();
    }
}

// Gives default tags with IsAudio unset for a null item, for an object that is no ViewerItem and
// for an entry whose content is not audio. Both casts yield null instead of failing, so callers
// need no check of their own.
Rules::AudioTags ViewerControl::TagsOf(QObject* item) const {
    Rules::AudioTags tags;
    auto* entry = qobject_cast<VC::ViewerItem*>(item);
    auto* audio = entry != nullptr ? dynamic_cast<const IAudioItem*>(entry->Item().get()) : nullptr;
    if (audio == nullptr) return tags;
    tags.IsAudio = true;
    tags.Artist = audio->Artist();
    tags.Album = audio->Album();
    return tags;
}

int ViewerControl::getAudioTitleRowSpanValue(QObject* item, int withTags, int withoutTags) const {
    return Rules::UsesTaggedValue(TagsOf(item)) ? withTags : withoutTags;
}

// The top margin is 16 when the rule picks the tagged layout and 0 otherwise; it asks the same
// rule as getAudioTitleRowSpanValue, so span and margin change together.
QVariantMap ViewerControl::getAudioTitleMarginValue(QObject* item) const {
    const double top = Rules::UsesTaggedValue(TagsOf(item)) ? 16 : 0;
    return {{QStringLiteral("left"), 0.0}, {QStringLiteral("top"), top}, {QStringLiteral("right"), 0.0}, {QStringLiteral("bottom"), 0.0}};
}

bool ViewerControl::getSeparatorVisibility(QObject* item) const { return Rules::IsSeparatorVisible(TagsOf(item)); }

QVariantMap ViewerControl::audioTags(QObject* item) const {
    const Rules::AudioTags tags = TagsOf(item);
    // The title: a song's own, else the file's name.
    auto* entry = qobject_cast<VC::ViewerItem*>(item);
    // Stays empty when the item is no viewer entry or the entry holds nothing.
    std::string title;
    if (entry != nullptr && entry->Item()) {
        if (auto* audio = dynamic_cast<const IAudioItem*>(entry->Item().get())) title = audio->Title();
        if (title.empty()) title = entry->Item()->Name();
    }
    return {{QStringLiteral("title"), QString::fromStdString(title)},
            {QStringLiteral("isAudio"), tags.IsAudio},
            {QStringLiteral("artist"), QString::fromStdString(tags.Artist)},
            {QStringLiteral("album"), QString::fromStdString(tags.Album)}};
}

}  // namespace Orvel::UI::Controls::ViewerControl
