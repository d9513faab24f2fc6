/*
 * Decides which commands stay in the row by comparing summed widths with the available width.
 * Measure first moves commands out from the end, then lets Restore bring back what fits. The
 * record of moved entries lives on between calls and mirrors the top of the secondary list, its
 * back being the topmost entry, so the same lists must be passed each time and their moved part
 * changed only here. Separators between two homes wait in a queue, in neither list.
 */
#include "lib/ui/controls/CommandBarOverflow.h"

namespace Orvel::UI::UWP::Controls {

// separatorQueueWidth_ must stay the sum of the queued widths, so each place that pops an entry
// subtracts its width.
void CommandBarOverflow::Enqueue(const OverflowEntry& entry) {
    separatorQueue_.push_back(entry);
    separatorQueueWidth_ += entry.width;
}

bool CommandBarOverflow::Measure(ICommandBarLists& lists, double availableWidth, double reservedWidth) {
    if (skipNextMeasure_) {
        skipNextMeasure_ = false;
        return false;
    }
    double required = reservedWidth;
    std::vector<double> widths;
    const int count = lists.PrimaryCount();
    widths.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double width = lists.DesiredWidth(lists.PrimaryAt(i));
        required += width;
        widths.push_back(width);
    }

    // Widths were read before any move, and working from the end keeps the lower indices matched
    // to them. With 100 available, 20 reserved and three commands of 40, required is 140; one move
    // brings it to 100, which fits.
    for (int i = count - 1; i >= 0 && required > availableWidth; --i) {
        if (i >= lists.PrimaryCount() || !lists.IsUIElement(lists.PrimaryAt(i))) {
            continue;
        }
        const int before = lists.PrimaryCount();
        MoveOut(lists, required, widths, i);
        // For a, separator, b at i = 2, both b and the separator go; this step and the loop's own
        // bring i to 0, which is a.
        if (lists.PrimaryCount() < before - 1) {
            --i;  // a separator left the end with it: the next one examined is the new last
        }
    }
    // Restore cannot undo a move from this same pass: its test adds back the widths just taken
    // off, and that sum was too wide.
    Restore(lists, required, availableWidth);
    // The flag was false on entry to this work and is set by each move, so it also tells whether
    // the lists changed.
    return skipNextMeasure_;
}

void CommandBarOverflow::MoveOut(ICommandBarLists& lists, double& required, const std::vector<double>& widths,
                                 int index) {
    ICommandBarLists::Element command = lists.PrimaryAt(index);
    const double width = widths[static_cast<std::size_t>(index)];
    required -= width;
    if (overflow_.empty() && lists.SecondaryCount() > 0 && !lists.IsSeparator(command)) {
        if (ICommandBarLists::Element separator = lists.CreateSeparator()) {
            Enqueue({separator, lists.MeasureUnconstrained(separator), true});
        }
    }
    lists.RemovePrimaryAt(index);
    skipNextMeasure_ = true;
    // Waiting separators go in before the command, which keeps the row's order. From a, separator,
    // b: b moves and the separator waits; when a moves, the menu becomes separator, b and then a,
    // separator, b.
    while (!separatorQueue_.empty()) {
        const OverflowEntry entry = separatorQueue_.front();
        separatorQueue_.pop_front();
        separatorQueueWidth_ -= entry.width;
        overflow_.push_back(entry);
        lists.InsertSecondaryFront(entry.element);
    }
    overflow_.push_back({command, width, lists.IsEnabled(command)});
    lists.InsertSecondaryFront(command);

    const int n = lists.PrimaryCount();
    if (n > 0 && lists.IsSeparator(lists.PrimaryAt(n - 1))) {
        ICommandBarLists::Element separator = lists.PrimaryAt(n - 1);
        const double separatorWidth = n - 1 < static_cast<int>(widths.size()) ? widths[static_cast<std::size_t>(n - 1)] : 0;
        lists.RemovePrimaryAt(n - 1);
        Enqueue({separator, separatorWidth, true});
        required -= separatorWidth;
    }
}

void CommandBarOverflow::Restore(ICommandBarLists& lists, double& required, double availableWidth) {
    // Queued separators return together with the next command, so their width must fit too:
    // required 200, queue 10 and entry 48 need 258.
    while (!overflow_.empty() && separatorQueueWidth_ + required + overflow_.back().width <= availableWidth) {
        const OverflowEntry entry = overflow_.back();
        overflow_.pop_back();
        lists.RemoveSecondaryFront();
        skipNextMeasure_ = true;
        // With own command x and a moved, the menu is a, separator, x. Taking a out leaves one
        // entry and a count of 2, so the separator goes too and x remains.
        if (overflow_.size() == 1 && lists.SecondaryCount() > 1) {
            overflow_.pop_back();  // the separator in front of the bar's own secondary commands
            lists.RemoveSecondaryFront();
        }
        if (lists.IsSeparator(entry.element)) {
            Enqueue(entry);
            continue;
        }
        while (!separatorQueue_.empty()) {
            const OverflowEntry separator = separatorQueue_.front();
            separatorQueue_.pop_front();
            lists.AppendPrimary(separator.element);
            separatorQueueWidth_ -= separator.width;
            // A hidden element goes back into the list but takes no room.
            if (lists.IsVisible(separator.element)) {
                required += separator.width;
            }
        }
        lists.AppendPrimary(entry.element);
        if (lists.IsVisible(entry.element)) {
            required += entry.width;
        }
        // A separator now on top of the menu would divide nothing, so it is queued, freshly
        // measured, for the next command that returns.
        if (!overflow_.empty() && lists.IsSeparator(overflow_.back().element)) {
            const OverflowEntry separator = overflow_.back();
            lists.RemoveSecondaryFront();
            overflow_.pop_back();
            Enqueue({separator.element, lists.MeasureUnconstrained(separator.element), separator.savedEnabled});
        }
    }
}

}  // namespace Orvel::UI::UWP::Controls
