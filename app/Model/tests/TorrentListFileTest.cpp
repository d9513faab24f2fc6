/*
 * Checks the XML form of the torrent list by passing whole documents through TorrentDataContract
 * and single dates and durations through the DataContract helpers. A golden document is read,
 * compared value by value and written back byte for byte; entries built in memory cover writing on
 * its own. The remaining tests draw the line between input that fails the whole read and input
 * that is skipped. The constants at the top are pieces of markup that the tests join into
 * documents, so a change to one of them alters both the input and the expected output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Model/Common/DataContract.h"
#include "app/Model/TorrentDataContract.h"

using namespace Rivulo::Model;
using Rivulo::Common::DataContractError;
using Rivulo::Common::DateTimeOffset;
using Rivulo::Common::Ticks;
using Zelvano::Common::Priority;
namespace DC = Rivulo::Common::DataContract;

namespace {

// The tag is left open on purpose: callers add > for a list with content, /> for an empty one, or
// further attributes first.
const std::string Root =
    R"(<ArrayOfTorrentData xmlns="http://schemas.datacontract.org/2004/07/Rivulo.Model" xmlns:i="http://www.w3.org/2001/XMLSchema-instance")";
const std::string DateOpen = R"(<Date xmlns:a="http://schemas.datacontract.org/2004/07/System">)";
// The prefix a is declared on the member itself, and for another namespace than in DateOpen, so it
// means something different in each of the two elements.
const std::string PrioritiesOpen = R"(<_filesPriority xmlns:a="http://schemas.datacontract.org/2004/07/Zelvano.Common">)";

// Holds raw & separators, which the XML must escape, next to percent sequences, which must pass
// through untouched.
const std::string Magnet =
    "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=two%20words&tr=udp%3A%2F%2F127.0.0.1%3A6969"
    "&tr=http://127.0.0.1:8080/announce?a=1&b=2";

// The Part's edge cases in one file, as the writer puts them.
std::string GoldenList() {
    std::string magnetEscaped;
    DC::AppendEscaped(magnetEscaped, Magnet);
    // Date comes first and the other members follow in alphabetical order. The reader relies on
    // this order, because a member that comes after its place is skipped. Nil and empty are both
    // present, as in the names of the third and fourth entries, and have to stay distinct to be
    // written back the same.
    return Root + ">" +
           // 14:00 at UTC+03:00 on 1 May 2020, three priorities, 1 day 2 hours, escaped name.
           "<TorrentData>" + DateOpen +
           "<a:DateTime>2020-05-01T11:00:00Z</a:DateTime><a:OffsetMinutes>180</a:OffsetMinutes></Date>"
           "<_dataBytesDownloaded>123456789012</_dataBytesDownloaded><_dataBytesUploaded>-5</_dataBytesUploaded>"
           "<_elapsedTime>P1DT2H</_elapsedTime>" +
           PrioritiesOpen +
           "<a:Priority>Normal</a:Priority><a:Priority>DoNotDownload</a:Priority><a:Priority>Immediate</a:Priority>"
           "</_filesPriority>"
           "<_isActive>true</_isActive><_name>Caf\xC3\xA9 &amp; &lt;friends&gt;</_name>"
           "<_newFolderCreated>true</_newFolderCreated><_order>2</_order>"
           "<_targetFolderKey>0123456789abcdef0123456789abcdef</_targetFolderKey>"
           "<_torrentFileName>Caf\xC3\xA9.torrent</_torrentFileName><_uri i:nil=\"true\"/></TorrentData>"
           // A magnet entry: nil date, zero duration, nil list and texts.
           "<TorrentData><Date i:nil=\"true\"/><_dataBytesDownloaded>0</_dataBytesDownloaded>"
           "<_dataBytesUploaded>0</_dataBytesUploaded><_elapsedTime>PT0S</_elapsedTime>"
           "<_filesPriority i:nil=\"true\"/><_isActive>false</_isActive><_name>two words</_name>"
           "<_newFolderCreated>false</_newFolderCreated><_order>-1</_order><_targetFolderKey i:nil=\"true\"/>"
           "<_torrentFileName i:nil=\"true\"/><_uri>" +
           magnetEscaped +
           "</_uri></TorrentData>"
           // 1.5 seconds, seven fraction digits and a western offset.
           "<TorrentData>" + DateOpen +
           "<a:DateTime>2021-12-31T23:59:59.1234567Z</a:DateTime><a:OffsetMinutes>-300</a:OffsetMinutes></Date>"
           "<_dataBytesDownloaded>1</_dataBytesDownloaded><_dataBytesUploaded>2</_dataBytesUploaded>"
           "<_elapsedTime>PT1.5S</_elapsedTime>"
           "<_filesPriority xmlns:a=\"http://schemas.datacontract.org/2004/07/Zelvano.Common\"/><_isActive>false</_isActive><_name/><_newFolderCreated>false</_newFolderCreated>"
           "<_order>0</_order><_targetFolderKey i:nil=\"true\"/><_torrentFileName>b.torrent</_torrentFileName>"
           "<_uri i:nil=\"true\"/></TorrentData>"
           // 90 seconds.
           "<TorrentData><Date i:nil=\"true\"/><_dataBytesDownloaded>9223372036854775807</_dataBytesDownloaded>"
           "<_dataBytesUploaded>0</_dataBytesUploaded><_elapsedTime>PT1M30S</_elapsedTime>"
           "<_filesPriority i:nil=\"true\"/><_isActive>false</_isActive><_name i:nil=\"true\"/>"
           "<_newFolderCreated>false</_newFolderCreated><_order>1</_order><_targetFolderKey i:nil=\"true\"/>"
           "<_torrentFileName i:nil=\"true\"/><_uri i:nil=\"true\"/></TorrentData>"
           "<TorrentData i:nil=\"true\"/>"
           "</ArrayOfTorrentData>";
}

// The text gives the UTC time and the offset is only stored beside it, not applied: 11:00 with 180
// minutes stands for 14:00 local time.
DateTimeOffset At(const char* utc, int16_t offset) { return DateTimeOffset{DC::ParseDateTime(utc), offset}; }

TEST(TorrentListFileTest, TheGoldenListReadsAsItsValuesAndWritesBackByteForByte) {
    const std::string golden = GoldenList();
    auto list = TorrentDataContract::Deserialize(golden);
    ASSERT_EQ(list.size(), 5u);
    // Stops the test before a null entry is dereferenced below. The fifth entry is nil in the
    // document and must come back as a null pointer, so that it keeps its place in the list.
    ASSERT_TRUE(list[0] && list[1] && list[2] && list[3]);
    EXPECT_EQ(list[4], nullptr);

    TorrentData& first = *list[0];
    EXPECT_EQ(first.Date(), At("2020-05-01T11:00:00Z", 180));
    EXPECT_EQ(first.DataBytesDownloaded(), 123456789012);
    EXPECT_EQ(first.DataBytesUploaded(), -5);
    // P1DT2H is one day and two hours, 24 + 2 = 26 hours.
    EXPECT_EQ(first.ElapsedTime(), std::chrono::hours(26));
    EXPECT_EQ(first.FilesPriority(), (std::vector<Priority>{Priority::Normal, Priority::DoNotDownload, Priority::Immediate}));
    EXPECT_TRUE(first.IsActiveState());
    EXPECT_EQ(first.Name(), "Caf\xC3\xA9 & <friends>");
    EXPECT_TRUE(first.NewFolderCreated());
    EXPECT_EQ(first.Order(), 2);
    EXPECT_EQ(first.TargetFolderKey(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(first.TorrentFileName(), "Caf\xC3\xA9.torrent");
    EXPECT_EQ(first.Uri(), std::nullopt);

    TorrentData& magnet = *list[1];
    EXPECT_EQ(magnet.Date(), std::nullopt);
    EXPECT_EQ(magnet.ElapsedTime(), Ticks(0));
    EXPECT_EQ(magnet.FilesPriority(), std::nullopt);
    EXPECT_EQ(magnet.Order(), -1);
    EXPECT_EQ(magnet.Uri(), Magnet);
    EXPECT_EQ(magnet.TorrentFileName(), std::nullopt);
    EXPECT_EQ(magnet.TargetFolderKey(), std::nullopt);

    EXPECT_EQ(list[2]->ElapsedTime(), std::chrono::milliseconds(1500));
    // The remainder after whole seconds is the fraction .1234567. At seven digits one tick is 100
    // ns, which gives 1234567 ticks, so no digit is lost.
    EXPECT_EQ(list[2]->Date()->Utc.time_since_epoch() % std::chrono::seconds(1), Ticks(1234567));
    EXPECT_EQ(list[2]->Date()->OffsetMinutes, -300);
    // An empty element gives an empty list, while the nil of the magnet entry gives no list at
    // all.
    EXPECT_EQ(list[2]->FilesPriority(), std::vector<Priority>{});
    EXPECT_EQ(list[3]->ElapsedTime(), std::chrono::seconds(90));
    EXPECT_EQ(list[3]->DataBytesDownloaded(), INT64_MAX);

    // Covers what the getters above do not tell, such as a nil name against an empty one, and the
    // null fifth entry.
    EXPECT_EQ(TorrentDataContract::Serialize(list), golden);
}

TEST(TorrentListFileTest, EntriesBuiltInMemoryWriteTheExpectedBytesAndAnEmptyListIsTheBareRoot) {
    // Makes an entry without a torrent manager. What is not set here keeps its zero value and is
    // written as 0, false, PT0S or nil, as the expected text shows.
    auto entry = TorrentData::CreateForReading();
    entry->SetDate(At("2020-05-01T11:00:00Z", 180));
    entry->SetName("n");
    entry->SetIsActiveState(true);
    entry->SetTorrentFileName(std::string("n.torrent"));
    entry->SetFilesPriority(std::vector<Priority>{Priority::High, Priority::Lowest});
    entry->SetUri(Magnet);
    std::string magnetEscaped;
    DC::AppendEscaped(magnetEscaped, Magnet);
    // Every & must have become &amp;, so the raw &dn of the link may no longer appear. This checks
    // the escaping itself, since the expected text below is built with the same helper.
    EXPECT_EQ(magnetEscaped.find("&d"), std::string::npos);
    const std::string expected =
        Root + "><TorrentData>" + DateOpen +
        "<a:DateTime>2020-05-01T11:00:00Z</a:DateTime><a:OffsetMinutes>180</a:OffsetMinutes></Date>"
        "<_dataBytesDownloaded>0</_dataBytesDownloaded><_dataBytesUploaded>0</_dataBytesUploaded>"
        "<_elapsedTime>PT0S</_elapsedTime>" + PrioritiesOpen +
        "<a:Priority>High</a:Priority><a:Priority>Lowest</a:Priority></_filesPriority>"
        "<_isActive>true</_isActive><_name>n</_name><_newFolderCreated>false</_newFolderCreated>"
        "<_order>0</_order><_targetFolderKey i:nil=\"true\"/><_torrentFileName>n.torrent</_torrentFileName>"
        "<_uri>" + magnetEscaped + "</_uri></TorrentData><TorrentData i:nil=\"true\"/></ArrayOfTorrentData>";
    EXPECT_EQ(TorrentDataContract::Serialize({entry, nullptr}), expected);

    const std::string empty = Root + "/>";
    // The writer closes an empty list in the short form; the reader has to take the long form with
    // a separate end tag as well.
    EXPECT_EQ(TorrentDataContract::Serialize({}), empty);
    EXPECT_TRUE(TorrentDataContract::Deserialize(empty).empty());
    EXPECT_TRUE(TorrentDataContract::Deserialize(Root + "></ArrayOfTorrentData>").empty());
}

TEST(TorrentListFileTest, DurationsAndDatesTakeTheirSchemaForms) {
    struct Case {
        Ticks value;
        const char* text;
    };
    // Parts that are zero are left out, so an hour and five seconds has no minutes, and three
    // whole days have no T. The smallest step, one tick, needs all seven fraction digits, and a
    // minus sign goes before the P.
    for (const Case& c : {Case{Ticks(0), "PT0S"}, Case{std::chrono::hours(26), "P1DT2H"},
                          Case{std::chrono::seconds(90), "PT1M30S"}, Case{std::chrono::milliseconds(1500), "PT1.5S"},
                          Case{std::chrono::hours(24 * 3), "P3D"}, Case{Ticks(1), "PT0.0000001S"},
                          Case{std::chrono::hours(1) + std::chrono::seconds(5), "PT1H5S"},
                          Case{-std::chrono::seconds(2), "-PT2S"}}) {
        // Each pair is checked both ways, so the table holds only the spelling the writer chooses.
        EXPECT_EQ(DC::FormatDuration(c.value), c.text);
        EXPECT_EQ(DC::ParseDuration(c.text), c.value) << c.text;
    }
    EXPECT_EQ(DC::FormatUtc(DC::ParseDateTime("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00Z");
    // Texts with line ends, tabs and other controls come back unchanged.
    auto entry = TorrentData::CreateForReading();
    // The literal is split because a hex escape takes in all hex digits that follow: written
    // together, \x01d would be the single character 1D instead of 01 and a d.
    const std::string name = "a\r\nb\tc\x01" "d ";
    entry->SetName(name);
    std::string bytes = TorrentDataContract::Serialize({entry});
    // A raw carriage return would be lost, since an XML parser turns CR LF into LF, so it is
    // written as a character reference. Line feed and tab survive as they are; control character 1
    // needs a reference too.
    EXPECT_NE(bytes.find("a&#xD;\nb\tc&#x1;d </_name>"), std::string::npos) << bytes;
    EXPECT_EQ(TorrentDataContract::Deserialize(bytes)[0]->Name(), name);
    // 14:00 at +03:00 is 11:00 UTC. The next line adds a leap day, and a fraction whose trailing
    // zeros are dropped on writing.
    EXPECT_EQ(DC::FormatUtc(DC::ParseDateTime("2020-05-01T14:00:00+03:00")), "2020-05-01T11:00:00Z");
    EXPECT_EQ(DC::FormatUtc(DC::ParseDateTime("2024-02-29T23:59:59.5000000Z")), "2024-02-29T23:59:59.5Z");
}

// One entry whose member `name` holds `content`, in a whole list.
std::string WithMember(const std::string& name, const std::string& content, const std::string& attributes = "") {
    // Content goes in unescaped, so a caller can pass child elements. Attributes follow the name
    // directly and must bring their own leading space.
    return Root + "><TorrentData><" + name + attributes + ">" + content + "</" + name + "></TorrentData></ArrayOfTorrentData>";
}

TEST(TorrentListFileTest, ABadValueOrStructureFailsTheWholeRead) {
    // A valid time, so the cases that use it fail because of the missing or excessive offset
    // alone.
    const std::string dateOf = std::string("<a:DateTime>2020-05-01T11:00:00Z</a:DateTime>");
    struct Case {
        const char* what;
        std::string document;
    };
    // Each document breaks one rule. Some lie just past a limit: 2147483648 is one more than an
    // int32 holds, eight fraction digits are one more than a tick can show, and 900 minutes are 15
    // hours where 14 are allowed.
    const std::vector<Case> cases{
        {"bad number", WithMember("_dataBytesDownloaded", "12x")},
        {"empty number", WithMember("_order", "")},
        {"number out of range", WithMember("_order", "2147483648")},
        {"bad boolean", WithMember("_isActive", "yes")},
        {"duration with years", WithMember("_elapsedTime", "P1Y")},
        {"duration without a part", WithMember("_elapsedTime", "PT")},
        {"duration without P", WithMember("_elapsedTime", "1H")},
        {"duration with eight fraction digits", WithMember("_elapsedTime", "PT1.12345678S")},
        {"duration out of order", WithMember("_elapsedTime", "PT1S2M")},
        {"bad month", Root + "><TorrentData>" + DateOpen + "<a:DateTime>2020-13-01T00:00:00Z</a:DateTime><a:OffsetMinutes>0</a:OffsetMinutes></Date></TorrentData></ArrayOfTorrentData>"},
        {"date without offset", Root + "><TorrentData>" + DateOpen + dateOf + "</Date></TorrentData></ArrayOfTorrentData>"},
        {"offset beyond 14 hours", Root + "><TorrentData>" + DateOpen + dateOf + "<a:OffsetMinutes>900</a:OffsetMinutes></Date></TorrentData></ArrayOfTorrentData>"},
        {"unknown priority", WithMember("_filesPriority", "<a:Priority>Urgent</a:Priority>", " xmlns:a=\"http://schemas.datacontract.org/2004/07/Zelvano.Common\"")},
        {"nil priority item", WithMember("_filesPriority", "<a:Priority i:nil=\"true\"/>", " xmlns:a=\"http://schemas.datacontract.org/2004/07/Zelvano.Common\"")},
        {"nil on a value member", Root + "><TorrentData><_order i:nil=\"true\"/></TorrentData></ArrayOfTorrentData>"},
        {"nil on a boolean member", Root + "><TorrentData><_newFolderCreated i:nil=\"true\"/></TorrentData></ArrayOfTorrentData>"},
        {"another root", "<ArrayOfString xmlns=\"http://schemas.datacontract.org/2004/07/Rivulo.Model\"/>"},
        {"root in another namespace", "<ArrayOfTorrentData xmlns=\"urn:other\"/>"},
        {"DOCTYPE", "<!DOCTYPE ArrayOfTorrentData [<!ENTITY e \"x\">]>" + Root + "/>"},
        {"not well-formed", Root + "><TorrentData>"},
        {"empty file", ""},
        {"text only", "garbage"},
    };
    for (const Case& c : cases) {
        // One bad entry fails the whole list instead of being dropped, so a damaged file cannot be
        // taken for a shorter list.
        EXPECT_THROW(TorrentDataContract::Deserialize(c.document), DataContractError) << c.what;
    }
}

TEST(TorrentListFileTest, MissingUnknownAndOutOfOrderMembersAreTolerated) {
    // The prefix m is bound to the same namespace as the default one, so m:TorrentData and
    // TorrentData are the same element to the reader.
    const std::string document =
        Root + " xmlns:m=\"http://schemas.datacontract.org/2004/07/Rivulo.Model\">"
        "<Unknown>skipped</Unknown>"
        // Only two members, with unknown ones around them and a known one out of order.
        "<TorrentData><Later xmlns=\"urn:future\"><_order>7</_order></Later><_name>x</_name>"
        "<_dataBytesDownloaded>5</_dataBytesDownloaded><_order>3</_order><_uri>u</_uri></TorrentData>"
        // Prefixed elements of the model namespace, and a known name in another namespace.
        "<m:TorrentData><m:_order>4</m:_order><_name xmlns=\"urn:other\">no</_name></m:TorrentData>"
        "<TorrentData/>"
        "</ArrayOfTorrentData>";
    auto list = TorrentDataContract::Deserialize(document);
    // The unknown element directly below the root is skipped and takes no place in the list, and
    // the empty TorrentData counts as an entry.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->Name(), "x");
    EXPECT_EQ(list[0]->DataBytesDownloaded(), 0);  // came after _name: skipped
    // The 7 inside Later is not taken, because an unknown element is skipped with all its
    // children. The 3 is read although _newFolderCreated, which belongs between _name and _order,
    // is absent.
    EXPECT_EQ(list[0]->Order(), 3);
    EXPECT_EQ(list[0]->Uri(), "u");
    EXPECT_EQ(list[1]->Order(), 4);
    // The element has the right name but the wrong namespace, so its text is ignored and the name
    // stays empty.
    EXPECT_EQ(list[1]->Name(), "");
    // Nothing given: the zero values of the reader (order 0, not -1; null list).
    EXPECT_EQ(list[2]->Order(), 0);
    EXPECT_EQ(list[2]->FilesPriority(), std::nullopt);
    EXPECT_EQ(list[2]->Date(), std::nullopt);
    EXPECT_FALSE(list[2]->NewFolderCreated());
}

}  // namespace
