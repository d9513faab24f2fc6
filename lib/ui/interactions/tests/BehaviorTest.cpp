/*
 * Exercises the attach and detach contract of Behavior, the per-object list kept by Interaction,
 * and the running of ActionCollection. ItemBehavior logs its hooks and TestAction logs its
 * senders, so the tests can check order and count as well as the end state. The same rules are
 * tried from C++ and from markup, which differ on bad input: C++ calls throw, while markup leaves
 * the object out.
 */
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/ui/interactions/Behavior.h"
#include "lib/ui/interactions/Interaction.h"
#include "lib/utils/Exceptions.h"
#include "tests/support/QuickTestSupport.h"

// Pulls in the QML module's plugin when it is linked statically, so that the import statements in
// the markup below can resolve.
Q_IMPORT_QML_PLUGIN(Orvel_UI_UWP_InteractionsPlugin)

using namespace Orvel::UI::UWP::Interactions;
using Orvel::UI::Testing::QuickTest;
using Orvel::Utils::InvalidOperationException;

namespace {

// Records what it saw of its item.
class ItemBehavior : public Behavior {
    Q_OBJECT

public:
    using Behavior::Behavior;
    // Narrows what Attach accepts to visual items, which is why a plain QObject is refused below.
    const QMetaObject* AssociatedType() const override { return &QQuickItem::staticMetaObject; }

    std::vector<std::string> log;
    QString seenName;

protected:
    void OnAttached() override {
        // Needs the associated object to be set before this hook runs.
        seenName = AssociatedObject()->objectName();
        log.push_back("attached");
    }
    void OnDetaching() override {
        log.push_back(IsAssociatedObjectDestroying() ? "detaching (destroyed)" : "detaching");
        // While the item is being destroyed its QQuickItem part may already be gone, so it is
        // changed only on an ordinary detach.
        if (auto* item = AssociatedAs<QQuickItem>(); item != nullptr && !IsAssociatedObjectDestroying()) {
            item->setOpacity(0.5);  // still the whole item here
        }
    }
};

class TestAction : public QObject, public IAction {
    Q_OBJECT
    Q_INTERFACES(Orvel::UI::UWP::Interactions::IAction)

public:
    // Both arguments have defaults because a type that QML creates needs a default constructor.
    explicit TestAction(QString tag = {}, QObject* parent = nullptr) : QObject(parent), tag_(std::move(tag)) {}
    QVariant Execute(QObject* sender, const QVariant& parameter) override {
        calls.push_back(sender);
        // Joins tag and parameter, so a result shows both which action ran and what it was given:
        // "one" with "p" gives "one:p".
        return tag_ + ":" + parameter.toString();
    }
    std::vector<QObject*> calls;

private:
    QString tag_;
};

class BehaviorTest : public QuickTest {
protected:
    void SetUp() override {
        QuickTest::SetUp();
        // SetUp runs before each test, but a static initialiser runs once per process, so the
        // types are registered a single time.
        static const bool registered = [] {
            qmlRegisterType<ItemBehavior>("Test.Behaviors", 1, 0, "ItemBehavior");
            qmlRegisterType<TestAction>("Test.Behaviors", 1, 0, "TestAction");
            return true;
        }();
        static_cast<void>(registered);
    }
};

}  // namespace

// The item outlives the behaviour here, as locals are destroyed in reverse order.
TEST_F(BehaviorTest, AttachesDetachesAndRefusesWhatItCannotServe) {
    QQuickItem item;
    item.setObjectName("target");
    QQuickItem other;
    ItemBehavior behavior;

    behavior.Attach(&item);
    EXPECT_EQ(behavior.AssociatedObject(), &item);
    EXPECT_EQ(behavior.seenName, "target");
    behavior.Attach(&item);  // again: nothing
    EXPECT_EQ(behavior.log, (std::vector<std::string>{"attached"}));
    // Moving to another object takes a Detach first, and the refused call leaves the first
    // association in place.
    EXPECT_THROW(behavior.Attach(&other), InvalidOperationException);
    EXPECT_EQ(behavior.AssociatedObject(), &item);

    behavior.Detach();
    EXPECT_EQ(behavior.AssociatedObject(), nullptr);
    // The opacity comes from OnDetaching, which shows that the item was still reachable in the
    // hook.
    EXPECT_DOUBLE_EQ(item.opacity(), 0.5);
    EXPECT_EQ(behavior.log, (std::vector<std::string>{"attached", "detaching"}));

    QObject plain;
    // Refused by type before either hook runs, so the log stays at two entries.
    EXPECT_THROW(behavior.Attach(&plain), InvalidOperationException);
    EXPECT_EQ(behavior.AssociatedObject(), nullptr);
    EXPECT_EQ(behavior.log.size(), 2u);
}

TEST_F(BehaviorTest, MarkupAttachesEachBehaviourAndDestructionDetachesThem) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Interactions
        import Test.Behaviors
        Window {
            width: 100; height: 100
            property var first: b1
            property var second: b2
            Item {
                id: host
                objectName: "host"
                Interaction.behaviors: [ ItemBehavior { id: b1 }, ItemBehavior { id: b2 } ]
            }
        })");
    ASSERT_NE(window, nullptr);
    auto* host = Find<QQuickItem>("host");
    ASSERT_NE(host, nullptr);
    // The window's properties expose the two ids to C++, since the behaviours are given no object
    // name to search for.
    auto* first = qobject_cast<ItemBehavior*>(window->property("first").value<QObject*>());
    auto* second = qobject_cast<ItemBehavior*>(window->property("second").value<QObject*>());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->AssociatedObject(), host);
    EXPECT_EQ(second->seenName, "host");
    EXPECT_EQ(Interaction::GetBehaviors(host)->Count(), 2);

    // The behaviours belong to the window's scope and outlive the item.
    first->setParent(window);
    second->setParent(window);
    // Deleting the item must clear both associations, and the log then shows that the hook was
    // told of the destruction.
    delete host;
    EXPECT_EQ(first->AssociatedObject(), nullptr);
    EXPECT_EQ(second->AssociatedObject(), nullptr);
    EXPECT_EQ(first->log, (std::vector<std::string>{"attached", "detaching (destroyed)"}));
}

TEST_F(BehaviorTest, MarkupLeavesOutABehaviourOfTheWrongType) {
    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Interactions
        import Test.Behaviors
        Window {
            width: 100; height: 100
            property var behavior: b
            QtObject {
                id: plain
                objectName: "plain"
                Interaction.behaviors: ItemBehavior { id: b }
            }
            property var plainObject: plain
        })");
    ASSERT_NE(window, nullptr);
    auto* behavior = qobject_cast<ItemBehavior*>(window->property("behavior").value<QObject*>());
    ASSERT_NE(behavior, nullptr);
    // The markup still loads and the behaviour object still exists, but it was never attached: its
    // log is empty and the list holds nothing.
    EXPECT_EQ(behavior->AssociatedObject(), nullptr);
    EXPECT_TRUE(behavior->log.empty());
    EXPECT_EQ(Interaction::GetBehaviors(window->property("plainObject").value<QObject*>())->Count(), 0);
}

TEST_F(BehaviorTest, RemovingAndClearingDetach) {
    // Declared before the behaviours, so the item is destroyed after them.
    QQuickItem item;
    ItemBehavior a;
    ItemBehavior b;
    Interaction* behaviors = Interaction::GetBehaviors(&item);
    ASSERT_NE(behaviors, nullptr);
    EXPECT_EQ(behaviors->Count(), 0);
    behaviors->Add(&a);
    behaviors->Add(&b);
    // Detaches this one only, and the other stays attached until Clear.
    behaviors->Remove(&a);
    EXPECT_EQ(a.AssociatedObject(), nullptr);
    EXPECT_EQ(b.AssociatedObject(), &item);
    behaviors->Clear();
    EXPECT_EQ(b.AssociatedObject(), nullptr);
    EXPECT_EQ(behaviors->Count(), 0);
    EXPECT_THROW(behaviors->Add(nullptr), InvalidOperationException);
}

TEST_F(BehaviorTest, ActionsRunInOrderAndOnlyActionsAreTaken) {
    ActionCollection actions;
    TestAction one("one");
    TestAction two("two");
    QObject notAnAction;
    actions.Append(&one);
    // A refused object is not kept: after two failures and two good calls the count is 2.
    EXPECT_THROW(actions.Append(&notAnAction), InvalidOperationException);
    EXPECT_THROW(actions.Append(nullptr), InvalidOperationException);
    actions.Append(&two);
    ASSERT_EQ(actions.Count(), 2);

    QObject sender;
    const QVariantList results = Interaction::ExecuteActions(&sender, &actions, QStringLiteral("p"));
    // Results come back in the order of the list, each made from the same parameter.
    EXPECT_EQ(results, (QVariantList{QStringLiteral("one:p"), QStringLiteral("two:p")}));
    EXPECT_EQ(one.calls, (std::vector<QObject*>{&sender}));
    EXPECT_EQ(two.calls.size(), 1u);
    // A null collection is allowed and simply gives no results.
    EXPECT_TRUE(Interaction::ExecuteActions(&sender, nullptr, {}).isEmpty());

    auto* window = Load(R"(
        import QtQuick
        import Orvel.UI.UWP.Interactions
        import Test.Behaviors
        Window {
            width: 100; height: 100
            property var list: ActionCollection { TestAction {} QtObject {} TestAction {} }
        })");
    ASSERT_NE(window, nullptr);
    auto* fromMarkup = qobject_cast<ActionCollection*>(window->property("list").value<QObject*>());
    ASSERT_NE(fromMarkup, nullptr);
    EXPECT_EQ(fromMarkup->Count(), 2);  // the plain object was left out
}

#include "BehaviorTest.moc"
