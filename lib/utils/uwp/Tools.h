#pragma once

// The MD5 text hash, and the direct download address of a file on the cloud drive.
//
// The cloud drive's web interface does not exist on this system: GetOneDriveLink asks it through
// ICloudDriveClient, and the default client fails the task with CloudDriveUnavailableError.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/core/Task.h"

namespace Orvel::Utils::UWP {

class CloudDriveUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cloud drive's web interface.
class ICloudDriveClient {
public:
    virtual ~ICloudDriveClient() = default;
    // The whole text of the answer to an HTTP GET for the path below the interface's base address.
    virtual Rivulo::Platform::Task<std::string> GetTextAsync(std::string path) = 0;
};

class Tools {
public:
    // The MD5 digest of the text's bytes as 32 lower-case hexadecimal digits.
    static std::string GetMD5Hash(std::string_view text);

    // The direct address of the file with that identifier ("v5.0/" + identifier), or empty text
    // when the answer names none. Failures of the client reach the caller through the task.
    static Rivulo::Platform::Task<std::string> GetOneDriveLink(std::string identifier);

    // The text between the marker "source": " and the next quote followed by a comma; empty when
    // either is missing or nothing lies between them.
    static std::string ParseOneDriveLink(std::string_view answer);

    // Replaces the client (thread-safe); null restores the default, which is not available.
    static void SetCloudDriveClient(std::shared_ptr<ICloudDriveClient> client);
};

}  // namespace Orvel::Utils::UWP
