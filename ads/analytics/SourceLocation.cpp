#include "ads/analytics/SourceLocation.h"

namespace Orvel::Analytics {

namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '~';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// The position of the keyword "operator" standing as a name of its own, or npos.
size_t FindOperator(std::string_view text) {
    constexpr std::string_view keyword = "operator";
    for (size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + 1)) {
        bool startsName = at == 0 || !IsNameChar(text[at - 1]);
        size_t after = at + keyword.size();
        bool endsKeyword = after >= text.size() || !IsNameChar(text[after]);
        if (startsName && endsKeyword) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string BareFunctionName(std::string_view description) {
    std::string_view text = description;
    // GCC appends template arguments as " [with T = int]".
    if (size_t with = text.find(" [with "); with != std::string_view::npos) {
        text = text.substr(0, with);
    }
    // A lambda is described as its enclosing function followed by "::<lambda(...)>".
    if (size_t lambda = text.find("::<lambda"); lambda != std::string_view::npos) {
        text = text.substr(0, lambda);
    }

    if (size_t op = FindOperator(text); op != std::string_view::npos) {
        size_t from = op + 8;
        if (text.substr(from, 2) == "()") {  // the call operator's own parentheses
            from += 2;
        }
        size_t paren = text.find('(', from);
        return std::string(Trim(text.substr(op, paren == std::string_view::npos ? text.size() - op : paren - op)));
    }

    // The parameter list is the first '(' outside template arguments that follows a name; a '('
    // after a blank opens a declarator such as "int (* F())(int)".
    int angle = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == '(' && angle == 0 && i > 0 && IsNameChar(text[i - 1])) {
            size_t begin = i;
            while (begin > 0 && IsNameChar(text[begin - 1])) {
                --begin;
            }
            return std::string(text.substr(begin, i - begin));
        }
    }
    return std::string(Trim(text));
}

}  // namespace Orvel::Analytics
