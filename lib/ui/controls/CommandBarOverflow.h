#pragma once

// The overflow of a dynamic command bar, over widths only: while the primary commands, the bar's
// content, its reserve and the overflow button do not fit the available width, commands move from
// the end of the primary list to the top of the secondary list; when room returns they come back
// in reverse order. A separator never stays last in the primary list: it waits in a queue for the
// next command that moves, or returns with the command that comes back. When the bar has secondary
// commands of its own, a separator the bar makes sits between them and the moved ones.
//
// The lists are reached through ICommandBarLists, so the rule runs headless over a table. Elements
// are opaque pointers owned by the lists. A command that comes back keeps its current enabled state
// (the state saved when it moved is kept only as a record): writing the old state back would undo a
// change of its can-execute made meanwhile.
//
// Measure() returns true when it changed the lists; the pass right after a change does no work.
// UI thread only.

#include <cstddef>
#include <deque>
#include <vector>

namespace Orvel::UI::UWP::Controls {

class ICommandBarLists {
public:
    using Element = void*;
    virtual ~ICommandBarLists() = default;

    virtual int PrimaryCount() const = 0;
    virtual Element PrimaryAt(int index) const = 0;
    virtual void RemovePrimaryAt(int index) = 0;
    virtual void AppendPrimary(Element element) = 0;
    virtual int SecondaryCount() const = 0;
    virtual void InsertSecondaryFront(Element element) = 0;
    virtual void RemoveSecondaryFront() = 0;

    // Whether the element is a UI element (only those move).
    virtual bool IsUIElement(Element element) const = 0;
    virtual bool IsSeparator(Element element) const = 0;
    virtual bool IsVisible(Element element) const = 0;
    virtual bool IsEnabled(Element element) const = 0;
    // Its desired width as it stands now (0 when collapsed).
    virtual double DesiredWidth(Element element) const = 0;
    // Its desired width measured without a constraint.
    virtual double MeasureUnconstrained(Element element) = 0;
    // A new separator, owned by the lists; null when none can be made.
    virtual Element CreateSeparator() = 0;
};

struct OverflowEntry {
    ICommandBarLists::Element element = nullptr;
    double width = 0;
    bool savedEnabled = true;
};

class CommandBarOverflow {
public:
    // reservedWidth: the content's reserve, the content's and the overflow button's widths.
    bool Measure(ICommandBarLists& lists, double availableWidth, double reservedWidth);

    const std::vector<OverflowEntry>& Overflow() const { return overflow_; }
    const std::deque<OverflowEntry>& SeparatorQueue() const { return separatorQueue_; }
    double SeparatorQueueWidth() const { return separatorQueueWidth_; }
    bool SkipsNextMeasure() const { return skipNextMeasure_; }

private:
    void Enqueue(const OverflowEntry& entry);
    void MoveOut(ICommandBarLists& lists, double& required, const std::vector<double>& widths, int index);
    void Restore(ICommandBarLists& lists, double& required, double availableWidth);

    std::vector<OverflowEntry> overflow_;  // most recent at the back
    std::deque<OverflowEntry> separatorQueue_;
    double separatorQueueWidth_ = 0;
    bool skipNextMeasure_ = false;
};

}  // namespace Orvel::UI::UWP::Controls
