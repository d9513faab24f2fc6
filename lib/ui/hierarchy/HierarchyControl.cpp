/*
 * Keeps the forms as QPointers, so a form destroyed elsewhere turns null and the loops here skip
 * it. Forms added before the template is applied wait for Initialize, which wires, shows, places
 * and loads them once, in that order. Navigation by name, index or pointer ends in Show, which
 * alone sets visibility and current_. Toggle reports enter through OnToggleStateChanged and leave
 * as a C++ event and QML signals.
 */
#include "lib/ui/hierarchy/HierarchyControl.h"

#include <QMetaMethod>

namespace Orvel::UI::UWP::Controls {

HierarchyControlCore::HierarchyControlCore(QQuickItem* parent) : TemplatedControl(parent) {
    component_.SetComponentOwner(this);
}

// A form may have been given another owner since Initialize, so only forms that still point to
// this control are reset.
HierarchyControlCore::~HierarchyControlCore() {
    component_.SetComponentOwner(nullptr);
    for (const QPointer<Forms::QuickForm>& form : forms_) {
        if (form != nullptr && form->Form().Owner() == this) {
            form->Form().SetOwner(nullptr);
        }
    }
}

void HierarchyControlCore::AddForm(Forms::QuickForm* form) {
    if (form == nullptr) {
        return;
    }
    forms_.append(form);
    emit formsChanged();
}

void HierarchyControlCore::SetHierarchySource(Hierarchy::CollectionPtr source) {
    if (source == source_) {
        return;
    }
    source_ = std::move(source);
    // A null source is stored and announced, but the forms keep the one they had.
    if (source_ != nullptr) {
        for (const QPointer<Forms::QuickForm>& form : forms_) {
            if (form != nullptr) {
                form->Form().SetHierarchySource(source_);
            }
        }
    }
    emit hierarchySourceChanged();
}

void HierarchyControlCore::SetHierarchySourceValue(const QVariant& value) {
    // A value that does not convert to a collection is ignored and the current source stays.
    if (value.canConvert<Hierarchy::CollectionPtr>()) {
        SetHierarchySource(value.value<Hierarchy::CollectionPtr>());
    }
}

void HierarchyControlCore::OnToggleStateChanged(std::span<const Hierarchy::NodePtr> toggles) {
    ToggleStateChanged.Raise(*this, ToggleStateChangedEventArgs{toggles});
    // Wrapping each node in a QVariant costs time when many change, so the list is built only when
    // something is connected.
    if (isSignalConnected(QMetaMethod::fromSignal(&HierarchyControlCore::toggleStateChanged))) {
        QVariantList items;
        items.reserve(static_cast<qsizetype>(toggles.size()));
        for (const Hierarchy::NodePtr& node : toggles) {
            items.append(Hierarchy::ToVariant(node));
        }
        emit toggleStateChanged(items);
    }
    emit toggleStatesChanged();
}

std::vector<Forms::BaseForm*> HierarchyControlCore::FormList() const {
    std::vector<Forms::BaseForm*> forms;
    for (const QPointer<Forms::QuickForm>& form : forms_) {
        if (form != nullptr) {
            forms.push_back(&form->Form());
        }
    }
    return forms;
}

void HierarchyControlCore::OnApplyTemplate() {
    grid_ = GetTemplateChild<QQuickItem>(QStringLiteral("grid"));
    Initialize();
}

// Owner and source are set on all forms before Navigate and OnLoaded, so each form loads with both
// in place and its visibility decided.
void HierarchyControlCore::Initialize() {
    if (isInit_) {
        return;
    }
    for (const QPointer<Forms::QuickForm>& form : forms_) {
        if (form != nullptr) {
            form->Form().SetOwner(this);
            form->Form().SetHierarchySource(source_);
        }
    }
    Navigate();  // one form shown before any loads
    for (const QPointer<Forms::QuickForm>& form : forms_) {
        if (form == nullptr) {
            continue;
        }
        if (grid_ != nullptr) {
            form->setParentItem(grid_);
            FitToGrid(form);
        }
        form->Form().OnLoaded();
    }
    isInit_ = true;
}

void HierarchyControlCore::FitToGrid(Forms::QuickForm* form) {
    // The lambda outlives this call, so it holds the grid as a QPointer. The form is the context
    // of both connections: Qt drops them when the form is destroyed, and the raw pointer is not
    // used after that.
    auto fit = [form, grid = grid_] {
        if (grid != nullptr) {
            form->setPosition({0, 0});
            form->setSize(grid->size());
        }
    };
    fit();
    connect(grid_, &QQuickItem::widthChanged, form, fit);
    connect(grid_, &QQuickItem::heightChanged, form, fit);
}

void HierarchyControlCore::Show(Forms::QuickForm* chosen) {
    for (const QPointer<Forms::QuickForm>& form : forms_) {
        if (form != nullptr) {
            form->setVisible(form == chosen);
        }
    }
    // Showing the current form again sets visibility once more but emits no signal.
    if (current_ != chosen) {
        current_ = chosen;
        emit currentFormChanged();
    }
}

void HierarchyControlCore::navigate(const QString& name) {
    for (const QPointer<Forms::QuickForm>& form : forms_) {
        if (form != nullptr && form->objectName() == name) {
            Show(form);
            return;
        }
    }
}

void HierarchyControlCore::navigateTo(int index) {
    if (index >= 0 && index < forms_.size() && forms_[index] != nullptr) {
        Show(forms_[index]);
    }
}

void HierarchyControlCore::Navigate(Forms::QuickForm* form) {
    if (form != nullptr && forms_.contains(form)) {
        Show(form);
    }
}

// Keeps the current form while it is still listed and otherwise falls back to index 0. With an
// empty list nothing happens.
void HierarchyControlCore::Navigate() {
    if (current_ != nullptr && forms_.contains(current_)) {
        Navigate(current_);
    } else {
        navigateTo(0);
    }
}

void HierarchyControlCore::ForceUpdate() {
    for (Forms::BaseForm* form : FormList()) {
        form->OnForceUpdate();
    }
}

// The clear function is null, so QML can append, count and read forms through this property but
// not clear them.
QQmlListProperty<Forms::QuickForm> HierarchyControlCore::FormsProperty() {
    return QQmlListProperty<Forms::QuickForm>(this, nullptr, &AppendForm, &CountForms, &FormAt, nullptr);
}

void HierarchyControlCore::AppendForm(QQmlListProperty<Forms::QuickForm>* list, Forms::QuickForm* form) {
    static_cast<HierarchyControlCore*>(list->object)->AddForm(form);
}

qsizetype HierarchyControlCore::CountForms(QQmlListProperty<Forms::QuickForm>* list) {
    return static_cast<HierarchyControlCore*>(list->object)->forms_.size();
}

// CountForms also counts entries whose form is gone, so an index within the count can still give
// null.
Forms::QuickForm* HierarchyControlCore::FormAt(QQmlListProperty<Forms::QuickForm>* list, qsizetype index) {
    auto& forms = static_cast<HierarchyControlCore*>(list->object)->forms_;
    return index >= 0 && index < forms.size() ? forms[index].data() : nullptr;
}

}  // namespace Orvel::UI::UWP::Controls
