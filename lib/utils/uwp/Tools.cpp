/*
 * Hashes text with MD5 and finds a cloud file's direct address. GetOneDriveLink takes the current
 * client, awaits its answer and cuts the address out with ParseOneDriveLink. The client is shared
 * by the process and guarded by a mutex.
 */
#include "lib/utils/uwp/Tools.h"

#include <mutex>
#include <span>

#include "platform/crypto/Hash.h"

namespace Orvel::Utils::UWP {

namespace {

class UnavailableCloudDrive final : public ICloudDriveClient {
public:
    Rivulo::Platform::Task<std::string> GetTextAsync(std::string) override {
        // The failure travels inside the task, so it reaches the caller at the await and not at
        // this call.
        return Rivulo::Platform::FromException<std::string>(std::make_exception_ptr(
            CloudDriveUnavailableError("The cloud drive's web interface is not available on this system")));
    }
};

struct ClientState {
    std::mutex mutex;
    std::shared_ptr<ICloudDriveClient> client;
};

ClientState& State() {
    static ClientState* state = new ClientState();
    return *state;
}

std::shared_ptr<ICloudDriveClient> CurrentClient() {
    std::lock_guard lock(State().mutex);
    // Null stands for the default client, both at first use and after a reset.
    if (!State().client) {
        State().client = std::make_shared<UnavailableCloudDrive>();
    }
    return State().client;
}

}  // namespace

std::string Tools::GetMD5Hash(std::string_view text) {
    auto digest = Rivulo::Platform::Md5::Compute(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return Rivulo::Platform::ToHex(digest);
}

void Tools::SetCloudDriveClient(std::shared_ptr<ICloudDriveClient> client) {
    std::lock_guard lock(State().mutex);
    State().client = std::move(client);
}

std::string Tools::ParseOneDriveLink(std::string_view answer) {
    constexpr std::string_view marker = "\"source\": \"";
    size_t found = answer.find(marker);
    if (found == std::string_view::npos) {
        return {};
    }
    size_t start = found + marker.size();
    size_t end = answer.find("\",", start);
    // The answer "source": "abc", gives abc. With an empty value, end equals start.
    if (end == std::string_view::npos || end <= start) {
        return {};
    }
    return std::string(answer.substr(start, end - start));
}

Rivulo::Platform::Task<std::string> Tools::GetOneDriveLink(std::string identifier) {
    // This local pointer keeps the client alive across the await, even if another one is set
    // meanwhile.
    std::shared_ptr<ICloudDriveClient> client = CurrentClient();
    std::string answer = co_await client->GetTextAsync("v5.0/" + identifier);
    co_return ParseOneDriveLink(answer);
}

}  // namespace Orvel::Utils::UWP
