#pragma once

// CElement: the cursor that walks the EBML element tree of one file.
//
// A cursor stands on one element (its header read) and moves from sibling to sibling. The end of an
// element is DataPosition + Size; an element whose size field is all ones (unknown size) reaches to
// the end of the stream. Every move stops on a failed seek: FirstChild gives null, Next, NextBlock,
// Find and Resync give false, and the reader never goes on at the old position.
//
// Inside a Segment an unreadable header is skipped by Resync (scan for the next top-level ID);
// elsewhere it ends the walk of that parent.

#include <cstdint>
#include <memory>

#include "components/matroska/reader/Common.h"
#include "components/matroska/reader/Values.h"

namespace MatroskaReader {

class CMatroskaFile;
class CStreamReader;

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

private:
    std::uint64_t ParentEnd() const;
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
