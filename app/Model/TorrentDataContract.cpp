/*
 * Turns a list of TorrentData into one line of data-contract XML and back, keeping no state
 * between calls. Serialize copies an entry's fields out under its two locks and then writes the
 * members in a fixed order; Deserialize walks the parsed elements and fills fresh entries. The
 * writer spells the member names out, while the reader finds them in a table indexed by the Member
 * enum, so a renamed or moved member has to change in both places. A bad value raises
 * DataContractError out of the walk, and the partly built list is dropped with it.
 */
#include "app/Model/TorrentDataContract.h"

#include <array>

#include "app/Model/Common/DataContract.h"

namespace Rivulo::Model {

namespace {

namespace DC = Rivulo::Common::DataContract;
using Rivulo::Common::DataContractError;
using Zelvano::Common::Priority;

// These strings are both written as xmlns values and compared on reading. Changing one makes files
// already saved unreadable or partly skipped: with another ModelNamespace the root no longer
// matches and the whole read fails.
const std::string ModelNamespace = std::string(DC::NamespaceBase) + "Rivulo.Model";
const std::string SystemNamespace = std::string(DC::NamespaceBase) + "System";
const std::string PriorityNamespace = std::string(DC::NamespaceBase) + "Zelvano.Common";

// Searched in both directions, by value in NameOf and by name in ParsePriority. The names are part
// of the file format, so they stay as they are even if an enumerator is renamed.
constexpr std::array<std::pair<Priority, std::string_view>, 7> PriorityNames{{
    {Priority::DoNotDownload, "DoNotDownload"},
    {Priority::Lowest, "Lowest"},
    {Priority::Low, "Low"},
    {Priority::Normal, "Normal"},
    {Priority::High, "High"},
    {Priority::Highest, "Highest"},
    {Priority::Immediate, "Immediate"},
}};

std::string_view NameOf(Priority priority) {
    for (const auto& [value, name] : PriorityNames) {
        if (value == priority) {
            return name;
        }
    }
    // Not one of the seven (a value the engine never sets): the nearest meaning.
    return "Normal";
}

// The match is exact and case-sensitive: "Low" is found, "low" or " Low" is not. ReadPriorities
// therefore trims the text before the call.
Priority ParsePriority(std::string_view text) {
    for (const auto& [value, name] : PriorityNames) {
        if (name == text) {
            return value;
        }
    }
    // The text comes from the file and can have any length, so the message quotes at most its
    // first 64 characters.
    throw DataContractError("Invalid priority \"" + std::string(text.substr(0, 64)) + "\"");
}

// Uses the prefix i without declaring it; Serialize binds it on the root element, so the output is
// valid only inside that root.
void Nil(std::string& out, std::string_view name) {
    out += '<';
    out += name;
    out += " i:nil=\"true\"/>";
}

// Appends the text as it stands, so the caller escapes it first. Numbers, durations and booleans
// are passed directly; free text goes through TextElement.
void Element(std::string& out, std::string_view name, std::string_view escapedText) {
    out += '<';
    out += name;
    if (escapedText.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    out += escapedText;
    out += "</";
    out += name;
    out += '>';
}

// Keeps an unset text apart from an empty one: nullopt becomes a nil element, while "" becomes
// <name/>, which ReadText does not take for nil.
void TextElement(std::string& out, std::string_view name, const std::optional<std::string>& text) {
    if (!text) {
        Nil(out, name);
        return;
    }
    std::string escaped;
    DC::AppendEscaped(escaped, *text);
    Element(out, name, escaped);
}

// The twelve members, in their order.
enum Member { Date, Downloaded, Uploaded, Elapsed, FilesPriority, IsActive, Name, NewFolder, Order, TargetKey,
              TorrentFile, Uri, MemberCount };
// Entry m names the member whose enum value is m, so both lists must be edited together. A
// forgotten name at the end still compiles and leaves an empty view there.
constexpr std::array<std::string_view, MemberCount> MemberNames{
    "Date", "_dataBytesDownloaded", "_dataBytesUploaded", "_elapsedTime", "_filesPriority", "_isActive",
    "_name", "_newFolderCreated", "_order", "_targetFolderKey", "_torrentFileName", "_uri"};

bool IsModelElement(const pugi::xml_node& node, std::string_view localName) {
    return DC::LocalName(node) == localName && DC::NamespaceOf(node) == ModelNamespace;
}

// For members whose field has no unset state, such as numbers and booleans. Called before the
// parse, so that nil is reported by member name and not as a malformed number.
void RequireValue(const pugi::xml_node& node) {
    if (DC::IsNil(node)) {
        throw DataContractError("The member " + std::string(DC::LocalName(node)) + " cannot be nil");
    }
}

}  // namespace



// Entries are locked one after another, not together, so the result is consistent within a group
// of fields but not one moment of the whole list.
std::string TorrentDataContract::Serialize(const std::vector<std::shared_ptr<TorrentData>>& list) {
    std::string out;
    // An estimate that saves regrowth, not a limit: ten entries reserve 256 + 7000 = 7256
    // characters, and longer content still fits by growing.
    out.reserve(256 + list.size() * 700);
    out += "<ArrayOfTorrentData xmlns=\"";
    out += ModelNamespace;
    out += "\" xmlns:i=\"";
    out += DC::InstanceNamespace;
    out += '"';
    if (list.empty()) {
        out += "/>";
        return out;
    }
    out += '>';
    for (const auto& entry : list) {
        // A null entry is written as nil and not left out, so the positions of the others survive
        // a round trip.
        if (!entry) {
            Nil(out, "TorrentData");
            continue;
        }
        TorrentData& d = *entry;
        std::optional<Rivulo::Common::DateTimeOffset> date;
        std::optional<std::string> uri, fileName, key, name;
        std::optional<std::vector<Priority>> priorities;
        bool newFolder = false, active = false;
        {
            // Only copies are made under the lock; escaping and formatting follow without it, so a
            // long list does not hold up users of the entry.
            std::lock_guard lock(d.lock_);
            date = d.date_;
            uri = d.uri_;
            fileName = d.torrentFileName_;
            key = d.targetFolderKey_;
            name = d.name_;
            priorities = d.filesPriority_;
            newFolder = d.newFolderCreated_;
            active = d.isActive_;
        }
        int64_t downloaded = 0, uploaded = 0;
        int32_t order = 0;
        TorrentData::Ticks elapsed{0};
        {
            // The counters have a lock of their own. It is taken after lock_ is released, so the
            // two are not held together here and no lock order arises.
            std::lock_guard lock(d.valuesLock_);
            downloaded = d.dataBytesDownloaded_;
            uploaded = d.dataBytesUploaded_;
            order = d.order_;
            elapsed = d.elapsedTime_;
        }
        out += "<TorrentData>";
        if (date) {
            // The prefix a is declared on the member itself because its meaning changes: the
            // System namespace here, the Priority namespace in _filesPriority.
            out += "<Date xmlns:a=\"";
            out += SystemNamespace;
            out += "\"><a:DateTime>";
            out += DC::FormatUtc(date->Utc);
            out += "</a:DateTime><a:OffsetMinutes>";
            out += std::to_string(date->OffsetMinutes);
            out += "</a:OffsetMinutes></Date>";
        } else {
            Nil(out, "Date");
        }
        Element(out, "_dataBytesDownloaded", std::to_string(downloaded));
        Element(out, "_dataBytesUploaded", std::to_string(uploaded));
        Element(out, "_elapsedTime", DC::FormatDuration(elapsed));
        // Three states are kept apart: unset gives nil, an empty vector gives an empty element,
        // and a filled one gives a Priority element per file in vector order.
        if (priorities) {
            out += "<_filesPriority xmlns:a=\"";
            out += PriorityNamespace;
            out += '"';
            if (priorities->empty()) {
                out += "/>";
            } else {
                out += '>';
                for (Priority p : *priorities) {
                    out += "<a:Priority>";
                    out += NameOf(p);
                    out += "</a:Priority>";
                }
                out += "</_filesPriority>";
            }
        } else {
            Nil(out, "_filesPriority");
        }
        Element(out, "_isActive", active ? "true" : "false");
        TextElement(out, "_name", name);
        Element(out, "_newFolderCreated", newFolder ? "true" : "false");
        Element(out, "_order", std::to_string(order));
        TextElement(out, "_targetFolderKey", key);
        TextElement(out, "_torrentFileName", fileName);
        TextElement(out, "_uri", uri);
        out += "</TorrentData>";
    }
    out += "</ArrayOfTorrentData>";
    return out;
}

namespace {

std::optional<Rivulo::Common::DateTimeOffset> ReadDate(const pugi::xml_node& node) {
    if (DC::IsNil(node)) {
        return std::nullopt;
    }
    std::optional<Rivulo::Common::UtcTime> utc;
    std::optional<int16_t> offset;
    DC::ForEachElement(node, [&](const pugi::xml_node& child) {
        if (DC::NamespaceOf(child) != SystemNamespace) {
            return;
        }
        std::string_view local = DC::LocalName(child);
        // The two conditions on utc and offset enforce the order and ignore repeats. With
        // OffsetMinutes before DateTime, the offset is passed over, stays unset and the date fails
        // below.
        if (local == "DateTime" && !utc && !offset) {
            RequireValue(child);
            utc = DC::ParseDateTime(DC::Text(child));
        } else if (local == "OffsetMinutes" && utc && !offset) {
            RequireValue(child);
            offset = DC::ParseInt16(DC::Text(child));
        }
    });
    if (!utc || !offset) {
        throw DataContractError("A date needs its DateTime and OffsetMinutes");
    }
    // The offset may reach 840 minutes, which is 14 hours, to either side; 840 passes and 841
    // fails the read.
    if (*offset < -840 || *offset > 840) {
        throw DataContractError("Invalid date offset " + std::to_string(*offset));
    }
    return Rivulo::Common::DateTimeOffset{*utc, *offset};
}

std::optional<std::vector<Priority>> ReadPriorities(const pugi::xml_node& node) {
    if (DC::IsNil(node)) {
        return std::nullopt;
    }
    std::vector<Priority> priorities;
    DC::ForEachElement(node, [&](const pugi::xml_node& child) {
        if (DC::LocalName(child) != "Priority" || DC::NamespaceOf(child) != PriorityNamespace) {
            return;
        }
        RequireValue(child);
        std::string text = DC::Text(child);
        // Text of an indented file can carry line breaks around the name. The view points into
        // text, which must stay alive until ParsePriority returns.
        std::string_view trimmed = text;
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\n' || trimmed.front() == '\t' || trimmed.front() == '\r')) {
            trimmed.remove_prefix(1);
        }
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\n' || trimmed.back() == '\t' || trimmed.back() == '\r')) {
            trimmed.remove_suffix(1);
        }
        priorities.push_back(ParsePriority(trimmed));
    });
    return priorities;
}

std::optional<std::string> ReadText(const pugi::xml_node& node) {
    if (DC::IsNil(node)) {
        return std::nullopt;
    }
    return DC::Text(node);
}

}  // namespace

std::vector<std::shared_ptr<TorrentData>> TorrentDataContract::Deserialize(std::string_view bytes) {
    pugi::xml_document document;
    DC::Load(document, bytes);
    pugi::xml_node root = document.document_element();
    if (!IsModelElement(root, "ArrayOfTorrentData")) {
        throw DataContractError("The root is not a list of TorrentData");
    }
    std::vector<std::shared_ptr<TorrentData>> list;
    DC::ForEachElement(root, [&](const pugi::xml_node& item) {
        if (!IsModelElement(item, "TorrentData")) {
            return;
        }
        // Nil entries come back as null pointers, so callers have to expect them in the list.
        if (DC::IsNil(item)) {
            list.push_back(nullptr);
            return;
        }
        // The fields are set without the entry's locks, as it has not been put into the list yet.
        // Members absent from the file keep what CreateForReading gave them.
        auto entry = TorrentData::CreateForReading();
        TorrentData& d = *entry;
        // Index of the last member accepted. The search starts after it, so gaps are allowed but
        // steps back are not: after Date (0), _order (8) is taken; a later _name (6) is no longer
        // found, and neither is a second _order.
        int last = -1;
        DC::ForEachElement(item, [&](const pugi::xml_node& child) {
            if (DC::NamespaceOf(child) != ModelNamespace) {
                return;
            }
            std::string_view local = DC::LocalName(child);
            int match = -1;
            for (int m = last + 1; m < MemberCount; ++m) {
                if (MemberNames[m] == local) {
                    match = m;
                    break;
                }
            }
            if (match < 0) {
                return;  // another member, or a known one out of order
            }
            last = match;
            // Cases with RequireValue refuse nil. The date, the priorities and the texts map nil
            // to an unset field instead.
            switch (match) {
                case Date: d.date_ = ReadDate(child); break;
                case Downloaded: RequireValue(child); d.dataBytesDownloaded_ = DC::ParseInt64(DC::Text(child)); break;
                case Uploaded: RequireValue(child); d.dataBytesUploaded_ = DC::ParseInt64(DC::Text(child)); break;
                case Elapsed: RequireValue(child); d.elapsedTime_ = DC::ParseDuration(DC::Text(child)); break;
                case FilesPriority: d.filesPriority_ = ReadPriorities(child); break;
                case IsActive: RequireValue(child); d.isActive_ = DC::ParseBoolean(DC::Text(child)); break;
                case Name: d.name_ = ReadText(child); break;
                case NewFolder: RequireValue(child); d.newFolderCreated_ = DC::ParseBoolean(DC::Text(child)); break;
                case Order: RequireValue(child); d.order_ = DC::ParseInt32(DC::Text(child)); break;
                case TargetKey: d.targetFolderKey_ = ReadText(child); break;
                case TorrentFile: d.torrentFileName_ = ReadText(child); break;
                case Uri: d.uri_ = ReadText(child); break;
                default: break;
            }
        });
        list.push_back(std::move(entry));
    });
    return list;
}

}  // namespace Rivulo::Model
