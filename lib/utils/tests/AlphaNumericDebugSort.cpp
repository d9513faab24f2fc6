// Sorting under libstdc++'s debug mode, which checks the comparator while it sorts. Kept in a
// file of its own with no test framework in it, because debug mode changes the standard
// containers; it talks to the tests through plain types only.
#define _GLIBCXX_DEBUG 1

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/utils/Tools.h"

namespace Orvel::Utils::Testing {

size_t SortNamesInDebugMode(unsigned seed, size_t count) {
    static const char alphabet[] = {'a', 'B', '0', '1', '9', '.', ' '};
    std::mt19937 random(seed);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        size_t length = random() % 9;
        for (size_t k = 0; k < length; ++k) {
            name += alphabet[random() % sizeof alphabet];
        }
        names.push_back(name);
    }
    auto less = [](const std::string& a, const std::string& b) { return Tools::AlphaNumericCompare(a, b) < 0; };
    std::sort(names.begin(), names.end(), less);
    std::stable_sort(names.begin(), names.end(), less);
    // The binary searches check, in debug mode, that the range is partitioned for each probe; they
    // must find every probe.
    size_t found = 0;
    for (size_t i = 0; i < names.size(); i += 20) {
        found += std::binary_search(names.begin(), names.end(), names[i], less) ? 1 : 0;
        auto range = std::equal_range(names.begin(), names.end(), names[i], less);
        found += range.first != range.second ? 1 : 0;
    }
    return std::is_sorted(names.begin(), names.end(), less) ? found : 0;
}

}  // namespace Orvel::Utils::Testing
