/*
 * Applies clipping and formatted text to the item an attached object belongs to. For rich text, a
 * new format, a new list or a change in the list leads to Update, which splits the format, moves
 * the named Inline objects into inlines_ and puts an empty list in place of the used one. Render
 * then writes all inlines as markup into the parent's text property. A link carries its position
 * in inlines_, which OnLinkActivated uses to find the Inline again.
 */
#include "lib/utils/ui/Attached.h"

#include <QQmlEngine>
#include <QQuickItem>

#include "lib/utils/Placeholders.h"

namespace Orvel::UI::Helper {

// --- Clip

Clip::Clip(QObject* parent) : QObject(parent) {}

// The clip is set before the comparison, so repeating a value applies it to the item again, while
// the signal is sent for a real change only. With a parent that is no QQuickItem the value is just
// stored.
void Clip::SetToBounds(bool value) {
    if (auto* item = qobject_cast<QQuickItem*>(parent())) {
        // The item's own clip is its bounds, and follows its size.
        item->setClip(value);
    }
    if (toBounds_ != value) {
        toBounds_ = value;
        emit toBoundsChanged();
    }
}

bool Clip::GetToBounds(QQuickItem* element) {
    // Passing false keeps a mere read from creating the attached object; an item without one reads
    // as false.
    auto* attached = qobject_cast<Clip*>(qmlAttachedPropertiesObject<Clip>(element, false));
    return attached != nullptr && attached->ToBounds();
}

void Clip::SetToBounds(QQuickItem* element, bool value) {
    if (auto* attached = qobject_cast<Clip*>(qmlAttachedPropertiesObject<Clip>(element, true))) {
        attached->SetToBounds(value);
    }
}

// --- Inline, PlaceholderCollection

void Inline::SetText(const QString& text) {
    if (text_ != text) {
        text_ = text;
        emit textChanged();
    }
}

void Inline::SetHyperlink(bool value) {
    if (hyperlink_ != value) {
        hyperlink_ = value;
        emit hyperlinkChanged();
    }
}

void PlaceholderCollection::Append(Inline* item) {
    // The list holds QPointers, so an Inline destroyed elsewhere becomes null but keeps its place,
    // and the indices of the others stay valid.
    items_.push_back(item);
    emit changed();
}

void PlaceholderCollection::Clear() {
    items_.clear();
    emit changed();
}

// --- RichTextBlock

namespace {

RichTextBlock* AttachedTo(QObject* element, bool create) {
    return qobject_cast<RichTextBlock*>(qmlAttachedPropertiesObject<RichTextBlock>(element, create));
}

}  // namespace

RichTextBlock::RichTextBlock(QObject* parent) : QObject(parent) {
    // The string-based connect would warn at run time for a parent without this signal, so the
    // signature is looked up first.
    if (parent != nullptr && parent->metaObject()->indexOfSignal("linkActivated(QString)") >= 0) {
        connect(parent, SIGNAL(linkActivated(QString)), this, SLOT(OnLinkActivated(QString)));
    }
}

QString RichTextBlock::GetFormatString(QObject* element) {
    RichTextBlock* attached = AttachedTo(element, false);
    return attached != nullptr ? attached->FormatString() : QString();
}

void RichTextBlock::SetFormatString(QObject* element, const QString& text) {
    if (RichTextBlock* attached = AttachedTo(element, true)) {
        attached->SetFormatString(text);
    }
}

PlaceholderCollection* RichTextBlock::GetPlaceholders(QObject* element) {
    // Unlike the format getter, this creates the attached object, so that a caller gets a list to
    // append to.
    RichTextBlock* attached = AttachedTo(element, true);
    return attached != nullptr ? attached->Placeholders() : nullptr;
}

void RichTextBlock::SetPlaceholders(QObject* element, PlaceholderCollection* collection) {
    if (RichTextBlock* attached = AttachedTo(element, true)) {
        attached->SetPlaceholders(collection);
    }
}

void RichTextBlock::SetFormatString(const QString& text) {
    // Update appends to the inlines, so setting the same format again must stop here or its runs
    // would appear twice.
    if (format_ == text) {
        return;
    }
    format_ = text;
    emit formatStringChanged();
    Update();
}

PlaceholderCollection* RichTextBlock::Placeholders() {
    if (placeholders_ == nullptr) {
        // Making the block the parent marks the list as its own; Update looks at that when it
        // decides whether to delete it.
        placeholders_ = new PlaceholderCollection(this);
        Subscribe(placeholders_);
    }
    return placeholders_;
}

void RichTextBlock::SetPlaceholders(PlaceholderCollection* collection) {
    placeholders_ = collection;
    Update();
}

QQmlListProperty<Inline> RichTextBlock::PlaceholderList() {
    // The callbacks ask for Placeholders() on each call instead of holding a list, because Update
    // swaps the list and may do so between two appends.
    return QQmlListProperty<Inline>(
        this, nullptr,
        [](QQmlListProperty<Inline>* list, Inline* item) {
            static_cast<RichTextBlock*>(list->object)->Placeholders()->Append(item);
        },
        [](QQmlListProperty<Inline>* list) -> qsizetype {
            return static_cast<RichTextBlock*>(list->object)->Placeholders()->Count();
        },
        [](QQmlListProperty<Inline>* list, qsizetype index) -> Inline* {
            return static_cast<RichTextBlock*>(list->object)->Placeholders()->At(index);
        },
        [](QQmlListProperty<Inline>* list) { static_cast<RichTextBlock*>(list->object)->Placeholders()->Clear(); });
}

void RichTextBlock::Subscribe(PlaceholderCollection* collection) {
    // At most one subscription: a repeated read replaces the earlier one.
    disconnect(subscription_);
    if (collection != nullptr) {
        subscription_ = connect(collection, &PlaceholderCollection::changed, this, &RichTextBlock::Update);
    }
}

void RichTextBlock::Update() {
    if (updating_) {
        return;  // the notifications of this update's own clearing
    }
    // Nothing can be built yet, but staying subscribed lets a later append bring the update back.
    if (format_.isEmpty() || placeholders_ == nullptr) {
        if (placeholders_ != nullptr) {
            Subscribe(placeholders_);
        }
        return;
    }
    PlaceholderCollection* collection = placeholders_;
    Subscribe(collection);
    // The count tells BuildInlines which indices exist. No result means leaving before the list or
    // the inlines have been touched.
    auto parts = BuildInlines(format_.toStdString(), static_cast<size_t>(collection->Count()));
    if (!parts) {
        return;
    }
    // The pointers are collected before Clear, since the indices in the parts refer to the list as
    // it is now. "Open {0} or {1}" gives a run, item 0, a run and item 1.
    std::vector<InlineItem> built;
    for (const InlinePart& part : *parts) {
        if (const auto* run = std::get_if<std::string>(&part)) {
            built.emplace_back(QString::fromStdString(*run));
        } else {
            built.emplace_back(QPointer<Inline>(collection->At(static_cast<qsizetype>(std::get<size_t>(part)))));
        }
    }
    // Clear emits changed, which calls Update directly. Without the flag, a format that names no
    // placeholder would be built again on the emptied list, clear it again and never end.
    updating_ = true;
    collection->Clear();
    auto* fresh = new PlaceholderCollection(this);
    placeholders_ = fresh;
    Subscribe(fresh);
    // A list supplied from outside is emptied but left to its owner. Deletion is deferred because
    // this update may be running inside that list's own changed signal.
    if (collection->parent() == this) {
        collection->deleteLater();
    }
    updating_ = false;
    if (!adoptedText_) {
        // The text the block already had stays in front of the new inlines.
        adoptedText_ = true;
        // This is read just once: after the first Render the property holds generated markup,
        // which would otherwise be added as text.
        const QString existing = parent() != nullptr ? parent()->property("text").toString() : QString();
        if (!existing.isEmpty()) {
            inlines_.emplace_back(existing);
        }
    }
    for (InlineItem& item : built) {
        inlines_.push_back(std::move(item));
    }
    Render();
}

void RichTextBlock::Render() {
    QObject* target = parent();
    if (target == nullptr) {
        return;
    }
    QString html;
    // The loop covers all inlines, as the property is replaced whole. A destroyed Inline adds
    // nothing but keeps its slot, so the link numbers after it still match.
    for (size_t i = 0; i < inlines_.size(); ++i) {
        if (const auto* run = std::get_if<QString>(&inlines_[i])) {
            html += run->toHtmlEscaped();
        } else if (Inline* element = std::get<QPointer<Inline>>(inlines_[i]).data()) {
            const QString text = element->Text().toHtmlEscaped();
            // The text is filled in last, so a "%1" inside it is not taken for a marker.
            html += element->Hyperlink() ? QStringLiteral("<a href=\"inline:%1\">%2</a>").arg(i).arg(text) : text;
        }
    }
    constexpr int StyledText = 4;  // Text.StyledText
    target->setProperty("textFormat", StyledText);
    target->setProperty("text", html);
}

void RichTextBlock::OnLinkActivated(const QString& link) {
    if (!link.startsWith(QLatin1String("inline:"))) {
        return;
    }
    bool ok = false;
    // For "inline:3", mid(7) leaves "3", which selects inlines_[3]. A bad number, an index past
    // the end, a plain run or a destroyed Inline ends without a signal.
    const size_t index = link.mid(7).toULongLong(&ok);
    if (!ok || index >= inlines_.size()) {
        return;
    }
    if (const auto* element = std::get_if<QPointer<Inline>>(&inlines_[index]); element != nullptr && *element) {
        emit (*element)->clicked();
    }
}

}  // namespace Orvel::UI::Helper
