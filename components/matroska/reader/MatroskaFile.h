#pragma once

// CMatroskaFile: the parsed picture of one Matroska or WebM file as the media source needs it at open:
// the EBML header with its DocType check, the first Segment's Info, SeekHead index, tracks, cues,
// attachments and chapters, and the time of the first Cluster. Block data is read later, through
// CElement cursors on this file and CBlock.
//
// Parse answers E_FAIL for a stream that is not EBML or whose DocType is refused, S_OK otherwise, also
// when no Segment or Cluster was found (the model then stays empty or partly filled). Damaged parts
// end the walk of their parent; what was read before stays. Single-threaded.

#include <cstdint>
#include <string>
#include <vector>

#include "components/matroska/reader/Common.h"
#include "components/matroska/reader/Element.h"
#include "components/matroska/reader/StreamReader.h"
#include "components/matroska/reader/TrackEntry.h"
#include "components/matroska/reader/Values.h"

namespace MatroskaReader {

class CEBMLHeader {
public:
    HRESULT Parse(CElement* element);

    CUInt EBMLVersion;
    CUInt EBMLReadVersion;
    CUInt EBMLMaxIDLength;
    CUInt EBMLMaxSizeLength;
    std::string DocType;
    CUInt DocTypeVersion;
    CUInt DocTypeReadVersion;
};

class CSegmentInfo {
public:
    HRESULT Parse(CElement* element);

    ByteArray SegmentUID;
    std::string SegmentFilename;
    ByteArray PrevUID;
    std::string PrevFilename;
    ByteArray NextUID;
    std::string NextFilename;
    CUInt TimestampScale{1000000};
    CFloat Duration;
    CInt DateUTC;
    std::string Title;
    std::string MuxingApp;
    std::string WritingApp;
};

class CSeek {
public:
    HRESULT Parse(CElement* element);

    CID SeekID;
    CUInt SeekPosition;
};

class CCueReference {
public:
    HRESULT Parse(CElement* element);

    CUInt CueRefTime;
    CUInt CueRefCluster;
    CUInt CueRefNumber{1};
    CUInt CueRefCodecState{0};
};

class CCueTrackPositions {
public:
    HRESULT Parse(CElement* element);

    CUInt CueTrack;
    CUInt CueClusterPosition;
    CUInt CueCodecState{0};
    RecordList<CCueReference> CueReferences;
};

class CCuePoint {
public:
    HRESULT Parse(CElement* element);

    CUInt CueTime;
    RecordList<CCueTrackPositions> CueTrackPositions;
};

class CAttachedFile {
public:
    HRESULT Parse(CElement* element);

    std::string FileDescription;
    std::string FileName;
    std::string FileMimeType;
    std::uint64_t FileDataPosition = 0;
    std::uint64_t FileDataSize = 0;
    CUInt FileUID;
};

class CChapterDisplay {
public:
    HRESULT Parse(CElement* element);

    std::string ChapString;
    std::string ChapLanguage{"eng"};
    std::string ChapCountry;
};

// A ChapterAtom, and also the record of an EditionEntry (only its ChapterAtom children are read).
class CChapterAtom {
public:
    // depth: 1 for an atom of an EditionEntry; atoms deeper than MaxChapterDepth are skipped.
    HRESULT Parse(CElement* element, int depth = 1);
    HRESULT ParseEdition(CElement* element);

    CUInt ChapterUID{0};
    CUInt ChapterTimeStart;
    CUInt ChapterTimeEnd;
    CUInt ChapterFlagHidden{0};
    CUInt ChapterFlagEnabled{1};
    RecordList<CChapterDisplay> ChapterDisplays;
    RecordList<CChapterAtom> ChapterAtoms;
};

class CCluster {
public:
    // Reads the Cluster's first Timestamp: its read's result, S_OK without one, S_FALSE without data.
    HRESULT Parse(CElement* element);

    CUInt Timestamp;
};

class CMatroskaFile;

class CSegment {
public:
    HRESULT Parse(CElement* element, CMatroskaFile& file);

    std::uint64_t DataPosition = 0;
    std::uint64_t Size = 0;
    CSegmentInfo Info;
    std::vector<RecordList<CSeek>> SeekHeads;
    std::vector<RecordList<CTrackEntry>> Tracks;
    std::vector<RecordList<CCuePoint>> Cues;
    std::vector<RecordList<CAttachedFile>> Attachments;
    std::vector<RecordList<CChapterAtom>> Chapters;

private:
    void ReadCuesFrom(CElement& cues);
};

// List readers: one record per child of the right ID, appended after it was walked.
HRESULT ReadSeekHead(RecordList<CSeek>& list, CElement* element);
HRESULT ReadCues(RecordList<CCuePoint>& list, CElement* element);
HRESULT ReadAttachments(RecordList<CAttachedFile>& list, CElement* element);
HRESULT ReadChapters(RecordList<CChapterAtom>& list, CElement* element);

class CMatroskaFile {
public:
    // Takes a reference on the reader.
    explicit CMatroskaFile(CStreamReader* reader);
    virtual ~CMatroskaFile();
    CMatroskaFile(const CMatroskaFile&) = delete;
    CMatroskaFile& operator=(const CMatroskaFile&) = delete;

    // The cursors position the reader through this.
    virtual HRESULT Seek(std::uint64_t offset);

    HRESULT Parse();

    // The track whose cue points drive seeking: the first video track with a number, else the first
    // audio track, else 1.
    std::uint64_t GetPrimaryTrackNumber() const;

    // The first SeekHead entry for the id, over all SeekHead lists in reading order; null when none.
    const CSeek* FindSeekEntry(std::uint32_t id) const;

    CEBMLHeader EBMLHeader;
    CSegment Segment;
    // TimestampScale × the first Cluster's Timestamp / 100, in 100-ns units; 0 until known.
    std::int64_t FirstClusterTime = 0;
    Ref<CStreamReader> Reader;

private:
    bool DocTypeAccepted() const;
};

}  // namespace MatroskaReader
