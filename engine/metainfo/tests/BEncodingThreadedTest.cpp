// Values from one decode share their storage; they may be changed and let go of on any thread, in
// any order. Large documents decoded and dropped on many threads at once pass their blocks on
// through one pool.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/metainfo/BEncoding.h"

namespace Zelvano::BEncoding {
namespace {

TEST(BEncodingThreaded, ValuesOfOneDecodeAreReleasedOnManyThreads) {
    std::string input = "l";
    for (int i = 0; i < 400; ++i) {
        input += "d1:ai" + std::to_string(i) + "e1:b30:" + std::string(30, 'x') + "1:c4:spame";
    }
    input += "e";
    std::vector<uint8_t> data(input.begin(), input.end());

    for (int round = 0; round < 20; ++round) {
        auto list = BEncodedValue::Decode<BEncodedList>(data);
        constexpr int kThreads = 4;
        std::vector<std::vector<std::shared_ptr<BEncodedValue>>> shares(kThreads);
        for (size_t i = 0; i < list->Count(); ++i) {
            shares[i % kThreads].push_back((*list)[i]);
        }
        std::atomic<int> ready{0};
        std::atomic<int64_t> sum{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                auto mine = std::move(shares[static_cast<size_t>(t)]);
                ++ready;
                while (ready < kThreads + 1) {
                }
                for (auto& value : mine) {
                    auto dict = Cast<BEncodedDictionary>(value);
                    sum += Cast<BEncodedNumber>((*dict)["a"])->Number();
                    // Each change asks the one document to free it, from every thread at once.
                    dict->Set("d", std::make_shared<BEncodedString>(std::string(40, 'y')));
                    Cast<BEncodedString>((*dict)["b"])->SetText(std::string(50, 'z'));
                    value.reset();
                }
            });
        }
        while (ready < kThreads) {
        }
        ++ready;
        list.reset();  // the root goes while the items are still in use elsewhere
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(sum, 399 * 400 / 2);
    }
}

TEST(BEncodingThreaded, LargeDocumentsComeAndGoOnManyThreads) {
    // Enough values that each document reaches the full-size blocks the pool passes on.
    std::string input = "l";
    for (int i = 0; i < 60000; ++i) {
        input += "i" + std::to_string(i) + "e";
    }
    input += "e";
    const std::vector<uint8_t> data(input.begin(), input.end());
    constexpr int kThreads = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                auto list = BEncodedValue::Decode<BEncodedList>(data);
                if (list->Encode() != data) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Zelvano::BEncoding
