#pragma once

// CElement: the cursor that walks the EBML element tree of one file.
//
// A cursor stands on one element (its header read) and moves from sibling to sibling. The end of an
// element is DataPosition + Size. A Segment or top-level element whose size field is all ones (unknown
// size, as live captures write) ends where the first element that cannot be its child begins: for a
// Segment another Segment or EBML header, for a Cluster, Tracks and the like any top-level ID; until
// that is met its Size is the rest of the stream, and stepping past it walks its children to find its
// end. Other elements of unknown size reach to the end of the stream. Every move stops on a failed
// seek: FirstChild gives null, Next, NextBlock, Find and Resync give false, and the reader never goes
// on at the old position.
//
// Inside a Segment an unreadable header is skipped by Resync (scan for the next top-level ID, at most
// MaxResyncScan bytes); elsewhere it ends the walk of that parent, and Damaged() tells so.

#include <cstdint>
#include <memory>

#include "components/matroska/reader/Common.h"
#include "components/matroska/reader/Values.h"

namespace MatroskaReader {

class CMatroskaFile;
class CStreamReader;

// Chapters, SeekHead, Tags, Info, Tracks, Attachments, Cues and Cluster: the children of a Segment.
bool IsTopLevelId(std::uint32_t id);

// The most bytes one resynchronisation scans before it gives up.
inline constexpr std::uint64_t MaxResyncScan = 16u << 20;

class CElement {
public:
    CElement(CMatroskaFile* file, CElement* parent) : Parent(parent), File(file) {}
    // The root cursor of a file: ID 0, the stream's whole length, data at offset 0.
    static std::unique_ptr<CElement> Root(CMatroskaFile* file);

    CElement* Parent = nullptr;
    CMatroskaFile* File = nullptr;
    CID ID;
    CLength Size;
    std::uint64_t HeaderPosition = 0;
    std::uint64_t DataPosition = 0;

    // Size is provisional (the rest of the stream) until the element's end has been met.
    bool UnknownSize = false;

    std::uint64_t End() const { return DataPosition + Size.Value; }
    CStreamReader& Reader() const;

    // Reads the ID and the size at the reader's position; an unknown size becomes the rest of the stream.
    HRESULT ReadHeader();
    HRESULT SeekTo(std::uint64_t offset);

    // The first child (id 0) or the first child with that id (see Find); null when there is none, the
    // element has no data, or its first header cannot be read.
    std::unique_ptr<CElement> FirstChild(std::uint32_t id = 0, bool scanForward = false);
    // To the next sibling (of the same ID only, if asked); false at the parent's end.
    bool Next(bool sameIdOnly = false);
    // To the next BlockGroup or SimpleBlock sibling.
    bool NextBlock();
    // Inside a Segment the SeekHead index is asked first; else, with scanForward, the siblings.
    bool Find(std::uint32_t id, bool scanForward);
    // Scans from HeaderPosition for the next top-level element of a Segment.
    bool Resync();
    // Scans from offset for the next element with that ID (at most MaxResyncScan bytes) and reads its
    // header; false at the end of the stream or of the scan.
    bool ScanFor(std::uint32_t id, std::uint64_t offset);
    // The last move ended on a header that could not be read (not on the parent's end).
    bool Damaged() const { return damaged_; }
    // Where that header was.
    std::uint64_t DamagedAt() const { return damagedAt_; }
    // The last scan gave up after MaxResyncScan bytes (not at the end of the stream).
    bool ScanLimitHit() const { return scanLimitHit_; }
    // Walks the children of an element of unknown size until its end is known.
    void ResolveEnd();

private:
    std::uint64_t ParentEnd() const;
    // Whether an element with that ID, met among this element's children, ends this element.
    bool EndsAt(std::uint32_t id) const;
    // A child header was read at childHeader: when it ends this element, the size becomes known.
    bool ClosedBy(const CElement& child);
    template <typename Accept>
    bool Scan(std::uint64_t offset, Accept&& accept);

    bool damaged_ = false;
    std::uint64_t damagedAt_ = 0;
    bool scanLimitHit_ = false;
};

// The child walk of every record parser: E_POINTER without an element, S_FALSE (1) for an element
// without data, S_OK after the walk. visit (child) returns false to end the walk early.
template <typename Visit>
HRESULT WalkChildren(CElement* element, Visit&& visit) {
    if (element == nullptr) {
        return E_POINTER;
    }
    if (element->Size.Value == 0) {
        return S_FALSE;
    }
    std::unique_ptr<CElement> child = element->FirstChild();
    if (!child) {
        return S_OK;
    }
    do {
        if (!visit(*child)) {
            break;
        }
    } while (child->Next());
    return S_OK;
}

}  // namespace MatroskaReader
