#pragma once

// Reads a ban list: lines of text, each address on a line written as four groups of one to three
// digits joined by dots; everything else on the line (names, commas, dashes, weights) is ignored. A
// line with one address bans that address, a line with two the range from the first to the second;
// lines with none or with three or more are ignored. A line whose address holds a number above 255,
// or whose second address lies before its first, is skipped and reported with its line number; the
// rest of the list still loads. A range across 128.0.0.0 comes out as two ranges (the signed order of
// AddressRange puts 128.0.0.0 first).
//
// The stream is UTF-8 unless a byte-order mark says UTF-16 or UTF-32. Parse returns a lazy sequence:
// nothing is read until it is first iterated, and the stream must outlive the iteration. A stream
// that fails to read ends the sequence with a std::ios_base::failure from the iteration.

#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/client/peers/AddressRange.h"

namespace Zelvano::Client {

class BanListParser {
public:
    // (1-based line number, reason). Without one, reports go to the engine's log.
    using Report = std::function<void(size_t lineNumber, const std::string& reason)>;

    class Sequence;

    static Sequence Parse(std::istream& stream, Report report = {});

    // The ranges one line gives (none, one, or two for a range across 128.0.0.0). Reports through
    // report when the line is skipped.
    static std::vector<AddressRange> ParseLine(std::string_view line, size_t lineNumber,
                                               const Report& report);

private:
    struct State;

public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = AddressRange;
        using difference_type = std::ptrdiff_t;
        using pointer = const AddressRange*;
        using reference = const AddressRange&;

        Iterator() = default;
        const AddressRange& operator*() const;
        const AddressRange* operator->() const { return &**this; }
        Iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(const Iterator& other) const { return AtEnd() == other.AtEnd(); }

    private:
        friend class Sequence;
        explicit Iterator(std::shared_ptr<State> state);
        bool AtEnd() const;
        std::shared_ptr<State> state_;
    };

    class Sequence {
    public:
        Iterator begin();
        Iterator end() { return Iterator(); }
        std::vector<AddressRange> ToVector();

    private:
        friend class BanListParser;
        explicit Sequence(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };
};

}  // namespace Zelvano::Client
