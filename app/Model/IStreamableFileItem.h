#pragma once

// What a streamable file stream needs of the view model item that owns it: to be told when a read
// starts and stops waiting for data, for the viewer's busy indicator.

namespace Rivulo::Model {

class IStreamableFileItem {
public:
    virtual ~IStreamableFileItem() = default;
    // True when a read starts waiting for a piece, false once that wait has ended (any way).
    // Called on whatever thread the read runs on.
    virtual void OnRetrievingContentChanged(bool retrieving) = 0;
};

}  // namespace Rivulo::Model
