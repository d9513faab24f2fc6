/*
 * Moves cursors through the EBML tree of a file and settles where elements of unknown size end.
 * The cursors of a file share one stream reader, so a move seeks before it reads, and the reader's
 * position means nothing to a cursor once another has moved. Next resolves the end of its element,
 * then reads the header found there, which may in turn close the parent through ClosedBy.
 * ResolveEnd reaches the same result from above by walking the children. Where a header is
 * unreadable, Scan searches the bytes for an acceptable ID.
 */
#include "components/matroska/reader/Element.h"

#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/MatroskaFile.h"
#include "components/matroska/reader/StreamReader.h"

namespace MatroskaReader {

namespace {

// 0 for the EBML header and the Segment, 1 for the Segment's top-level children, 2 for the rest.
int Level(std::uint32_t id) {
    if (id == Id::EBML || id == Id::Segment) {
        return 0;
    }
    return IsTopLevelId(id) ? 1 : 2;
}

}  // namespace

// Level and Resync both depend on this list: an ID missing here counts as level 2, so it would
// neither end a Cluster of unknown size nor be found when resynchronising.
bool IsTopLevelId(std::uint32_t id) {
    switch (id) {
        case Id::Chapters:
        case Id::SeekHead:
        case Id::Tags:
        case Id::Info:
        case Id::Tracks:
        case Id::Attachments:
        case Id::Cues:
        case Id::Cluster:
            return true;
        default:
            return false;
    }
}

std::unique_ptr<CElement> CElement::Root(CMatroskaFile* file) {
    auto root = std::make_unique<CElement>(file, nullptr);
    std::uint64_t length = 0;
    // If the length cannot be read, Size keeps its initial value. UnknownSize stays false in
    // either case, so no child can close the root.
    if (SUCCEEDED(file->Reader->GetLength(&length))) {
        root->Size.Set(length);
    }
    root->ID.Set(0);
    return root;
}

CStreamReader& CElement::Reader() const { return *File->Reader; }

HRESULT CElement::ReadHeader() {
    CStreamReader& reader = Reader();
    // Set before anything can fail, because Resync starts its scan here after an unreadable
    // header.
    HeaderPosition = reader.Position;
    HRESULT hr = ID.Read(reader);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    hr = Size.Read(reader);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    UnknownSize = false;
    if (Size.AllOnes()) {
        // Unknown size: the rest of the stream, until an element that cannot be a child ends it.
        std::uint64_t length = 0;
        std::uint64_t rest = 0;
        if (SUCCEEDED(reader.GetLength(&length)) && length > reader.Position) {
            rest = length - reader.Position;
        }
        Size.Set(rest);
        // Only levels 0 and 1 get their end searched for; a deeper element keeps the rest of the
        // stream as its final size.
        UnknownSize = Level(ID.Value) <= 1;
    }
    DataPosition = reader.Position;
    return S_OK;
}

// A Cluster (1) is ended by Cues (1) or a Segment (0) but not by a SimpleBlock (2); a Segment is
// ended only by level 0.
bool CElement::EndsAt(std::uint32_t id) const { return Level(id) <= Level(ID.Value); }

bool CElement::ClosedBy(const CElement& child) {
    if (!UnknownSize || !EndsAt(child.ID.Value)) {
        return false;
    }
    // The element ends where the foreign header starts: with data at 1000 and that header at 5000
    // the size becomes 4000 and End() gives 5000.
    Size.Set(child.HeaderPosition - DataPosition);
    UnknownSize = false;
    return true;
}

void CElement::ResolveEnd() {
    if (!UnknownSize) {
        return;
    }
    bool damaged = true;
    std::uint64_t from = DataPosition;
    if (std::unique_ptr<CElement> child = FirstChild()) {
        // The body is empty because the work is a side effect: Next calls ClosedBy on this
        // element, which clears UnknownSize when a header that ends it is met.
        while (UnknownSize && child->Next()) {
        }
        damaged = UnknownSize && child->Damaged();
        from = child->damagedAt_;
    } else {
        // No child came back: either the first header already closed this element, or it could not
        // be read and the scan has to start at the data.
        damaged = UnknownSize;
    }
    if (damaged && Size.Value != 0) {
        // A damaged child: the element ends at the next ID that could end it.
        CElement probe(File, Parent);
        // The probe has its own header fields, so the scan does not overwrite those of this
        // element. If it finds nothing, the size stays the rest of the stream.
        const int level = Level(ID.Value);
        if (probe.Scan(from, [level](std::uint32_t id) { return Level(id) <= level; })) {
            Size.Set(probe.HeaderPosition - DataPosition);
        }
    }
    UnknownSize = false;
}

HRESULT CElement::SeekTo(std::uint64_t offset) { return File->Seek(offset); }

std::uint64_t CElement::ParentEnd() const {
    if (Parent != nullptr) {
        return Parent->End();
    }
    std::uint64_t length = 0;
    // A length of 0 on failure makes Next stop at once, since no end lies below it.
    return SUCCEEDED(Reader().GetLength(&length)) ? length : 0;
}

std::unique_ptr<CElement> CElement::FirstChild(std::uint32_t id, bool scanForward) {
    if (Size.Value == 0 || FAILED(SeekTo(DataPosition))) {
        return nullptr;
    }
    // The child keeps a plain pointer to this element, which must therefore outlive it.
    auto child = std::make_unique<CElement>(File, this);
    // ClosedBy is true for an empty element of unknown size, such as a Cluster followed directly
    // by another Cluster.
    if (FAILED(child->ReadHeader()) || ClosedBy(*child)) {
        return nullptr;
    }
    if (id != 0 && !child->Find(id, scanForward)) {
        return nullptr;
    }
    return child;
}

bool CElement::Next(bool sameIdOnly) {
    std::uint32_t remembered = ID.Value;
    damaged_ = false;
    for (;;) {
        // Must come before End(), which is only provisional while the size is unknown.
        ResolveEnd();
        std::uint64_t end = End();
        if (end >= ParentEnd()) {
            return false;
        }
        if (FAILED(SeekTo(end))) {
            return false;
        }
        // ReadHeader overwrites the cursor, so its place is saved in case the next header turns
        // out not to be a sibling.
        const CID id = ID;
        const CLength size = Size;
        const std::uint64_t header = HeaderPosition;
        const std::uint64_t data = DataPosition;
        if (FAILED(ReadHeader()) && !Resync()) {
            damaged_ = true;
            damagedAt_ = end;
            return false;
        }
        if (Parent != nullptr && Parent->ClosedBy(*this)) {
            // The element met belongs to an ancestor: the cursor stays on its last sibling.
            ID = id;
            Size = size;
            HeaderPosition = header;
            DataPosition = data;
            // ReadHeader may have set this for the foreign element; the restored one had its end
            // resolved above. The parent now ends at that header, so its own Next reads it again.
            UnknownSize = false;
            return false;
        }
        if (!sameIdOnly || ID.Value == remembered) {
            return true;
        }
    }
}

bool CElement::NextBlock() {
    for (;;) {
        if (!Next(false)) {
            return false;
        }
        if (ID.Value == Id::BlockGroup || ID.Value == Id::SimpleBlock) {
            return true;
        }
    }
}

bool CElement::Find(std::uint32_t id, bool scanForward) {
    if (Parent != nullptr && Parent->ID.Value == Id::Segment && File != nullptr) {
        if (const CSeek* entry = File->FindSeekEntry(id)) {
            std::uint64_t target = 0;
            // Seek positions count from the start of the Segment's data: an entry of 4000 in a
            // Segment with data at 52 points to 4052.
            if (__builtin_add_overflow(entry->SeekPosition.Value, Parent->DataPosition, &target)) {
                return false;
            }
            if (FAILED(SeekTo(target)) || FAILED(ReadHeader())) {
                return false;
            }
            // An index entry decides the answer: if another ID stands there, the siblings are not
            // tried.
            return ID.Value == id;
        }
    }
    if (scanForward) {
        while (ID.Value != id) {
            if (!Next(false)) {
                break;
            }
        }
    }
    return ID.Value == id;
}

// Slides a four-byte window, the length of the top-level IDs, over the stream. For the bytes 00 1F
// 43 B6 75 the window holds the Cluster ID after the fifth byte, and the cursor goes back to
// offset 1 to read the header.
template <typename Accept>
bool CElement::Scan(std::uint64_t offset, Accept&& accept) {
    scanLimitHit_ = false;
    CStreamReader& reader = Reader();
    if (FAILED(SeekTo(offset))) {
        return false;
    }
    // Capped so that an offset near the top of the range cannot wrap to a small limit.
    const std::uint64_t limit = offset > UINT64_MAX - MaxResyncScan ? UINT64_MAX : offset + MaxResyncScan;
    std::uint32_t window = 0;
    int have = 0;
    while (reader.Position < limit) {
        std::uint8_t b = 0;
        if (FAILED(reader.Read(&b, 1))) {
            return false;
        }
        window = (window << 8) | b;
        // Until four bytes are in, the window still holds zeros that are not from the stream.
        if (have < 4) {
            ++have;
        }
        if (have == 4 && accept(window)) {
            const std::uint64_t after = reader.Position;
            if (FAILED(SeekTo(after - 4))) {
                return false;
            }
            if (SUCCEEDED(ReadHeader())) {
                return true;
            }
            // A damaged candidate: the scan goes on after its first byte.
            if (FAILED(SeekTo(after))) {
                return false;
            }
        }
    }
    // Reached only when the loop ran up to the limit; a failed read or seek has returned before.
    scanLimitHit_ = true;
    return false;
}

bool CElement::Resync() {
    // Top-level IDs are expected only directly inside a Segment; under another parent a match
    // would not be a sibling.
    if (Parent == nullptr || Parent->ID.Value != Id::Segment) {
        return false;
    }
    return Scan(HeaderPosition, IsTopLevelId);
}

bool CElement::ScanFor(std::uint32_t id, std::uint64_t offset) {
    return Scan(offset, [id](std::uint32_t candidate) { return candidate == id; });
}

}  // namespace MatroskaReader
