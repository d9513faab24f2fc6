/*
 * Connects the form items of QML to the form rules in core: a view item is resolved to the items
 * control behind it, an enum value to a new acceptor, and a neighbouring form item to its
 * BaseForm. A setter given the value it holds does nothing; otherwise it stores the value, passes
 * it to the core form and signals last, so a handler finds the form already updated.
 */
#include "lib/ui/hierarchy/QuickForms.h"

namespace Orvel::UI::UWP::Forms {

using namespace Orvel::UI::UWP::Hierarchy;

QuickForm::QuickForm(QQuickItem* parent) : QQuickItem(parent) {}

Views::IItemsControl* QuickForm::ItemsControlOf(QQuickItem* item) {
    if (item == nullptr) {
        return nullptr;
    }
    // An item without this property gives an invalid QVariant, whose QObject* is null; the cast of
    // null is null too, so such an item counts as no control.
    auto* core = item->property("core").value<QObject*>();
    return dynamic_cast<Views::IItemsControl*>(core);
}

void QuickForm::SetItemsControlItem(QQuickItem* item) {
    if (itemsControlItem_ == item) {
        return;
    }
    if (itemsControlItem_ != nullptr) {
        // Otherwise the old view's destruction would later take the control of the new view away.
        disconnect(itemsControlItem_, &QObject::destroyed, this, nullptr);
    }
    itemsControlItem_ = item;
    Form().SetItemsControl(ItemsControlOf(item));
    if (item != nullptr) {
        // A view that goes first takes its events with it: stop listening while they still exist.
        connect(item, &QObject::destroyed, this, [this] { Form().SetItemsControl(nullptr); });
    }
    emit itemsControlChanged();
}

std::shared_ptr<IAcceptor> QuickForm::MakeAcceptor(AcceptorKind kind) {
    switch (kind) {
    case Data:
        return std::make_shared<DataAcceptor<SimpleProcessStrategy>>();
    case Leaf:
        return std::make_shared<LeafAcceptor<SimpleProcessStrategy>>();
    case Node:
        return std::make_shared<NodeAcceptor<SimpleProcessStrategy>>();
    case RootItem:
        return std::make_shared<RootItemAcceptor<SimpleProcessStrategy>>();
    case List:
        return std::make_shared<ListAcceptor>();
    case RootList:
        return std::make_shared<RootListAcceptor>();
    case Tree:
        return std::make_shared<TreeAcceptor>();
    case Simple:
        // Falls to the return below, which also serves a value outside the enum.
        break;
    }
    return std::make_shared<SimpleAcceptor<SimpleProcessStrategy>>();
}

void QuickAcceptorForm::SetAcceptorKind(AcceptorKind kind) {
    // The kind starts as Simple and a new AcceptorForm already holds a simple acceptor, so the two
    // agree without a call.
    if (kind_ == kind) {
        return;
    }
    kind_ = kind;
    AcceptorCore().SetAcceptor(MakeAcceptor(kind));
    emit acceptorChanged();
}

void QuickSeparatorForm::SetLeftItem(QuickForm* form) {
    if (left_ == form) {
        return;
    }
    left_ = form;
    SetLeftForm(form != nullptr ? &form->Form() : nullptr);
    emit formsChanged();
}

void QuickSeparatorForm::SetRightItem(QuickForm* form) {
    if (right_ == form) {
        return;
    }
    right_ = form;
    SetRightForm(form != nullptr ? &form->Form() : nullptr);
    emit formsChanged();
}

}  // namespace Orvel::UI::UWP::Forms
