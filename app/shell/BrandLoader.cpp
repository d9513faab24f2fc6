/*
 * Builds the string table of one edition and answers lookups from it. A BrandLoader picks a loader
 * by package family name, lets its constructor fill the map, copies that map and from then on
 * reads only the copy. The family name comes from the test override when one is set, otherwise
 * from the compiled-in edition. That override is the one piece of mutable state shared between
 * instances, so a mutex guards it.
 */
#include "app/shell/BrandLoader.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/shell/BrandConfig.h"

namespace Rivulo {

namespace {

std::mutex gIdentityMutex;
std::optional<std::string> gIdentityOverride;

}  // namespace

void StringLoader::Add(std::string key, std::string value) {
    // The key is copied, not moved, because the error message still needs it. On a duplicate the
    // first value stays in the map.
    if (!strings_.emplace(key, std::move(value)).second) {
        throw std::logic_error("An item with the same key has already been added. Key: " + key);
    }
}

void StringLoader::AddBrandKeys(const std::string& appName, const std::string& familyName,
                                const std::string& secret, const std::string& storeUrl) {
    Add("AppName", appName);
    Add("ShortAppName", appName);
    Add("SupportEmail", RIVULO_SUPPORT_EMAIL);
    Add("TwitterName", RIVULO_TWITTER_NAME);
    Add("TwitterURL", RIVULO_TWITTER_URL);
    Add("TwitterSendMessageUrl", RIVULO_TWITTER_SEND_MESSAGE_URL);
    Add("FacebookURL", RIVULO_FACEBOOK_URL);
    Add("StoreURL", storeUrl);
    // This is the text FixDownloadFolder searches for, and the next entry is what it puts there:
    // for Lite, "Rivulo.Lite!App" becomes "Rivulo".
    Add("DownloadFolderName", familyName + "!App");
    Add("DownloadFolder", appName);
    Add("MobileCenterAppSecret", secret);
    Add("DefaultThemeName", "FlashTheme");
}

const std::string LoaderRivuloPro::PackageFamilyName = "Rivulo.Pro";
const std::string LoaderRivuloLite::PackageFamilyName = "Rivulo.Lite";
const std::string LoaderRivuloDev::PackageFamilyName = "Rivulo.Dev";

LoaderRivuloPro::LoaderRivuloPro() {
    AddBrandKeys("Rivulo Pro", PackageFamilyName, RIVULO_APPCENTER_SECRET_PRO, RIVULO_STORE_URL_PRO);
}

LoaderRivuloLite::LoaderRivuloLite() {
    AddBrandKeys("Rivulo", PackageFamilyName, RIVULO_APPCENTER_SECRET_LITE, RIVULO_STORE_URL_LITE);
}

LoaderRivuloDev::LoaderRivuloDev() {
    AddBrandKeys("Rivulo Dev", PackageFamilyName, "", RIVULO_STORE_URL_DEV);
}

KeyNotFoundException::KeyNotFoundException(std::string_view key)
    : std::out_of_range("The given key '" + std::string(key) + "' was not present in the dictionary.") {}

BrandLoader::BrandLoader() : BrandLoader(CurrentPackageFamilyName()) {}

BrandLoader::BrandLoader(std::string_view packageFamilyName) {
    std::unique_ptr<StringLoader> table;
    if (packageFamilyName == LoaderRivuloLite::PackageFamilyName) {
        table = std::make_unique<LoaderRivuloLite>();
    } else if (packageFamilyName == LoaderRivuloDev::PackageFamilyName) {
        table = std::make_unique<LoaderRivuloDev>();
    } else {
        table = std::make_unique<LoaderRivuloPro>();
    }
    // Strings() returns a reference into the loader, which is destroyed when this constructor
    // ends, so the map has to be copied.
    strings_ = table->Strings();
}

std::string BrandLoader::GetString(std::string_view key) const {
    auto it = strings_.find(key);
    if (it == strings_.end()) {
        throw KeyNotFoundException(key);
    }
    return it->second;
}

std::string BrandLoader::GetName() const {
    return GetString("AppName");
}

std::optional<std::string> BrandLoader::FixDownloadFolder(const std::optional<std::string>& path) const {
    if (!path) {
        return std::nullopt;
    }
    const std::string from = GetString("DownloadFolderName");
    const std::string to = GetString("DownloadFolder");
    std::string result;
    size_t start = 0;
    // Copies the text between matches and puts the replacement in each gap. With Lite,
    // "/a/Rivulo.Lite!App/b" matches at 3: "/a/" and "Rivulo" are appended, start becomes 18, and
    // the tail "/b" follows after the loop. Inserted text goes to a separate string and is never
    // searched again. The search text ends in "!App", so it is never empty and start moves forward
    // on each match.
    for (size_t at = path->find(from); at != std::string::npos; at = path->find(from, start)) {
        result.append(*path, start, at - start);
        result += to;
        start = at + from.size();
    }
    result.append(*path, start, std::string::npos);
    return result;
}

std::string BrandLoader::CurrentPackageFamilyName() {
    {
        std::lock_guard lock(gIdentityMutex);
        if (gIdentityOverride) {
            // The copy is made while the lock is still held, so a concurrent
            // SetPackageFamilyNameForTesting cannot change the string midway.
            return *gIdentityOverride;
        }
    }
    const std::string_view edition = RIVULO_EDITION_NAME;
    if (edition == "Lite") {
        return LoaderRivuloLite::PackageFamilyName;
    }
    if (edition == "Dev") {
        return LoaderRivuloDev::PackageFamilyName;
    }
    return LoaderRivuloPro::PackageFamilyName;
}

void BrandLoader::SetPackageFamilyNameForTesting(std::optional<std::string> name) {
    std::lock_guard lock(gIdentityMutex);
    gIdentityOverride = std::move(name);
}

}  // namespace Rivulo
