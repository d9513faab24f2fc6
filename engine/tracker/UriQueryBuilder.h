#pragma once

// Adds parameters to the query of a tracker address. The address's own query stays as written and
// in place: each "&"-separated piece is kept verbatim (a bare name, an empty piece, a value holding
// "=", a name given twice). A name that is added and that the address already carries (compared
// without case) replaces the value of its first occurrence; other names are appended in the order
// they are added. Values are placed as they are: the caller percent-encodes them first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Zelvano::Common {

class UriQueryBuilder {
public:
    explicit UriQueryBuilder(std::string uri);

    // Sets the parameter (see above) and returns the builder, so that calls chain.
    UriQueryBuilder& Add(std::string_view name, std::string value);
    bool Contains(std::string_view name) const;
    // The value of the first occurrence ("" for a bare name); KeyNotFoundException when absent.
    std::string operator[](std::string_view name) const;

    std::string ToString() const;

private:
    struct Parameter {
        std::string name;
        std::optional<std::string> value;  // none: a bare name
        std::string verbatim;              // the address's own text, until the value is replaced
        bool replaced = false;
    };
    const Parameter* Find(std::string_view name) const;

    std::string base_;      // up to the "?"
    std::string fragment_;  // from the "#", if any
    std::vector<Parameter> parameters_;
};

}  // namespace Zelvano::Common
