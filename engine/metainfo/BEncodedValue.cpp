#include "engine/metainfo/BEncodedValue.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <istream>
#include <limits>
#include <set>
#include <utility>

#include "engine/metainfo/BEncodedDictionary.h"
#include "engine/metainfo/BEncodedDocument.h"
#include "engine/metainfo/BEncodedList.h"
#include "engine/metainfo/BEncodedNumber.h"
#include "engine/metainfo/BEncodedString.h"
#include "engine/metainfo/PlainCheck.h"
#include "engine/metainfo/RawReader.h"
#include "engine/metainfo/Utf8.h"

namespace Zelvano::BEncoding {

namespace {

constexpr const char* kCouldNotFind = "Could not find what value to decode";
constexpr const char* kInvalidData = "Invalid data found. Aborting";
constexpr const char* kInvalidDataDot = "Invalid data found. Aborting.";
constexpr const char* kInvalidNumber = "Invalid number found.";
constexpr const char* kCouldntDecodeString = "Couldn't decode string";
constexpr const char* kTooDeep = "Invalid data found. Lists and dictionaries are nested too deeply";
constexpr const char* kDuplicateKey = "An item with the same key has already been added.";

constexpr bool IsDigit(int b) noexcept { return b >= '0' && b <= '9'; }

// The white space a string's length may carry after its digits.
constexpr bool IsWhite(int b) noexcept { return b == ' ' || (b >= '\t' && b <= '\r'); }

// A contiguous range; the fast path.
class SpanSource {
public:
    explicit SpanSource(std::span<const uint8_t> data) noexcept
        : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}

    int Peek() const noexcept { return p_ != end_ ? *p_ : -1; }
    int Read() noexcept { return p_ != end_ ? *p_++ : -1; }
    void Skip() noexcept { ++p_; }
    size_t Position() const noexcept { return static_cast<size_t>(p_ - begin_); }
    const uint8_t* Cursor() const noexcept { return p_; }
    const uint8_t* End() const noexcept { return end_; }
    void MoveTo(const uint8_t* p) noexcept { p_ = p; }

    // The common form of a string's length, plain digits and a colon, read in one go; false (and
    // nothing consumed) for anything else, which the general path then reads.
    bool TryReadLength(int64_t& length) noexcept {
        const uint8_t* p = p_;
        int64_t value = 0;
        while (p != end_ && *p >= '0' && *p <= '9' && p - p_ < 10) {
            value = value * 10 + (*p - '0');
            ++p;
        }
        if (p == end_ || *p != ':' || value > std::numeric_limits<int32_t>::max()) {
            return false;
        }
        length = value;
        p_ = p + 1;
        return true;
    }

    static constexpr bool Contiguous = true;

    // Exactly n bytes where they lie, or false when fewer remain.
    bool Take(size_t n, std::span<const uint8_t>& bytes) noexcept {
        if (static_cast<size_t>(end_ - p_) < n) {
            return false;
        }
        bytes = std::span(p_, n);
        p_ += n;
        return true;
    }
    bool ReadBytes(size_t, BEncodedBytes&) { return false; }  // not used: see Take

private:
    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
};

class ReaderSource {
public:
    explicit ReaderSource(RawReader& reader) noexcept : reader_(reader) {}

    int Peek() { return reader_.PeekByte(); }
    int Read() {
        int b = reader_.ReadByte();
        if (b >= 0) {
            ++position_;
        }
        return b;
    }
    void Skip() { Read(); }
    size_t Position() const noexcept { return position_; }
    bool TryReadLength(int64_t&) noexcept { return false; }

    static constexpr bool Contiguous = false;
    bool Take(size_t, std::span<const uint8_t>&) noexcept { return false; }  // not used: see ReadBytes

    // The buffer grows with the bytes actually read, so a declared length that the stream cannot
    // fill never reserves much more than the stream held.
    bool ReadBytes(size_t n, BEncodedBytes& out) {
        if (n <= BEncodedBytes::InlineCapacity) {
            uint8_t small[BEncodedBytes::InlineCapacity];
            size_t got = ReadSome(std::span(small, n));
            out.assign(std::span<const uint8_t>(small, got));
            return got == n;
        }
        constexpr size_t kFirstChunk = 64 * 1024;
        std::vector<uint8_t> bytes;
        while (bytes.size() < n) {
            size_t want = std::min(n - bytes.size(), std::max(kFirstChunk, bytes.size()));
            size_t old = bytes.size();
            bytes.resize(old + want);
            size_t got = ReadSome(std::span(bytes).subspan(old));
            bytes.resize(old + got);
            if (got < want) {
                return false;
            }
        }
        out.assign(std::move(bytes));
        return true;
    }

private:
    // Fills the span as far as the input goes.
    size_t ReadSome(std::span<uint8_t> buffer) {
        size_t total = 0;
        while (total < buffer.size()) {
            size_t got = reader_.Read(buffer, total, buffer.size() - total);
            if (got == 0) {
                break;
            }
            total += got;
        }
        position_ += total;
        return total;
    }

    RawReader& reader_;
    size_t position_ = 0;
};

}  // namespace

namespace {

using Arena = DecodeArena;

[[noreturn]] void ThrowNotAString(BEncodedKind kind) {
    throw InvalidCastException(std::string("Unable to cast object of type '") + KindName(kind) +
                               "' to type 'BEncodedString'.");
}

// An iterative decoder: the nesting lives in an explicit stack, bounded by MaxDepth. Values are
// built in the document's blocks as they complete; the items of each open container gather as
// plain pointers in scratch arrays kept per depth and reused, so every list and dictionary gets
// exactly one array of its final size, filled once.
//
// One value, named by its key path from the top value, may be skipped: it is read and checked as
// any other, but nothing of it is built and its entry is left out of its dictionary.
template <class Source>
class Decoder {
public:
    // sizeHint: the input's length when known, to size the document's first block.
    // input: when set, it keeps the source's bytes alive and long strings point into them.
    Decoder(Source& source, size_t sizeHint, int spanDepth, std::vector<RawValueSpan>* spans,
            std::shared_ptr<const void> input = nullptr, std::span<const std::string_view> skip = {})
        : source_(source),
          spanDepth_(spanDepth),
          spans_(spans),
          shareInput_(input != nullptr),
          skipPath_(skip),
          document_(std::make_shared<Arena>(std::clamp<size_t>(sizeHint * 4, 512, Arena::kBlock), std::move(input))),
          arena_(document_.get()) {}
    ~Decoder() { arena_->FinishDecoding(); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::shared_ptr<BEncodedValue> Run() {
        bool complete = Start(false);
        for (;;) {
            if (complete) {
                if (stack_.empty()) {
                    arena_->FinishDecoding();
                    return std::shared_ptr<BEncodedValue>(document_, done_);
                }
                Attach(done_);
            }
            Frame& top = stack_.back();
            if (top.entries != nullptr && top.hasKey) {
                complete = StartEntryValue(top);
                continue;
            }
            int next = source_.Peek();
            if (next == 'e') {
                source_.Skip();
                Finish();
                complete = true;
            } else if (next < 0) {
                throw BEncodingException(kInvalidData);
            } else if (top.entries != nullptr) {
                if (IsDigit(next)) {
                    // The key waits in its entry; the value follows.
                    top.entries->push_back({ReadStringBytes(), nullptr});
                    top.hasKey = true;
                    complete = false;
                } else {
                    complete = Start(true);
                }
            } else {
                complete = Start(false);
            }
        }
    }

    // The skipped value's span, once it has been read.
    const std::optional<RawValueSpan>& Skipped() const noexcept { return skipped_; }

private:
    // A key read and its value (null for the skipped value); the key's bytes lie in the input or,
    // read from a stream, in the document's blocks.
    struct Entry {
        std::span<const uint8_t> key;
        BEncodedValue* value;
    };
    using Entries = std::vector<Entry>;
    static constexpr size_t kNotSkipping = static_cast<size_t>(-1);

    // Orders the indices of a scratch array by their keys; looks up by key bytes.
    struct IndexLess {
        using is_transparent = void;
        const Entries* entries;
        std::span<const uint8_t> Key(size_t i) const noexcept { return (*entries)[i].key; }
        bool operator()(size_t a, size_t b) const noexcept { return BEncodedString::Compare(Key(a), Key(b)) < 0; }
        bool operator()(size_t a, std::span<const uint8_t> b) const noexcept {
            return BEncodedString::Compare(Key(a), b) < 0;
        }
        bool operator()(std::span<const uint8_t> a, size_t b) const noexcept {
            return BEncodedString::Compare(a, Key(b)) < 0;
        }
    };

    // A list has items (null while skipping), a dictionary entries.
    struct Frame {
        BEncodedValue* value = nullptr;  // null while skipping
        BEncodedList* list = nullptr;
        BEncodedDictionary* dict = nullptr;
        std::vector<BEncodedValue*>* items = nullptr;  // this depth's scratch
        Entries* entries = nullptr;
        bool hasKey = false;  // the last entry holds a key whose value is being decoded
        bool isKey = false;   // stands where a key is due: it fails once it is complete
        bool onPath = false;  // a dictionary on the skipped value's key path
        bool dropsEntry = false;  // holds the skipped value's entry, left out when it is built
        size_t start = 0;
        // Set once a key arrives out of order: from then on repeats are found through it.
        std::unique_ptr<std::set<size_t, IndexLess>> index;
    };

    bool Skipping() const noexcept { return skipFrom_ != kNotSkipping; }

    // The value of the entry whose key was just read; it may be the skipped one or lead to it.
    bool StartEntryValue(Frame& top) {
        if (!top.onPath || Skipping()) {
            return Start(false);
        }
        const size_t depth = stack_.size() - 1;
        const std::string_view name = skipPath_[depth];
        if (BEncodedString::Compare(top.entries->back().key, BEncodedString::AsBytes(name)) != 0) {
            return Start(false);
        }
        if (depth + 1 < skipPath_.size()) {
            nextOnPath_ = true;
            bool complete = Start(false);
            nextOnPath_ = false;
            return complete;
        }
        top.dropsEntry = true;
        skipFrom_ = stack_.size();
        skipStart_ = source_.Position();
        if constexpr (Source::Contiguous) {
            // Most skipped values are plain: one quick walk checks them; anything else is read below.
            const size_t levelsLeft = static_cast<size_t>(BEncodedValue::MaxDepth) - stack_.size();
            if (const uint8_t* end = Detail::CheckPlainValue(source_.Cursor(), source_.End(), levelsLeft)) {
                source_.MoveTo(end);
                done_ = nullptr;
                EndSkip();
                return true;
            }
        }
        bool complete = Start(false);
        if (complete) {
            EndSkip();
        }
        return complete;
    }

    void EndSkip() {
        skipped_ = RawValueSpan{nullptr, skipStart_, source_.Position() - skipStart_, static_cast<int>(skipFrom_)};
        skipFrom_ = kNotSkipping;
    }

    // Begins the value at the current byte: completes a string or number into done_ (null while
    // skipping) and returns true, or opens a list or dictionary on the stack and returns false.
    bool Start(bool asKey) {
        int b = source_.Peek();
        size_t start = source_.Position();
        if (IsDigit(b)) {
            std::span<const uint8_t> bytes = ReadStringBytes();
            done_ = nullptr;
            if (!Skipping()) {
                auto* value = Make<BEncodedString>();
                DecoderAccess::SetDecoded(*value, Keepable(bytes));
                Record(*value, start);
                done_ = value;
            }
            return true;
        }
        if (b == 'i') {
            int64_t number = ReadNumber();
            if (asKey) {
                ThrowNotAString(BEncodedKind::Number);
            }
            done_ = nullptr;
            if (!Skipping()) {
                auto* value = Make<BEncodedNumber>(number);
                Record(*value, start);
                done_ = value;
            }
            return true;
        }
        if (b == 'l' || b == 'd') {
            size_t depth = stack_.size();
            if (depth >= static_cast<size_t>(BEncodedValue::MaxDepth)) {
                throw BEncodingException(kTooDeep);
            }
            source_.Skip();
            Frame& frame = stack_.emplace_back();
            if (b == 'l') {
                if (!Skipping()) {
                    auto* list = Make<BEncodedList>(arena_);
                    frame.list = list;
                    frame.value = list;
                    frame.items = &Scratch(items_, depth);
                    frame.items->clear();
                }
            } else {
                if (!Skipping()) {
                    auto* dict = Make<BEncodedDictionary>(arena_);
                    frame.dict = dict;
                    frame.value = dict;
                    frame.onPath = depth == 0 ? !skipPath_.empty() : nextOnPath_;
                }
                frame.entries = &Scratch(entries_, depth);
                frame.entries->clear();
            }
            frame.isKey = asKey;
            frame.start = start;
            return false;
        }
        throw BEncodingException(kCouldNotFind);
    }

    // A value of the document, in its blocks.
    template <class T, class... Args>
    T* Make(Args&&... args) {
        T* value = new (arena_->Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
        DecoderAccess::Join(*value, arena_);
        return value;
    }

    template <class T>
    static T& Scratch(std::deque<T>& all, size_t depth) {
        while (all.size() <= depth) {
            all.emplace_back();
        }
        return all[depth];
    }

    // Closes the container on top into done_ (null while skipping).
    void Finish() {
        Frame& frame = stack_.back();
        if (frame.isKey) {
            ThrowNotAString(frame.entries != nullptr ? BEncodedKind::Dictionary : BEncodedKind::List);
        }
        BEncodedValue* value = frame.value;
        const size_t start = frame.start;
        if (value == nullptr) {
            if (frame.entries != nullptr) {
                frame.entries->clear();
            }
            stack_.pop_back();
            if (stack_.size() == skipFrom_) {
                EndSkip();
            }
            done_ = nullptr;
            return;
        }
        if (frame.list != nullptr) {
            auto& items = DecoderAccess::Items(*frame.list);
            items.reserve(frame.items->size());
            for (BEncodedValue* item : *frame.items) {
                items.push_back(DecoderAccess::Stored(item));
            }
            frame.items->clear();
        } else {
            Entries& scratch = *frame.entries;
            if (frame.index) {
                std::sort(scratch.begin(), scratch.end(), [](const Entry& a, const Entry& b) {
                    return BEncodedString::Compare(a.key, b.key) < 0;
                });
            }
            if (frame.dropsEntry) {
                std::erase_if(scratch, [](const Entry& e) { return e.value == nullptr; });
            }
            auto& entries = DecoderAccess::Entries(*frame.dict);
            entries.reserve(scratch.size());
            for (const Entry& e : scratch) {
                auto& entry = entries.emplace_back();
                DecoderAccess::SetDecoded(entry.first, Keepable(e.key));
                entry.second = DecoderAccess::Stored(e.value);
            }
            scratch.clear();
        }
        stack_.pop_back();
        Record(*value, start);
        done_ = value;
    }

    // `value` is null for a skipped value.
    void Attach(BEncodedValue* value) {
        Frame& parent = stack_.back();
        if (parent.entries == nullptr) {
            if (parent.items != nullptr) {
                parent.items->push_back(value);
            }
            return;
        }
        parent.hasKey = false;
        Entries& entries = *parent.entries;  // the last entry holds the new key
        size_t last = entries.size() - 1;
        std::span<const uint8_t> key = entries[last].key;
        if (!parent.index) {
            // Keys mostly arrive in order: then the previous one is all there is to compare with.
            int order = last == 0 ? 1 : BEncodedString::Compare(key, entries[last - 1].key);
            if (order > 0) {
                entries[last].value = value;
                return;
            }
            if (order == 0 || Sorted(std::span(entries).first(last), key)) {
                throw ArgumentException(kDuplicateKey, "key");
            }
            parent.index = std::make_unique<std::set<size_t, IndexLess>>(IndexLess{&entries});
            for (size_t i = 0; i < last; ++i) {
                parent.index->insert(parent.index->end(), i);
            }
        } else if (parent.index->find(key) != parent.index->end()) {
            throw ArgumentException(kDuplicateKey, "key");
        }
        entries[last].value = value;
        parent.index->insert(last);
    }

    // Whether the key is among entries that are still in key order.
    static bool Sorted(std::span<const Entry> entries, std::span<const uint8_t> key) {
        auto it = std::lower_bound(entries.begin(), entries.end(), key, [](const Entry& e, std::span<const uint8_t> k) {
            return BEncodedString::Compare(e.key, k) < 0;
        });
        return it != entries.end() && BEncodedString::Compare(it->key, key) == 0;
    }

    void Record(const BEncodedValue& value, size_t start) {
        if (spans_ != nullptr && static_cast<int>(stack_.size()) <= spanDepth_) {
            spans_->push_back(
                {&value, start, source_.Position() - start, static_cast<int>(stack_.size())});
        }
    }

    // The length is read as a signed 32-bit decimal that may carry white space after its digits.
    size_t ReadLength() {
        int64_t length = 0;
        if (source_.TryReadLength(length)) {
            return static_cast<size_t>(length);
        }
        lengthText_.clear();
        bool valid = true;
        bool trailing = false;
        for (;;) {
            int b = source_.Peek();
            if (b < 0 || b == ':') {
                break;
            }
            source_.Skip();
            lengthText_.push_back(static_cast<char>(b));
            if (!valid) {
                continue;
            }
            if (IsDigit(b) && !trailing) {
                length = length * 10 + (b - '0');
                valid = length <= std::numeric_limits<int32_t>::max();
            } else if (IsWhite(b)) {
                trailing = true;
            } else {
                valid = false;
            }
        }
        if (source_.Read() != ':') {
            throw BEncodingException(kInvalidData);
        }
        if (!valid) {
            throw BEncodingException("Invalid BEncodedString. Length was '" +
                                     Utf8::FromLatin1(lengthText_) + "' instead of a number");
        }
        return static_cast<size_t>(length);
    }

    // A string's bytes: where they lie in the input, or, read from a stream, copied into the
    // document's blocks.
    std::span<const uint8_t> ReadStringBytes() {
        const size_t n = ReadLength();
        if constexpr (Source::Contiguous) {
            std::span<const uint8_t> bytes;
            if (!source_.Take(n, bytes)) {
                throw BEncodingException(kCouldntDecodeString);
            }
            return bytes;
        } else {
            BEncodedBytes read;
            if (!source_.ReadBytes(n, read)) {
                throw BEncodingException(kCouldntDecodeString);
            }
            if (n == 0) {
                return {};
            }
            void* copy = arena_->Allocate(n, 1);
            std::memcpy(copy, read.data(), n);
            return {static_cast<const uint8_t*>(copy), n};
        }
    }

    // Bytes a string of the document may keep: a short string holds its own; a long one borrows
    // from the shared input or from the document's blocks, where an unshared input's are copied
    // once.
    std::span<const uint8_t> Keepable(std::span<const uint8_t> bytes) {
        if (!Source::Contiguous || shareInput_ || bytes.size() <= BEncodedBytes::InlineCapacity) {
            return bytes;
        }
        void* copy = arena_->Allocate(bytes.size(), 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        return {static_cast<const uint8_t*>(copy), bytes.size()};
    }

    // Leading zeros, "-0" and an empty digit run are accepted; a magnitude past 64 bits is not.
    int64_t ReadNumber() {
        source_.Skip();  // 'i'
        bool negative = false;
        if (source_.Peek() == '-') {
            negative = true;
            source_.Skip();
        }
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        // magnitude * 10 + digit <= limit, without a division per digit
        const uint64_t cutoff = (uint64_t{1} << 63) / 10;  // the same for both limits
        const uint64_t lastDigit = limit - cutoff * 10;
        uint64_t magnitude = 0;
        for (;;) {
            int b = source_.Peek();
            if (b < 0 || b == 'e') {
                break;
            }
            if (!IsDigit(b)) {
                throw BEncodingException(kInvalidNumber);
            }
            auto digit = static_cast<uint64_t>(b - '0');
            if (magnitude > cutoff || (magnitude == cutoff && digit > lastDigit)) {
                throw BEncodingException(kInvalidNumber);
            }
            magnitude = magnitude * 10 + digit;
            source_.Skip();
        }
        if (source_.Read() != 'e') {
            throw BEncodingException(kInvalidDataDot);
        }
        return negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
    }

    Source& source_;
    int spanDepth_;
    std::vector<RawValueSpan>* spans_;
    bool shareInput_;
    std::span<const std::string_view> skipPath_;
    bool nextOnPath_ = false;  // the dictionary about to open is on the skipped value's path
    size_t skipFrom_ = kNotSkipping;  // while skipping, the depth of the skipped value
    size_t skipStart_ = 0;
    std::optional<RawValueSpan> skipped_;
    std::shared_ptr<Arena> document_;
    Arena* arena_;
    BEncodedValue* done_ = nullptr;  // the value just completed
    std::vector<Frame> stack_;
    std::deque<std::vector<BEncodedValue*>> items_;  // by depth; a deque keeps them in place
    std::deque<Entries> entries_;
    std::string lengthText_;
};

}  // namespace


const char* KindName(BEncodedKind kind) noexcept {
    switch (kind) {
        case BEncodedKind::String:
            return "BEncodedString";
        case BEncodedKind::Number:
            return "BEncodedNumber";
        case BEncodedKind::List:
            return "BEncodedList";
        case BEncodedKind::Dictionary:
            return "BEncodedDictionary";
    }
    return "BEncodedValue";
}

std::optional<RawValueSpan> DecodeResult::SpanOf(const BEncodedValue& value) const {
    for (const auto& span : Spans) {
        if (span.Value == &value) {
            return span;
        }
    }
    return std::nullopt;
}

std::string BEncodedValue::ToString() const {
    switch (Kind()) {
        case BEncodedKind::String:
            return static_cast<const BEncodedString&>(*this).Text();
        case BEncodedKind::Number:
            return std::to_string(static_cast<const BEncodedNumber&>(*this).Number());
        case BEncodedKind::List:
        case BEncodedKind::Dictionary:
            return Utf8::Sanitize(Encode());
    }
    return {};
}

bool BEncodedValue::Equals(const BEncodedValue& other) const {
    if (this == &other) {
        return true;
    }
    if (Kind() != other.Kind()) {
        return false;
    }
    switch (Kind()) {
        case BEncodedKind::String:
            return static_cast<const BEncodedString&>(*this) == static_cast<const BEncodedString&>(other);
        case BEncodedKind::Number:
            return static_cast<const BEncodedNumber&>(*this) == static_cast<const BEncodedNumber&>(other);
        case BEncodedKind::List: {
            const auto& a = DecoderAccess::Items(static_cast<const BEncodedList&>(*this));
            const auto& b = DecoderAccess::Items(static_cast<const BEncodedList&>(other));
            if (a.size() != b.size()) {
                return false;
            }
            for (size_t i = 0; i < a.size(); ++i) {
                if (!a[i]->Equals(*b[i])) {
                    return false;
                }
            }
            return true;
        }
        case BEncodedKind::Dictionary: {
            // Both are in key order.
            const auto& a = DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(*this));
            const auto& b = DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(other));
            if (a.size() != b.size()) {
                return false;
            }
            for (size_t i = 0; i < a.size(); ++i) {
                if (!(a[i].first == b[i].first) || !a[i].second->Equals(*b[i].second)) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

int32_t BEncodedValue::GetHashCode() const {
    switch (Kind()) {
        case BEncodedKind::String:
            return static_cast<const BEncodedString&>(*this).GetHashCode();
        case BEncodedKind::Number:
            return static_cast<const BEncodedNumber&>(*this).GetHashCode();
        case BEncodedKind::List: {
            uint32_t hash = 0;
            for (const auto& item : DecoderAccess::Items(static_cast<const BEncodedList&>(*this))) {
                hash ^= static_cast<uint32_t>(item->GetHashCode());
            }
            return static_cast<int32_t>(hash);
        }
        case BEncodedKind::Dictionary: {
            uint32_t hash = 0;
            for (const auto& [key, item] : DecoderAccess::Entries(static_cast<const BEncodedDictionary&>(*this))) {
                hash ^= static_cast<uint32_t>(key.GetHashCode()) ^ static_cast<uint32_t>(item->GetHashCode());
            }
            return static_cast<int32_t>(hash);
        }
    }
    return 0;
}

std::shared_ptr<BEncodedValue> BEncodedValue::Decode(std::span<const uint8_t> data, bool /*strict*/) {
    SpanSource source(data);
    return Decoder<SpanSource>(source, data.size(), -1, nullptr).Run();
}

std::shared_ptr<BEncodedValue> BEncodedValue::Decode(std::span<const uint8_t> buffer, size_t offset,
                                                     size_t length, bool strict) {
    if (offset > buffer.size() || length > buffer.size() - offset) {
        throw ArgumentOutOfRangeException("length");
    }
    return Decode(buffer.subspan(offset, length), strict);
}

std::shared_ptr<BEncodedValue> BEncodedValue::Decode(std::istream& stream) {
    RawReader reader(stream, true);
    return Decode(reader);
}

std::shared_ptr<BEncodedValue> BEncodedValue::Decode(RawReader& reader) {
    ReaderSource source(reader);
    return Decoder<ReaderSource>(source, Arena::kBlock / 16, -1, nullptr).Run();
}

DecodeResult BEncodedValue::DecodeDocument(std::span<const uint8_t> data, const DecodeOptions& options) {
    return DecodeDocument(data, options, {});
}

DecodeResult BEncodedValue::DecodeDocument(std::span<const uint8_t> data, const DecodeOptions& options,
                                           std::span<const std::string_view> skip) {
    DecodeResult result;
    SpanSource source(data);
    Decoder<SpanSource> decoder(source, data.size(), options.SpanDepth, &result.Spans, options.SharedInput, skip);
    result.Value = decoder.Run();
    result.Skipped = decoder.Skipped();
    result.BytesRead = source.Position();
    return result;
}

}  // namespace Zelvano::BEncoding
