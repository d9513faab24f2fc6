/*
 * Splits an address once, in the constructor, into a base, a list of query pieces and a fragment,
 * and joins them again in ToString. Lookups and additions both go through Find, so they agree on
 * which parameter a name means. A piece is written back from its own text until Add replaces its
 * value.
 */
#include "engine/tracker/UriQueryBuilder.h"

#include <algorithm>
#include <cctype>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Common {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    // The unsigned char casts are needed because tolower is undefined for negative char values,
    // which bytes above 127 can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

UriQueryBuilder::UriQueryBuilder(std::string uri) {
    // The fragment is cut off first, so a "?" inside it does not start a query and added
    // parameters land before the "#".
    if (const auto hash = uri.find('#'); hash != std::string::npos) {
        fragment_ = uri.substr(hash);
        uri.erase(hash);
    }
    const auto question = uri.find('?');
    base_ = uri.substr(0, question);
    // With nothing after the "?" the list stays empty, and ToString writes a "?" only once a
    // parameter is added.
    if (question == std::string::npos || question + 1 == uri.size()) {
        return;
    }
    const std::string_view query = std::string_view(uri).substr(question + 1);
    size_t start = 0;
    // Empty pieces count too: "a&&b=1" gives "a", "" and "b=1", and a trailing "&" gives one last
    // empty piece.
    for (;;) {
        const auto end = query.find('&', start);
        const auto piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        Parameter parameter;
        parameter.verbatim = std::string(piece);
        // Split at the first "=" only: a value such as a pass key "ab==" keeps its own.
        if (const auto equals = piece.find('='); equals != std::string_view::npos) {
            parameter.name = std::string(piece.substr(0, equals));
            parameter.value = std::string(piece.substr(equals + 1));
        } else {
            parameter.name = std::string(piece);
        }
        parameters_.push_back(std::move(parameter));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
}

const UriQueryBuilder::Parameter* UriQueryBuilder::Find(std::string_view name) const {
    for (const auto& parameter : parameters_) {
        if (SameName(parameter.name, name)) {
            return &parameter;
        }
    }
    return nullptr;
}

UriQueryBuilder& UriQueryBuilder::Add(std::string_view name, std::string value) {
    // The cast only undoes the const that Find adds; the builder itself is not const here.
    if (auto* existing = const_cast<Parameter*>(Find(name))) {
        existing->value = std::move(value);
        // From now on ToString ignores the verbatim text but keeps the address's spelling of the
        // name: adding "KEY" with "2" to "?key=1&key=3" gives "?key=2&key=3".
        existing->replaced = true;
        return *this;
    }
    Parameter parameter;
    parameter.name = std::string(name);
    parameter.value = std::move(value);
    parameter.replaced = true;
    parameters_.push_back(std::move(parameter));
    return *this;
}

bool UriQueryBuilder::Contains(std::string_view name) const { return Find(name) != nullptr; }

std::string UriQueryBuilder::operator[](std::string_view name) const {
    const auto* parameter = Find(name);
    if (!parameter) {
        throw KeyNotFoundException();
    }
    return parameter->value.value_or(std::string());
}

std::string UriQueryBuilder::ToString() const {
    std::string uri = base_;
    for (size_t i = 0; i < parameters_.size(); ++i) {
        const auto& parameter = parameters_[i];
        uri += i == 0 ? '?' : '&';
        if (parameter.replaced) {
            uri += parameter.name + "=" + parameter.value.value_or(std::string());
        } else {
            uri += parameter.verbatim;
        }
    }
    return uri + fragment_;
}

}  // namespace Zelvano::Common
