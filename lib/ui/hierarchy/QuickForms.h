#pragma once

// The forms in markup: TreeForm, ListForm and SeparatorForm are items that a HierarchyControl
// places in its grid, each with its view as a child item named by `itemsControl` (a view whose
// `core` is an items control: HierarchyTreeView, HierarchyListView, HierarchyGridView). The rules
// are the forms of lib/ui/hierarchy/core; these items only carry them.
//
// `acceptor` picks one of the library's acceptors (Simple by default, as a new form accepts
// everything); C++ can set any IAcceptor. UI thread only.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "lib/ui/hierarchy/core/AcceptorForms.h"

namespace Orvel::UI::UWP::Forms {

class QuickForm : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(BaseForm)
    QML_UNCREATABLE("BaseForm is the base of the forms")
    Q_PROPERTY(QQuickItem* itemsControl READ ItemsControlItem WRITE SetItemsControlItem NOTIFY itemsControlChanged)

public:
    enum AcceptorKind { Simple, Data, Leaf, Node, RootItem, List, RootList, Tree };
    Q_ENUM(AcceptorKind)

    explicit QuickForm(QQuickItem* parent = nullptr);

    virtual BaseForm& Form() = 0;
    QQuickItem* ItemsControlItem() const { return itemsControlItem_; }
    void SetItemsControlItem(QQuickItem* item);

    // The items control behind a view item (its `core`), or null.
    static Views::IItemsControl* ItemsControlOf(QQuickItem* item);
    static std::shared_ptr<Hierarchy::IAcceptor> MakeAcceptor(AcceptorKind kind);

signals:
    void itemsControlChanged();

private:
    QPointer<QQuickItem> itemsControlItem_;
};

// A form with an acceptor chosen in markup.
class QuickAcceptorForm : public QuickForm {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(AcceptorKind acceptor READ AcceptorKindValue WRITE SetAcceptorKind NOTIFY acceptorChanged)

public:
    using QuickForm::QuickForm;
    virtual AcceptorForm& AcceptorCore() = 0;
    AcceptorKind AcceptorKindValue() const { return kind_; }
    void SetAcceptorKind(AcceptorKind kind);

signals:
    void acceptorChanged();

private:
    AcceptorKind kind_ = Simple;
};

class QuickTreeForm : public QuickAcceptorForm, public TreeForm {
    Q_OBJECT
    QML_NAMED_ELEMENT(TreeForm)

public:
    explicit QuickTreeForm(QQuickItem* parent = nullptr) : QuickAcceptorForm(parent) {}
    BaseForm& Form() override { return *this; }
    AcceptorForm& AcceptorCore() override { return *this; }
};

class QuickListForm : public QuickAcceptorForm, public ListForm {
    Q_OBJECT
    QML_NAMED_ELEMENT(ListForm)

public:
    explicit QuickListForm(QQuickItem* parent = nullptr) : QuickAcceptorForm(parent) {}
    BaseForm& Form() override { return *this; }
    AcceptorForm& AcceptorCore() override { return *this; }
};

class QuickSeparatorForm : public QuickForm, public SeparatorForm {
    Q_OBJECT
    QML_NAMED_ELEMENT(SeparatorForm)
    Q_PROPERTY(Orvel::UI::UWP::Forms::QuickForm* leftForm READ LeftItem WRITE SetLeftItem NOTIFY formsChanged)
    Q_PROPERTY(Orvel::UI::UWP::Forms::QuickForm* rightForm READ RightItem WRITE SetRightItem NOTIFY formsChanged)

public:
    explicit QuickSeparatorForm(QQuickItem* parent = nullptr) : QuickForm(parent) {}
    BaseForm& Form() override { return *this; }
    QuickForm* LeftItem() const { return left_; }
    void SetLeftItem(QuickForm* form);
    QuickForm* RightItem() const { return right_; }
    void SetRightItem(QuickForm* form);

signals:
    void formsChanged();

private:
    QPointer<QuickForm> left_;
    QPointer<QuickForm> right_;
};

}  // namespace Orvel::UI::UWP::Forms
