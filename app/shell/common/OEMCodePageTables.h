#pragma once

// The nine DOS code pages' upper halves (see OEMCodePageTables.cpp).

namespace Rivulo::Common::Detail {

extern const char16_t kCodePage720[128];
extern const char16_t kCodePage737[128];
extern const char16_t kCodePage775[128];
extern const char16_t kCodePage850[128];
extern const char16_t kCodePage852[128];
extern const char16_t kCodePage855[128];
extern const char16_t kCodePage857[128];
extern const char16_t kCodePage862[128];
extern const char16_t kCodePage866[128];

}  // namespace Rivulo::Common::Detail
