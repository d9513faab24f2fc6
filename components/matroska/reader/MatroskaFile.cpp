/*
 * Turns the element tree of a Matroska or WebM stream into records. CMatroskaFile::Parse checks
 * the leading bytes, walks the root, judges the DocType and hands a Segment to CSegment::Parse,
 * which collects what stands before the first Cluster and then seeks for more. The record parsers
 * share one shape: WalkChildren calls a lambda per child, which switches on the ID, reads the
 * matching field and returns true to go on or false to stop. The parsers move one shared reader,
 * so a seek in one place changes where the next read starts. The lookups at the end work on the
 * finished records.
 */
#include "components/matroska/reader/MatroskaFile.h"

#include <cstring>
#include <new>

#include "components/matroska/reader/Ids.h"

namespace MatroskaReader {

namespace {

// Creates a record, parses it and appends it; E_OUTOFMEMORY when it cannot be allocated.
template <typename T, typename ParseFn>
HRESULT AppendRecord(RecordList<T>& list, ParseFn parse) {
    // The record joins the list after parse has run, so one whose parsing throws bad_alloc is
    // destroyed and never seen half built. A failure code from a record's own Parse is dropped by
    // the callers' lambdas, so a damaged record is still appended with the fields read up to the
    // damage.
    try {
        auto record = std::make_unique<T>();
        parse(*record);
        list.push_back(std::move(record));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Creates a record per child of the given ID, parses it and appends it.
template <typename T, typename ParseFn>
HRESULT ReadList(RecordList<T>& list, CElement* element, std::uint32_t childId, ParseFn parse) {
    HRESULT result = S_OK;
    HRESULT walk = WalkChildren(element, [&](CElement& child) {
        // A failed allocation is noted in result, but the walk continues, so later siblings still
        // get their chance.
        if (child.ID.Value == childId && FAILED(AppendRecord(list, [&](T& record) { parse(record, child); }))) {
            result = E_OUTOFMEMORY;
        }
        return true;
    });
    // Running out of memory outranks the outcome of the walk, which would otherwise hide it.
    return FAILED(result) ? result : walk;
}

// Appends a new inner list to lists; false when it cannot be allocated.
template <typename T>
RecordList<T>* AppendList(std::vector<RecordList<T>>& lists) {
    try {
        // The pointer holds until lists grows again, since a vector may then move its elements.
        // Callers therefore fill the new list at once and do not keep the pointer.
        return &lists.emplace_back();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Reads the fields DocTypeAccepted judges, so it has to run before that check. Children with other
// IDs are passed over without an error.
HRESULT CEBMLHeader::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::EBMLVersion: EBMLVersion.Read(child); break;
            case Id::EBMLReadVersion: EBMLReadVersion.Read(child); break;
            case Id::EBMLMaxIDLength: EBMLMaxIDLength.Read(child); break;
            case Id::EBMLMaxSizeLength: EBMLMaxSizeLength.Read(child); break;
            case Id::DocType: ReadASCIIString(DocType, child); break;
            case Id::DocTypeVersion: DocTypeVersion.Read(child); break;
            case Id::DocTypeReadVersion: DocTypeReadVersion.Read(child); break;
            default: break;
        }
        return true;
    });
}

// TimestampScale keeps its preset of 1000000 when the element is absent, so the time computed in
// CMatroskaFile::Parse has a scale even without it.
HRESULT CSegmentInfo::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::SegmentUID: ReadBinary(SegmentUID, child); break;
            case Id::SegmentFilename: ReadUTF8String(SegmentFilename, child); break;
            case Id::PrevUID: ReadBinary(PrevUID, child); break;
            case Id::PrevFilename: ReadUTF8String(PrevFilename, child); break;
            case Id::NextUID: ReadBinary(NextUID, child); break;
            case Id::NextFilename: ReadUTF8String(NextFilename, child); break;
            case Id::TimestampScale: TimestampScale.Read(child); break;
            case Id::Duration: Duration.Read(child); break;
            case Id::DateUTC: DateUTC.Read(child); break;
            case Id::Title: ReadUTF8String(Title, child); break;
            case Id::MuxingApp: ReadUTF8String(MuxingApp, child); break;
            case Id::WritingApp: ReadUTF8String(WritingApp, child); break;
            default: break;
        }
        return true;
    });
}

HRESULT CSeek::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::SeekID:
                // An ID here has at most four bytes, as the constants are 32 bits wide. When the
                // check fails, SeekID stays as constructed while the entry's position is still
                // read.
                if (SUCCEEDED(CheckDataSize(child, 4))) {
                    SeekID.Read(child);
                }
                break;
            case Id::SeekPosition: SeekPosition.Read(child); break;
            default: break;
        }
        return true;
    });
}

HRESULT CCueReference::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::CueRefTime: CueRefTime.Read(child); break;
            case Id::CueRefCluster: CueRefCluster.Read(child); break;
            case Id::CueRefNumber: CueRefNumber.Read(child); break;
            case Id::CueRefCodecState: CueRefCodecState.Read(child); break;
            default: break;
        }
        return true;
    });
}

HRESULT CCueTrackPositions::Parse(CElement* element) {
    HRESULT result = S_OK;
    HRESULT walk = WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::CueTrack: CueTrack.Read(child); break;
            case Id::CueClusterPosition: CueClusterPosition.Read(child); break;
            case Id::CueCodecState: CueCodecState.Read(child); break;
            case Id::CueReference:
                // The callback has no way to return an HRESULT, so a failure to store the record
                // travels out through result.
                if (FAILED(AppendRecord(CueReferences, [&](CCueReference& record) { record.Parse(&child); }))) {
                    result = E_OUTOFMEMORY;
                }
                break;
            default: break;
        }
        return true;
    });
    return FAILED(result) ? result : walk;
}

HRESULT CCuePoint::Parse(CElement* element) {
    HRESULT result = S_OK;
    HRESULT walk = WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::CueTime: CueTime.Read(child); break;
            case Id::CueTrackPositions:
                // Nested lists are built depth first: the positions record, with its
                // CueReferences, is complete before it joins this cue point.
                if (FAILED(AppendRecord(CueTrackPositions, [&](CCueTrackPositions& record) { record.Parse(&child); }))) {
                    result = E_OUTOFMEMORY;
                }
                break;
            default: break;
        }
        return true;
    });
    return FAILED(result) ? result : walk;
}

HRESULT CAttachedFile::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::FileDescription: ReadUTF8String(FileDescription, child); break;
            case Id::FileName: ReadUTF8String(FileName, child); break;
            case Id::FileMimeType: ReadASCIIString(FileMimeType, child); break;
            case Id::FileData:
                // Just the place and size are kept, so opening a file with large attachments does
                // not load their bytes; whoever wants them has to seek to FileDataPosition.
                FileDataPosition = child.DataPosition;
                FileDataSize = child.Size.Value;
                break;
            case Id::FileUID: FileUID.Read(child); break;
            default: break;
        }
        return true;
    });
}

HRESULT CChapterDisplay::Parse(CElement* element) {
    return WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::ChapString: ReadUTF8String(ChapString, child); break;
            case Id::ChapLanguage: ReadASCIIString(ChapLanguage, child); break;
            case Id::ChapCountry: ReadASCIIString(ChapCountry, child); break;
            default: break;
        }
        return true;
    });
}

// Recurses once per nesting level, so depth bounds the stack a deeply nested file can use. An atom
// at MaxChapterDepth still gets its own times, flags and displays, but no child atoms.
HRESULT CChapterAtom::Parse(CElement* element, int depth) {
    HRESULT result = S_OK;
    HRESULT walk = WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::ChapterUID: ChapterUID.Read(child); break;
            case Id::ChapterTimeStart: ChapterTimeStart.Read(child); break;
            case Id::ChapterTimeEnd: ChapterTimeEnd.Read(child); break;
            case Id::ChapterFlagHidden: ChapterFlagHidden.Read(child); break;
            case Id::ChapterFlagEnabled: ChapterFlagEnabled.Read(child); break;
            case Id::ChapterDisplay:
                if (FAILED(AppendRecord(ChapterDisplays, [&](CChapterDisplay& record) { record.Parse(&child); }))) {
                    result = E_OUTOFMEMORY;
                }
                break;
            case Id::ChapterAtom:
                // Deeper atoms are skipped by their size: the walk goes on at the child's end.
                if (depth < MaxChapterDepth) {
                    // The child is one level below this atom: an edition's direct atom runs with
                    // depth 1, its children with 2, and so on.
                    if (FAILED(AppendRecord(ChapterAtoms, [&](CChapterAtom& record) { record.Parse(&child, depth + 1); }))) {
                        result = E_OUTOFMEMORY;
                    }
                }
                break;
            default: break;
        }
        return true;
    });
    return FAILED(result) ? result : walk;
}

// An edition is stored as a CChapterAtom whose ChapterAtoms hold its top-level atoms; its
// remaining fields keep their defaults. The depth count starts at 1 here.
HRESULT CChapterAtom::ParseEdition(CElement* element) {
    return ReadList(ChapterAtoms, element, Id::ChapterAtom,
                    [](CChapterAtom& atom, CElement& child) { atom.Parse(&child, 1); });
}

// Stops at the first Timestamp instead of stepping over the blocks that follow it. Without a
// Timestamp result stays S_OK, so a caller must also look at Timestamp.Present.
HRESULT CCluster::Parse(CElement* element) {
    HRESULT result = S_OK;
    HRESULT walk = WalkChildren(element, [&](CElement& child) {
        if (child.ID.Value == Id::Timestamp) {
            result = Timestamp.Read(child);
            return false;
        }
        return true;
    });
    // The read's result counts just when the walk itself gave S_OK; S_FALSE and failures of the
    // walk go out unchanged.
    return walk == S_OK ? result : walk;
}

HRESULT ReadSeekHead(RecordList<CSeek>& list, CElement* element) {
    return ReadList(list, element, Id::Seek, [](CSeek& seek, CElement& child) { seek.Parse(&child); });
}

HRESULT ReadCues(RecordList<CCuePoint>& list, CElement* element) {
    return ReadList(list, element, Id::CuePoint, [](CCuePoint& point, CElement& child) { point.Parse(&child); });
}

HRESULT ReadAttachments(RecordList<CAttachedFile>& list, CElement* element) {
    return ReadList(list, element, Id::AttachedFile,
                    [](CAttachedFile& file, CElement& child) { file.Parse(&child); });
}

HRESULT ReadChapters(RecordList<CChapterAtom>& list, CElement* element) {
    return ReadList(list, element, Id::EditionEntry,
                    [](CChapterAtom& edition, CElement& child) { edition.ParseEdition(&child); });
}

// Gives each Cues element a list of its own. When that list cannot be allocated, the element is
// skipped and parsing of the Segment goes on.
void CSegment::ReadCuesFrom(CElement& cues) {
    if (RecordList<CCuePoint>* list = AppendList(Cues)) {
        ReadCues(*list, &cues);
    }
}

// Works in three steps: a pass over the leading children, a chase through linked SeekHeads, and a
// search for cues, chapters and attachments that the pass did not deliver. The order matters, as
// the chase starts from the reader position the pass leaves behind. Failures inside these steps
// are not returned; the lists simply hold less. The caller must have checked that file.Reader is
// set, since it is dereferenced here.
HRESULT CSegment::Parse(CElement* element, CMatroskaFile& file) {
    if (element == nullptr) {
        return E_POINTER;
    }
    // Kept because SeekPosition values count from this point.
    DataPosition = element->DataPosition;
    Size = element->Size.Value;
    if (Size == 0) {
        return S_FALSE;
    }
    CStreamReader& reader = *file.Reader;

    // First pass, in file order, up to the first Cluster or until all four were met.
    bool seekHead = false, info = false, tracks = false, cues = false;
    WalkChildren(element, [&](CElement& child) {
        switch (child.ID.Value) {
            case Id::SeekHead:
                if (RecordList<CSeek>* list = AppendList(SeekHeads)) {
                    ReadSeekHead(*list, &child);
                }
                seekHead = true;
                break;
            case Id::Info:
                Info.Parse(&child);
                info = true;
                break;
            case Id::Tracks:
                if (RecordList<CTrackEntry>* list = AppendList(Tracks)) {
                    ReadTracks(*list, &child);
                }
                tracks = true;
                break;
            case Id::Cues:
                ReadCuesFrom(child);
                cues = true;
                break;
            case Id::Cluster:
                // Going on would mean stepping over the Clusters, so elements behind them are left
                // to the later searches.
                return false;
            default:
                break;
        }
        // Once the four kinds have been met, the walk ends without waiting for a Cluster. Their
        // order in the file does not matter.
        return !(seekHead && info && tracks && cues);
    });
    const bool allFour = seekHead && info && tracks && cues;

    // Follow SeekHeads that lie at or beyond the current position; each step moves forward. The
    // position only grows, so an entry passed over once is passed over for good: one scan in all.
    std::size_t listIndex = 0;
    std::size_t entryIndex = 0;
    for (;;) {
        std::uint64_t target = 0;
        bool found = false;
        // The indices live outside the outer loop, so the scan resumes where it stopped. A list
        // appended by the previous turn is picked up because size() is evaluated anew.
        for (; listIndex < SeekHeads.size(); ++listIndex, entryIndex = 0) {
            // Taken afresh on each turn, since AppendList below may move the inner lists and leave
            // an older reference dangling.
            const RecordList<CSeek>& list = SeekHeads[listIndex];
            for (; entryIndex < list.size(); ++entryIndex) {
                const CSeek& seek = *list[entryIndex];
                std::uint64_t position = 0;
                // An entry qualifies if it names a SeekHead, its sum does not wrap around 64 bits
                // and it does not lie behind the reader. With DataPosition 48 and SeekPosition
                // 4096 the target is 4144, taken if the reader stands at 4144 or before.
                if (seek.SeekID.Value == Id::SeekHead &&
                    !__builtin_add_overflow(seek.SeekPosition.Value, DataPosition, &position) &&
                    position >= reader.Position) {
                    target = position;
                    found = true;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
        if (!found || FAILED(file.Seek(target))) {
            break;
        }
        // Steps past the entry just used; otherwise the next scan would begin with it again.
        ++entryIndex;
        CElement head(&file, element);
        // The index may point at something else, so the element found there has to prove itself a
        // SeekHead before its children are read as Seek entries.
        if (FAILED(head.ReadHeader()) || head.ID.Value != Id::SeekHead) {
            break;
        }
        RecordList<CSeek>* list = AppendList(SeekHeads);
        if (list == nullptr) {
            break;
        }
        ReadSeekHead(*list, &head);
        // Without progress past the target, further links could lead round in circles, so the
        // chase ends.
        if (reader.Position <= target) {
            break;
        }
    }

    if (!allFour) {
        // Searches just when the first pass stored no Cues, so the same element is not read into a
        // second list.
        if (Cues.empty()) {
            if (std::unique_ptr<CElement> found = element->FirstChild(Id::Cues, false)) {
                // There may be several Cues elements; the loop gives each one found its own list.
                do {
                    ReadCuesFrom(*found);
                } while (found->Next(true));
            }
        }
        // Takes the first Chapters element found; its editions become the records of one list.
        if (std::unique_ptr<CElement> found = element->FirstChild(Id::Chapters, false)) {
            if (RecordList<CChapterAtom>* list = AppendList(Chapters)) {
                ReadChapters(*list, found.get());
            }
        }
        if (std::unique_ptr<CElement> found = element->FirstChild(Id::Attachments, false)) {
            if (RecordList<CAttachedFile>* list = AppendList(Attachments)) {
                ReadAttachments(*list, found.get());
            }
        }
    }
    return S_OK;
}

// Reads nothing yet; the stream is first touched in Parse.
CMatroskaFile::CMatroskaFile(CStreamReader* reader) : Reader(reader) {}

CMatroskaFile::~CMatroskaFile() = default;

HRESULT CMatroskaFile::Seek(std::uint64_t offset) { return Reader ? Reader->Seek(offset) : E_FAIL; }

// The record stays owned by its list, so the pointer must not outlive the file or a change to the
// SeekHeads.
const CSeek* CMatroskaFile::FindSeekEntry(std::uint32_t id) const {
    for (const auto& list : Segment.SeekHeads) {
        for (const auto& seek : list) {
            if (seek->SeekID.Value == id) {
                return seek.get();
            }
        }
    }
    return nullptr;
}

bool CMatroskaFile::DocTypeAccepted() const {
    const std::string& docType = EBMLHeader.DocType;
    // An EBML string may be padded with zero bytes, and std::string keeps them: "webm" followed by
    // two zeros has length 6 and would not equal "webm". Without a zero, find gives npos and
    // substr takes the whole text.
    std::string name = docType.substr(0, docType.find('\0'));
    if (name == "webm") {
        return true;
    }
    // The read version limits "matroska" alone; "webm" was accepted above whatever its version. An
    // empty DocType matches neither name and is refused.
    return name == "matroska" && EBMLHeader.DocTypeReadVersion.Value <= 2;
}

// Runs the magic check, the walk over the root and then the first Cluster's time, in that order,
// because the time needs the TimestampScale read during the walk. An exception for lack of memory
// is turned into E_OUTOFMEMORY here, leaving the records as far as they were filled.
HRESULT CMatroskaFile::Parse() {
    if (!Reader) {
        return E_FAIL;
    }
    try {
        std::uint8_t magic[4];
        if (FAILED(Reader->Read(magic, 4))) {
            return E_FAIL;
        }
        // Put together big-endian to match the constants: the bytes 1A 45 DF A3 give 0x1A45DFA3. A
        // stream shorter than four bytes has already failed.
        std::uint32_t value = (std::uint32_t{magic[0]} << 24) | (std::uint32_t{magic[1]} << 16) |
                              (std::uint32_t{magic[2]} << 8) | magic[3];
        if (value != Id::EBML) {
            return E_FAIL;
        }

        std::unique_ptr<CElement> root = CElement::Root(this);
        bool refused = false;
        WalkChildren(root.get(), [&](CElement& child) {
            switch (child.ID.Value) {
                case Id::EBML:
                    EBMLHeader.Parse(&child);
                    if (!DocTypeAccepted()) {
                        // Returning false merely ends the walk; the flag tells a refusal from an
                        // ordinary end.
                        refused = true;
                        return false;
                    }
                    break;
                case Id::Segment:
                    if (Segment.Info.SegmentUID.empty()) {
                        Segment.Parse(&child, *this);
                    }
                    // A Segment of unknown size (a live capture) is the last: finding its end would
                    // walk every Cluster of the file.
                    return !child.UnknownSize;
                default:
                    break;
            }
            return true;
        });
        if (refused) {
            return E_FAIL;
        }

        // The first Cluster of the first Segment gives the time every sample is measured from.
        if (std::unique_ptr<CElement> segment = root->FirstChild(Id::Segment, true)) {
            if (std::unique_ptr<CElement> cluster = segment->FirstChild(Id::Cluster, true)) {
                CCluster first;
                // Success alone is not enough: a Cluster without a Timestamp also yields S_OK, and
                // an empty one S_FALSE, which SUCCEEDED accepts too.
                if (SUCCEEDED(first.Parse(cluster.get())) && first.Timestamp.Present) {
                    std::uint64_t product = 0;
                    // The product is in nanoseconds, and dividing by 100 gives 100-ns units:
                    // 1000000 × 40 is 40000000 ns, hence 400000 units or 40 ms. If the
                    // multiplication overflows, FirstClusterTime stays unchanged.
                    if (!__builtin_mul_overflow(Segment.Info.TimestampScale.Value, first.Timestamp.Value, &product) &&
                        product / 100 <= static_cast<std::uint64_t>(INT64_MAX)) {
                        FirstClusterTime = static_cast<std::int64_t>(product / 100);
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The type is the outer loop, so a video track wins even when an audio track comes first: with
// audio as track 1 and video as track 2 the answer is 2.
std::uint64_t CMatroskaFile::GetPrimaryTrackNumber() const {
    for (std::uint64_t type : {std::uint64_t{1}, std::uint64_t{2}}) {
        for (const auto& list : Segment.Tracks) {
            for (const auto& track : list) {
                if (track->TrackType.Value == type) {
                    // A video track without a usable number is passed over in favour of a later
                    // video or an audio track, whereas a first audio track numbered 0 is answered
                    // as 1.
                    if (type == 1 && track->TrackNumber.Value == 0) {
                        continue;
                    }
                    return track->TrackNumber.Value != 0 ? track->TrackNumber.Value : 1;
                }
            }
        }
    }
    return 1;
}

}  // namespace MatroskaReader
