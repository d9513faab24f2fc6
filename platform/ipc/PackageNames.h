#pragma once

// The names the app and its helper meet under: the package (the folder of its sockets), the app's
// service that the helper connects to, and the two programs, which sit in one folder.

namespace Rivulo::Platform::Ipc {

inline constexpr const char* kPackageFamilyName = "rivulo";
inline constexpr const char* kAppServiceName = "CommunicationService";
inline constexpr const char* kAppProgramName = "rivulo";
inline constexpr const char* kHelperProgramName = "tendrel";

}  // namespace Rivulo::Platform::Ipc
