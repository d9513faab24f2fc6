#pragma once

// The edition's brand table. The program is built as one of three editions (the build option
// RIVULO_EDITION: Pro, the default, Lite or Dev); the running edition's package family name stands
// for the package identity. Any family name but Lite's and Dev's selects the Pro table.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Rivulo {

class StringLoader {
public:
    virtual ~StringLoader() = default;
    const std::map<std::string, std::string, std::less<>>& Strings() const noexcept { return strings_; }

protected:
    // A key added twice is an error (std::logic_error).
    void Add(std::string key, std::string value);
    // The twelve keys of an edition, in their order; the editions differ in name, secret and store page.
    void AddBrandKeys(const std::string& appName, const std::string& familyName, const std::string& secret,
                      const std::string& storeUrl);

private:
    std::map<std::string, std::string, std::less<>> strings_;
};

class LoaderRivuloPro : public StringLoader {
public:
    static const std::string PackageFamilyName;
    LoaderRivuloPro();
};

class LoaderRivuloLite : public StringLoader {
public:
    static const std::string PackageFamilyName;
    LoaderRivuloLite();
};

class LoaderRivuloDev : public StringLoader {
public:
    static const std::string PackageFamilyName;
    LoaderRivuloDev();
};

// A key that is not in the table.
class KeyNotFoundException : public std::out_of_range {
public:
    explicit KeyNotFoundException(std::string_view key);
};

class BrandLoader {
public:
    // The running edition's table.
    BrandLoader();
    // The table a package family name selects.
    explicit BrandLoader(std::string_view packageFamilyName);

    // KeyNotFoundException for a key that is not in the table.
    std::string GetString(std::string_view key) const;
    std::string GetName() const;
    // Every occurrence of "DownloadFolderName" in the path becomes "DownloadFolder"; null stays null.
    std::optional<std::string> FixDownloadFolder(const std::optional<std::string>& path) const;

    // The package identity: the built edition's family name, or the one a test set.
    static std::string CurrentPackageFamilyName();
    // An empty value restores the built edition's.
    static void SetPackageFamilyNameForTesting(std::optional<std::string> name);

private:
    std::map<std::string, std::string, std::less<>> strings_;
};

}  // namespace Rivulo
