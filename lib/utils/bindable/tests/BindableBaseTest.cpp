/*
 * Checks change notification through two small view models: a setter that stores a new value must
 * emit the property's NOTIFY signal and raise PropertyChanged, while an equal value must cause
 * neither. QSignalSpy counts the signals, and handlers added to PropertyChanged record the names.
 * Both classes declare Q_OBJECT in a source file, which is why the .moc include has to stay at the
 * end.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lib/utils/bindable/BindableBase.h"

using Orvel::UI::BindableBase;
using Orvel::Utils::PropertyChangedEventArgs;

namespace {

// Its properties differ in how they announce a change. The plain property shares the getter of
// count but has no NOTIFY, and maybe is an ordinary member without a Q_PROPERTY, so for these two
// names PropertyChanged is the only announcement.
class ItemViewModel : public BindableBase {
    Q_OBJECT
    Q_PROPERTY(QString label READ Label WRITE SetLabel NOTIFY labelChanged)
    Q_PROPERTY(double ratio READ Ratio NOTIFY ratioChanged)
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
    Q_PROPERTY(int plain READ Count)

public:
    QString Label() const { return label_; }
    void SetLabel(const QString& value) { SetProperty(label_, value, "Label"); }
    double Ratio() const { return ratio_; }
    bool SetRatio(double value) { return SetProperty(ratio_, value, "Ratio"); }
    int Count() const { return count_; }
    bool SetCount(int value) { return SetProperty(count_, value, "Count"); }

    std::optional<QString> maybe;
    bool SetMaybe(std::optional<QString> value) { return SetProperty(maybe, std::move(value), "Maybe"); }

signals:
    void labelChanged();
    void ratioChanged();
    void countChanged(int count);  // a NOTIFY signal that carries the new value

private:
    QString label_;
    double ratio_ = 0;
    int count_ = 0;
};

// Another class with a property of the same name but its own signal: the lookup is per class.
class OtherViewModel : public BindableBase {
    Q_OBJECT
    Q_PROPERTY(QString label READ Label NOTIFY otherLabelChanged)

public:
    QString Label() const { return label_; }
    bool SetLabel(const QString& value) { return SetProperty(label_, value, "Label"); }

signals:
    void otherLabelChanged();

private:
    QString label_;
};

}  // namespace

TEST(BindableBaseTest, NotifiesOnceOnlyOnChange) {
    ItemViewModel item;
    QSignalSpy spy(&item, &ItemViewModel::labelChanged);
    std::vector<std::pair<std::string, QString>> events;
    item.PropertyChanged.Add([&](BindableBase& sender, const PropertyChangedEventArgs& args) {
        EXPECT_EQ(&sender, &item);
        events.emplace_back(args.PropertyName, item.Label());  // the value is stored before the event
    });

    item.SetLabel("first");
    EXPECT_EQ(spy.count(), 1);
    item.SetLabel("first");
    item.SetLabel(QString("fir") + "st");  // same characters, another string
    EXPECT_EQ(spy.count(), 1);
    item.SetLabel("second");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, QString>>{{"Label", "first"}, {"Label", "second"}}));
}

TEST(BindableBaseTest, NaNEqualsNaN) {
    ItemViewModel item;
    QSignalSpy spy(&item, &ItemViewModel::ratioChanged);
    // ratio_ starts at 0, so the first NaN is a change. NaN differs from itself under ==, so a
    // plain comparison would announce a change on every repeat.
    EXPECT_TRUE(item.SetRatio(std::nan("")));
    EXPECT_FALSE(item.SetRatio(std::nan("")));
    // The sign of a NaN makes no difference to the comparison either.
    EXPECT_FALSE(item.SetRatio(-std::nan("")));
    EXPECT_TRUE(item.SetRatio(0.5));
    EXPECT_FALSE(item.SetRatio(0.5));
    // Two of the five calls changed the value: 0 to NaN, then NaN to 0.5.
    EXPECT_EQ(spy.count(), 2);
}

TEST(BindableBaseTest, AbsentAndPresentValues) {
    ItemViewModel item;
    int events = 0;
    item.PropertyChanged.Add([&](BindableBase&, const PropertyChangedEventArgs& args) {
        EXPECT_EQ(args.PropertyName, "Maybe");
        ++events;
    });
    // maybe starts absent, so setting nullopt changes nothing. The two events come from absent to
    // "x" and from "x" back to absent.
    EXPECT_FALSE(item.SetMaybe(std::nullopt));
    EXPECT_TRUE(item.SetMaybe(QString("x")));
    EXPECT_FALSE(item.SetMaybe(QString("x")));
    EXPECT_TRUE(item.SetMaybe(std::nullopt));
    EXPECT_EQ(events, 2);
}

TEST(BindableBaseTest, NotifySignalWithTheValue) {
    ItemViewModel item;
    QSignalSpy spy(&item, &ItemViewModel::countChanged);
    EXPECT_TRUE(item.SetCount(7));
    ASSERT_EQ(spy.count(), 1);
    // The first index picks the emission, the second its argument. SetProperty hands on only the
    // name, so the 7 has to be read from the property after it was stored.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 7);
}

TEST(BindableBaseTest, NamesWithoutANotifySignalRaiseOnlyTheEvent) {
    ItemViewModel item;
    QSignalSpy label(&item, &ItemViewModel::labelChanged);
    QSignalSpy count(&item, &ItemViewModel::countChanged);
    std::vector<std::string> names;
    item.PropertyChanged.Add([&](BindableBase&, const PropertyChangedEventArgs& args) { names.push_back(args.PropertyName); });
    // Calling OnPropertyChanged directly skips the equality test of SetProperty, so each call
    // announces although no value changed.
    item.OnPropertyChanged("Plain");    // a property without NOTIFY
    item.OnPropertyChanged("Missing");  // no such property
    item.OnPropertyChanged("");         // passed on unchanged
    item.OnPropertyChanged("label");    // already lower-case: the same property
    // The event carries all four names exactly as given, the empty one included. Only the last one
    // also reaches a signal.
    EXPECT_EQ(names, (std::vector<std::string>{"Plain", "Missing", "", "label"}));
    EXPECT_EQ(label.count(), 1);
    EXPECT_EQ(count.count(), 0);
}

TEST(BindableBaseTest, EachClassUsesItsOwnSignals) {
    ItemViewModel item;
    OtherViewModel other;
    QSignalSpy itemSpy(&item, &ItemViewModel::labelChanged);
    QSignalSpy otherSpy(&other, &OtherViewModel::otherLabelChanged);
    item.SetLabel("a");
    other.SetLabel("b");
    other.SetLabel("c");
    // Both setters announce the same name, "Label". The unequal numbers of changes, one and two,
    // would expose a signal looked up for the wrong class.
    EXPECT_EQ(itemSpy.count(), 1);
    EXPECT_EQ(otherSpy.count(), 2);
}

TEST(BindableBaseTest, WithoutSubscribersOnlyTheSignalFires) {
    ItemViewModel item;
    QSignalSpy spy(&item, &ItemViewModel::labelChanged);
    // The spy listens to the Qt signal and does not count as a subscriber of PropertyChanged.
    EXPECT_TRUE(item.PropertyChanged.Empty());
    item.SetLabel("x");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(item.property("label").toString(), "x");
}

#include "BindableBaseTest.moc"
