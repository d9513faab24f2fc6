#pragma once

// Several forms over one hierarchy, one shown at a time. HierarchyControl.qml is this class
// (HierarchyControlCore) with its part "grid", where the forms are placed when the template is
// applied: each listed in `forms` then gets the control as owner, exactly one is shown (Navigate),
// each is put into the grid and loaded. Forms listed later are neither owned, placed nor loaded.
//
// Setting the hierarchy source hands it to every form listed now. The toggle forms' reports of
// changed check marks come out as ToggleStateChanged (C++ event, and the QML signal
// toggleStateChanged with the nodes when something listens), then as toggleStatesChanged, which
// carries none: a listener that reads the marks itself spares a list of every changed node. Navigate(name) shows the first form of that
// objectName, Navigate(index) the form at that index; names and indexes that match no form change
// nothing. The toggle component checks and lists nodes in the model. UI thread only.

#include <QList>
#include <QPointer>
#include <QQmlListProperty>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "lib/ui/controls/TemplatedControl.h"
#include "lib/ui/hierarchy/NodeHandles.h"
#include "lib/ui/hierarchy/QuickForms.h"
#include "lib/ui/hierarchy/core/ToggleHierarchyComponent.h"
#include "lib/utils/Event.h"

namespace Orvel::UI::UWP::Controls {

struct ToggleStateChangedEventArgs {
    std::span<const Hierarchy::NodePtr> Items;
};

class HierarchyControlCore : public TemplatedControl, public Forms::IToggleHierarchyControl {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQmlListProperty<Orvel::UI::UWP::Forms::QuickForm> forms READ FormsProperty NOTIFY formsChanged)
    Q_PROPERTY(QVariant hierarchySource READ HierarchySourceValue WRITE SetHierarchySourceValue NOTIFY hierarchySourceChanged)
    Q_PROPERTY(Orvel::UI::UWP::Forms::QuickForm* currentForm READ CurrentForm NOTIFY currentFormChanged)

public:
    explicit HierarchyControlCore(QQuickItem* parent = nullptr);
    ~HierarchyControlCore() override;

    const QList<QPointer<Forms::QuickForm>>& Forms() const { return forms_; }
    void AddForm(Forms::QuickForm* form);
    Forms::QuickForm* CurrentForm() const { return current_; }

    Hierarchy::CollectionPtr HierarchySource() const override { return source_; }
    void SetHierarchySource(Hierarchy::CollectionPtr source);
    QVariant HierarchySourceValue() const { return QVariant::fromValue(source_); }
    void SetHierarchySourceValue(const QVariant& value);

    Forms::ToggleHierarchyComponent& ToggleHierarchyComponent() { return component_; }

    void OnToggleStateChanged(std::span<const Hierarchy::NodePtr> toggles) override;
    std::vector<Forms::BaseForm*> FormList() const override;

    Q_INVOKABLE void navigate(const QString& name);
    Q_INVOKABLE void navigateTo(int index);
    void Navigate(Forms::QuickForm* form);
    void Navigate();
    void ForceUpdate();
    // Every form of Forms that is a T (a form interface), in order.
    template <typename T, typename Action>
    void ForEachForm(Action&& action) {
        for (Forms::BaseForm* form : FormList()) {
            if (auto* typed = dynamic_cast<T*>(form)) {
                action(*typed);
            }
        }
    }
    template <typename T>
    void ForceUpdate() {
        ForEachForm<T>([](T& form) { dynamic_cast<Forms::BaseForm&>(form).OnForceUpdate(); });
    }

    Orvel::Utils::Event<HierarchyControlCore, ToggleStateChangedEventArgs> ToggleStateChanged;

signals:
    void formsChanged();
    void hierarchySourceChanged();
    void currentFormChanged();
    void toggleStateChanged(const QVariantList& items);
    void toggleStatesChanged();

protected:
    void OnApplyTemplate() override;

private:
    void Initialize();
    void Show(Forms::QuickForm* chosen);
    void FitToGrid(Forms::QuickForm* form);
    static void AppendForm(QQmlListProperty<Forms::QuickForm>* list, Forms::QuickForm* form);
    static qsizetype CountForms(QQmlListProperty<Forms::QuickForm>* list);
    static Forms::QuickForm* FormAt(QQmlListProperty<Forms::QuickForm>* list, qsizetype index);
    QQmlListProperty<Forms::QuickForm> FormsProperty();

    Forms::ToggleHierarchyComponent component_;
    QList<QPointer<Forms::QuickForm>> forms_;
    QPointer<Forms::QuickForm> current_;
    QPointer<QQuickItem> grid_;
    Hierarchy::CollectionPtr source_ = Hierarchy::MakeCollection();
    bool isInit_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
