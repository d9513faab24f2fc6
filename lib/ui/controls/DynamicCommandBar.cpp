/*
 * Fits a command bar's primary commands to its width by letting overflow_ move them to and from
 * the secondary list. Changes of width, template parts or commands only request a polish;
 * updatePolish then calls MeasureOverride, which gives overflow_ the width, the reserved space and
 * a Lists adapter over the bar. Separators made on the way are tracked and deleted once nothing
 * holds them. A separate part, shared by two bar classes, installs a visual state manager that
 * turns "OpenUp" states into "OpenDown" ones.
 */
#include "lib/ui/controls/DynamicCommandBar.h"

#include <QKeyEvent>
#include <QtQml/qqml.h>

#include <algorithm>
#include <limits>

namespace Orvel::UI::UWP::Controls {

// The bar's lists as the overflow sees them.
class DynamicCommandBar::Lists final : public ICommandBarLists {
public:
    // Holds only a reference to the bar and is built on the stack for one Measure call, so it must
    // not be kept beyond it.
    explicit Lists(DynamicCommandBar& bar) : bar_(bar) {}

    int PrimaryCount() const override { return bar_.PrimaryCount(); }
    // The index is not checked; it has to lie from 0 to PrimaryCount() - 1.
    Element PrimaryAt(int index) const override { return bar_.PrimaryCommands()[static_cast<size_t>(index)]; }
    void RemovePrimaryAt(int index) override { bar_.RemovePrimaryAt(index); }
    void AppendPrimary(Element element) override { bar_.AppendPrimary(Item(element)); }
    int SecondaryCount() const override { return bar_.SecondaryCount(); }
    void InsertSecondaryFront(Element element) override { bar_.InsertSecondaryFront(Item(element)); }
    void RemoveSecondaryFront() override { bar_.RemoveSecondaryFront(); }
    bool IsUIElement(Element element) const override { return Item(element) != nullptr; }
    bool IsSeparator(Element element) const override { return qobject_cast<AppBarSeparator*>(Item(element)) != nullptr; }
    // Dereferences the element without a check, as IsEnabled does, so a null element must be ruled
    // out first, which IsUIElement can tell.
    bool IsVisible(Element element) const override { return Item(element)->property("visible").toBool(); }
    bool IsEnabled(Element element) const override { return Item(element)->isEnabled(); }
    double DesiredWidth(Element element) const override { return CommandBar::DesiredWidth(Item(element)); }
    double MeasureUnconstrained(Element element) override { return CommandBar::DesiredWidth(Item(element)); }
    Element CreateSeparator() override {
        QQuickItem* separator = bar_.CreateSeparator();
        // Only separators made here enter this list, so DropLooseSeparators never deletes one that
        // a page put in the bar itself.
        bar_.madeSeparators_.emplace_back(separator);
        return separator;
    }

private:
    // The cast checks nothing: an element must have come from a QQuickItem pointer.
    static QQuickItem* Item(Element element) { return static_cast<QQuickItem*>(element); }
    DynamicCommandBar& bar_;
};

DynamicCommandBar::DynamicCommandBar(QQuickItem* parent) : CommandBar(parent) {}

DynamicCommandBar::~DynamicCommandBar() = default;

void DynamicCommandBar::SetContentMinWidth(double value) {
    if (contentMinWidth_ != value) {
        contentMinWidth_ = value;
        emit contentMinWidthChanged();
        polish();
    }
}

void DynamicCommandBar::OnApplyTemplate() {
    CommandBar::OnApplyTemplate();
    moreButton_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(MoreButtonPartName));
    contentControl_ = GetTemplateChild<QQuickItem>(QString::fromLatin1(ContentControlPartName));
    // The base's own dynamic overflow is switched off, which leaves the moving of commands to
    // overflow_.
    SetIsDynamicOverflowEnabled(false);
    // The button's visibility and width both enter the reserved space, so a change of either calls
    // for a new measure.
    if (moreButton_ != nullptr) {
        connect(moreButton_, &QQuickItem::visibleChanged, this, [this] { polish(); });
        connect(moreButton_, &QQuickItem::implicitWidthChanged, this, [this] { polish(); });
    }
    if (contentControl_ != nullptr) {
        connect(contentControl_, &QQuickItem::implicitWidthChanged, this, [this] { polish(); });
    }
    polish();
}

void DynamicCommandBar::MeasureOverride(double availableWidth) {
    // Adds up the width that is not for commands. A minimum of 100, content of 40 and a visible
    // more button of 48 give 188, passed on beside the full width; with the button hidden it is
    // 140.
    double reserved = contentMinWidth_;
    if (contentControl_ != nullptr) {
        reserved += contentControl_->implicitWidth();
    }
    if (moreButton_ != nullptr && moreButton_->property("visible").toBool()) {
        reserved += DesiredWidth(moreButton_);
    }
    Lists lists(*this);
    // A false result means nothing changed and requests no further pass, which is what ends the
    // cycle of polishing.
    if (overflow_.Measure(lists, availableWidth, reserved)) {
        DropLooseSeparators();
        polish();  // the pass that follows a change does no work, as after a list change
    }
}

void DynamicCommandBar::DropLooseSeparators() {
    // A separator is still in use if it is in either command list or waiting in the overflow's
    // queue. The queue has to be checked too: a separator there is in neither list but is still
    // referred to by its entry.
    auto held = [this](QQuickItem* separator) {
        const auto& primary = PrimaryCommands();
        const auto& secondary = SecondaryCommands();
        const auto& queue = overflow_.SeparatorQueue();
        return std::find(primary.begin(), primary.end(), separator) != primary.end() ||
               std::find(secondary.begin(), secondary.end(), separator) != secondary.end() ||
               std::any_of(queue.begin(), queue.end(), [&](const OverflowEntry& e) { return e.element == separator; });
    };
    std::erase_if(madeSeparators_, [&](const QPointer<QQuickItem>& separator) {
        // The separator was already destroyed elsewhere, so only its empty entry is removed.
        if (separator == nullptr) {
            return true;
        }
        if (held(separator)) {
            return false;
        }
        // Deletion waits for the event loop, so code still running in this pass does not meet a
        // destroyed item.
        separator->deleteLater();
        return true;
    });
}

void DynamicCommandBar::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    CommandBar::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width()) {
        polish();
    }
}

void DynamicCommandBar::updatePolish() {
    CommandBar::updatePolish();
    // Polishes requested before the template exists measure nothing; OnApplyTemplate ends by
    // requesting another, which makes up for them.
    if (IsTemplateApplied()) {
        MeasureOverride(width());
    }
}

void DynamicCommandBar::OnCommandLayoutChanged() {
    polish();
}

void DynamicCommandBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        CommandBar::keyPressEvent(event);
    } else {
        // Only Escape reaches the base's handling. An ignored event goes on to the parent item, so
        // other keys stay available to the page around the bar.
        event->ignore();
    }
}

void DynamicCommandBar::keyReleaseEvent(QKeyEvent* event) {
    // Filters as keyPressEvent does, so the base gets both halves of an Escape stroke and neither
    // half of other keys.
    if (event->key() == Qt::Key_Escape) {
        CommandBar::keyReleaseEvent(event);
    } else {
        event->ignore();
    }
}

// Replaces only the ending: "CompactOpenUp" has 13 characters, the 7 before "OpenUp" are kept, and
// the result is "CompactOpenDown". A name with "OpenUp" elsewhere, or a call with overrideDefault
// false, comes back unchanged.
QString OpenDownStateName(const QString& stateName, bool overrideDefault) {
    static const QString up = QStringLiteral("OpenUp");
    if (overrideDefault && !stateName.isEmpty() && stateName.endsWith(up)) {
        return stateName.left(stateName.size() - up.size()) + QStringLiteral("OpenDown");
    }
    return stateName;
}

bool OpenDownCommandBarVisualStateManager::GoToStateCore(QQuickItem* control, VisualStateGroup* group,
                                                         const QString& stateName, bool useTransitions) {
    // The name is rewritten before the base handles it, so the template's group needs the matching
    // "OpenDown" state.
    return VisualStateManager::GoToStateCore(control, group, OpenDownStateName(stateName, overrideDefault_),
                                             useTransitions);
}

void OpenDownSupport::Install(QQuickItem* layoutRoot, QObject* owner, bool overrideDefault) {
    if (layoutRoot == nullptr) {
        return;
    }
    // The argument true creates the attached object if the layout root has none yet, so the
    // template need not declare it.
    auto* attached = qobject_cast<VisualStateManagerAttached*>(qmlAttachedPropertiesObject<VisualStateManager>(layoutRoot, true));
    if (attached == nullptr) {
        return;
    }
    manager_ = new OpenDownCommandBarVisualStateManager(owner);
    manager_->SetOverrideDefault(overrideDefault);
    attached->SetCustom(manager_);
}

void OpenDownSupport::SetOverrideDefault(bool value) {
    // Without a manager the value goes nowhere here; the bar keeps its own copy and passes it to
    // Install when its template is applied.
    if (manager_ != nullptr) {
        manager_->SetOverrideDefault(value);
    }
}

void OpenDownCommandBar::SetOverrideDefaultBehavior(bool value) {
    if (overrideDefaultBehavior_ != value) {
        overrideDefaultBehavior_ = value;
        support_.SetOverrideDefault(value);
        emit overrideDefaultBehaviorChanged();
    }
}

void OpenDownCommandBar::OnApplyTemplate() {
    CommandBar::OnApplyTemplate();
    // The base goes first, so that LayoutRoot() is asked for after the template has been applied.
    // A null root installs nothing.
    support_.Install(LayoutRoot(), this, overrideDefaultBehavior_);
}

void OpenDownDynamicCommandBar::SetOverrideDefaultBehavior(bool value) {
    if (overrideDefaultBehavior_ != value) {
        overrideDefaultBehavior_ = value;
        support_.SetOverrideDefault(value);
        emit overrideDefaultBehaviorChanged();
    }
}

void OpenDownDynamicCommandBar::OnApplyTemplate() {
    DynamicCommandBar::OnApplyTemplate();
    // Installed after the overflow's own setup; the two work independently, one on command lists
    // and the other on state names.
    support_.Install(LayoutRoot(), this, overrideDefaultBehavior_);
}

}  // namespace Orvel::UI::UWP::Controls
