/*
 * Checks how BrandLoader chooses one of three string tables by package family name, with Pro as
 * the fallback, and how it rewrites download paths. Loaders are built from explicit names, except
 * where the running edition itself is tested through a static override.
 */
#include <gtest/gtest.h>

#include "app/shell/BrandLoader.h"

namespace Rivulo {
namespace {

TEST(BrandLoader, EachFamilyNameSelectsItsTable) {
    struct Case {
        std::string family;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{{LoaderRivuloLite::PackageFamilyName, "Rivulo"},
                                           {LoaderRivuloDev::PackageFamilyName, "Rivulo Dev"},
                                           {LoaderRivuloPro::PackageFamilyName, "Rivulo Pro"},
                                           {"rivulo.lite", "Rivulo Pro"},  // ordinal, case-sensitive
                                           {"", "Rivulo Pro"},
                                           {"Someone.Else", "Rivulo Pro"}}) {
        BrandLoader brand(c.family);
        EXPECT_EQ(brand.GetName(), c.name) << c.family;
        EXPECT_EQ(brand.GetString("ShortAppName"), c.name);
        EXPECT_EQ(brand.GetString("DownloadFolder"), c.name);
        EXPECT_EQ(brand.GetString("DefaultThemeName"), "FlashTheme");
    }
    EXPECT_EQ(BrandLoader(LoaderRivuloDev::PackageFamilyName).GetString("MobileCenterAppSecret"), "");
    // This key holds the package form of the name; text of this form is what FixDownloadFolder
    // replaces with the readable one.
    EXPECT_EQ(BrandLoader(LoaderRivuloLite::PackageFamilyName).GetString("DownloadFolderName"),
              "Rivulo.Lite!App");
}

TEST(BrandLoader, EveryEditionHasTheTwelveKeys) {
    for (const auto& table :
         {LoaderRivuloPro().Strings(), LoaderRivuloLite().Strings(), LoaderRivuloDev().Strings()}) {
        // A key added to one edition has to be added to the others, and this count raised with it.
        EXPECT_EQ(table.size(), 12u);
    }
}

TEST(BrandLoader, AnUnknownKeyThrows) {
    BrandLoader brand(LoaderRivuloPro::PackageFamilyName);
    EXPECT_THROW(brand.GetString("NoSuchKey"), KeyNotFoundException);
    // The failure can also be caught as std::out_of_range.
    EXPECT_THROW(brand.GetString("appname"), std::out_of_range);
}

TEST(BrandLoader, TheBuiltEditionIsTheRunningOne) {
    // Compared with the current name and not a literal, so the test holds for whichever edition is
    // built.
    EXPECT_EQ(BrandLoader().GetName(), BrandLoader(BrandLoader::CurrentPackageFamilyName()).GetName());
    BrandLoader::SetPackageFamilyNameForTesting(LoaderRivuloDev::PackageFamilyName);
    EXPECT_EQ(BrandLoader().GetName(), "Rivulo Dev");
    // Removes the override, which would otherwise carry over into later tests.
    BrandLoader::SetPackageFamilyNameForTesting(std::nullopt);
}

TEST(BrandLoader, FixDownloadFolderNamesTheEditionInsteadOfThePackage) {
    BrandLoader brand(LoaderRivuloPro::PackageFamilyName);
    EXPECT_EQ(brand.FixDownloadFolder(std::nullopt), std::nullopt);
    EXPECT_EQ(brand.FixDownloadFolder("/home/u/Downloads/x"), "/home/u/Downloads/x");
    // Both occurrences are replaced, not just the first.
    EXPECT_EQ(brand.FixDownloadFolder("/d/Rivulo.Pro!App/a/Rivulo.Pro!App"), "/d/Rivulo Pro/a/Rivulo Pro");
    // One letter short of the package form, so it stays as it is.
    EXPECT_EQ(brand.FixDownloadFolder("Rivulo.Pro!Ap"), "Rivulo.Pro!Ap");
    EXPECT_EQ(brand.FixDownloadFolder(""), "");
}

}  // namespace
}  // namespace Rivulo
