#include "components/matroska/reader/Element.h"

#include "components/matroska/reader/Ids.h"
#include "components/matroska/reader/MatroskaFile.h"
#include "components/matroska/reader/StreamReader.h"

namespace MatroskaReader {

namespace {

bool IsTopLevel(std::uint32_t id) {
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

}  // namespace

std::unique_ptr<CElement> CElement::Root(CMatroskaFile* file) {
    auto root = std::make_unique<CElement>(file, nullptr);
    std::uint64_t length = 0;
    if (SUCCEEDED(file->Reader->GetLength(&length))) {
        root->Size.Set(length);
    }
    root->ID.Set(0);
    return root;
}

CStreamReader& CElement::Reader() const { return *File->Reader; }

HRESULT CElement::ReadHeader() {
    CStreamReader& reader = Reader();
    HeaderPosition = reader.Position;
    HRESULT hr = ID.Read(reader);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    hr = Size.Read(reader);
    if (FAILED(hr)) {
        return E_FAIL;
    }
    if (Size.AllOnes()) {
        // Unknown size: the element reaches to the end of the stream.
        std::uint64_t length = 0;
        std::uint64_t rest = 0;
        if (SUCCEEDED(reader.GetLength(&length)) && length > reader.Position) {
            rest = length - reader.Position;
        }
        Size.Set(rest);
    }
    DataPosition = reader.Position;
    return S_OK;
}

HRESULT CElement::SeekTo(std::uint64_t offset) { return File->Seek(offset); }

std::uint64_t CElement::ParentEnd() const {
    if (Parent != nullptr) {
        return Parent->End();
    }
    std::uint64_t length = 0;
    return SUCCEEDED(Reader().GetLength(&length)) ? length : 0;
}

std::unique_ptr<CElement> CElement::FirstChild(std::uint32_t id, bool scanForward) {
    if (Size.Value == 0 || FAILED(SeekTo(DataPosition))) {
        return nullptr;
    }
    auto child = std::make_unique<CElement>(File, this);
    if (FAILED(child->ReadHeader())) {
        return nullptr;
    }
    if (id != 0 && !child->Find(id, scanForward)) {
        return nullptr;
    }
    return child;
}

bool CElement::Next(bool sameIdOnly) {
    std::uint32_t remembered = ID.Value;
    for (;;) {
        std::uint64_t end = End();
        if (end >= ParentEnd()) {
            return false;
        }
        if (FAILED(SeekTo(end))) {
            return false;
        }
        if (FAILED(ReadHeader()) && !Resync()) {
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
            if (__builtin_add_overflow(entry->SeekPosition.Value, Parent->DataPosition, &target)) {
                return false;
            }
            if (FAILED(SeekTo(target)) || FAILED(ReadHeader())) {
                return false;
            }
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

bool CElement::Resync() {
    if (Parent == nullptr || Parent->ID.Value != Id::Segment) {
        return false;
    }
    CStreamReader& reader = Reader();
    if (FAILED(SeekTo(HeaderPosition))) {
        return false;
    }
    for (;;) {
        std::uint8_t b = 0;
        if (FAILED(reader.Read(&b, 1))) {
            return false;
        }
        if ((b & 0xF0) != 0x10) {
            continue;
        }
        std::uint8_t rest[3];
        if (FAILED(reader.Read(rest, 3))) {
            return false;
        }
        std::uint32_t id = (std::uint32_t{b} << 24) | (std::uint32_t{rest[0]} << 16) |
                           (std::uint32_t{rest[1]} << 8) | rest[2];
        if (IsTopLevel(id)) {
            if (FAILED(SeekTo(reader.Position - 4))) {
                return false;
            }
            return SUCCEEDED(ReadHeader());
        }
        if (FAILED(SeekTo(reader.Position - 3))) {
            return false;
        }
    }
}

}  // namespace MatroskaReader
