/*
 * Turns the query of a tracker request into parameters and runs the request through the listener's
 * events. The text form of Handle parses and passes on to the map form, which builds a scrape or
 * announce object, raises it and returns the response that object holds.
 */
#include "engine/tracker/server/ListenerBase.h"

#include <vector>

#include "engine/metainfo/Exceptions.h"

namespace Zelvano::Tracker::Listeners {

ParameterMap ListenerBase::ParseQuery(const std::string& text) {
    std::string_view rest(text);
    // A text without "?" is taken as a query from its first character.
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        rest = rest.substr(mark + 1);
    }
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The loop runs one step past the end so that the last piece is closed too.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '&' || rest[i] == '=') {
            pieces.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    ParameterMap result;
    // Pieces pair up by position: "a=1&b=2" splits into a, 1, b, 2. A last piece without a partner
    // is left out, so an empty query gives an empty map.
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        if (!result.emplace(std::string(pieces[i]), std::string(pieces[i + 1])).second) {
            throw ArgumentException("An item with the same key has already been added. Key: " +
                                    std::string(pieces[i]));
        }
    }
    return result;
}

std::shared_ptr<BEncoding::BEncodedDictionary> ListenerBase::Handle(const std::string& queryString,
                                                                    const std::string& remoteAddress,
                                                                    bool isScrape) {
    return Handle(ParseQuery(queryString), remoteAddress, isScrape);
}

std::shared_ptr<BEncoding::BEncodedDictionary> ListenerBase::Handle(const ParameterMap& collection,
                                                                    const std::string& remoteAddress,
                                                                    bool isScrape) {
    if (remoteAddress.empty()) {
        throw ArgumentNullException("remoteAddress");
    }
    if (isScrape) {
        ScrapeParameters e(collection, remoteAddress);
        RaiseScrapeReceived(e);
        return e.Response();
    }
    AnnounceParameters e(collection, remoteAddress);
    // An announce that is not valid is answered with the response it already holds, and the event
    // is not raised.
    if (!e.IsValid()) {
        return e.Response();
    }
    RaiseAnnounceReceived(e);
    return e.Response();
}

}  // namespace Zelvano::Tracker::Listeners
