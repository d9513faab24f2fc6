// A declared string length larger than the input must fail before memory of that size is reserved.
// This file replaces the global operator new to see the largest request made while a test watches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/metainfo/BEncoding.h"

namespace {

thread_local bool watching = false;
thread_local size_t largest = 0;
thread_local size_t calls = 0;

// Out of line, so that the compiler does not pair an inlined new with free().
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(size_t size) {
    if (watching && size > largest) {
        largest = size;
    }
    if (watching) {
        ++calls;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }

namespace Zelvano::BEncoding {
namespace {

// The largest single allocation made while decoding `input` from an array and from a stream; the
// decode must fail with "Couldn't decode string" both ways.
size_t LargestAllocationWhileFailing(const std::string& input) {
    std::vector<uint8_t> data(input.begin(), input.end());
    std::istringstream stream(input);
    size_t result = 0;
    for (int way = 0; way < 2; ++way) {
        largest = 0;
        watching = true;
        try {
            if (way == 0) {
                BEncodedValue::Decode(data);
            } else {
                BEncodedValue::Decode(stream);
            }
            watching = false;
            ADD_FAILURE() << "decoded";
        } catch (const BEncodingException& e) {
            watching = false;
            EXPECT_STREQ(e.what(), "Couldn't decode string");
        }
        result = std::max(result, largest);
    }
    return result;
}

TEST(BEncodingAllocation, AHugeDeclaredLengthReservesOnlyWhatTheInputHolds) {
    // 2 GB declared, 1000 bytes present.
    EXPECT_LT(LargestAllocationWhileFailing("2000000000:" + std::string(1000, 'x')), 1u << 20);
    EXPECT_LT(LargestAllocationWhileFailing("l1:ad1:b2147483647:abcee"), 1u << 20);
    // A stream that really holds 3 MB of a 4 MB declared string grows with the data it reads.
    EXPECT_LT(LargestAllocationWhileFailing("4000000:" + std::string(3000000, 'y')), 8u << 20);
}

// Values, the arrays of lists and dictionaries and long strings share the document's blocks: the
// allocations of a decode grow with its size in blocks, not with its number of values.
TEST(BEncodingAllocation, ADecodeAllocatesBlocksNotValues) {
    std::string text = "l";
    for (int i = 0; i < 2000; ++i) {
        text += "d3:key" + std::to_string(30 + i % 10) + ":" + std::string(30 + i % 10, 'v') + "4:listli1ei2eee";
    }
    text += "e";
    const std::vector<uint8_t> data(text.begin(), text.end());  // about 130 kB, 12 000 values
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        DecodeOptions options;
        if (shared) {
            options.SharedInput = std::shared_ptr<const void>(std::shared_ptr<void>(), data.data());
        }
        calls = 0;
        watching = true;
        auto result = BEncodedValue::DecodeDocument(data, options);
        watching = false;
        ASSERT_EQ(Cast<BEncodedList>(result.Value)->Count(), 2000u);
        EXPECT_LT(calls, 64u) << "allocations for 12 000 values";
    }
}

}  // namespace
}  // namespace Zelvano::BEncoding
