#pragma once

// Finds the subtitles lying beside a video: SRT files named after it ("Movie.en.srt" for
// "Movie.mkv") and VobSub pairs (an ".idx" index with its ".sub" pictures, one entry per stream
// the index lists).
//
// Threads: the work (listing, reading an index) runs on the worker pool; the result resumes the
// caller where it awaited. Names are compared in the current locale, ignoring case; files are
// walked in the locale's name order.
//
// Failures: a folder that cannot be listed or an index that cannot be read fails the whole
// operation (no partial list). A language code the locale does not know is kept as the entry's
// title; an index larger than 16 MiB yields no entries.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Task.h"
#include "viewer/helper/ExternalSubtitle.h"

namespace Orvel::UI {

class SubtitleTools {
public:
    using ExternalSubtitle = Orvel::UI::Controls::ViewerControl::ExternalSubtitle;
    using SubtitleList = std::vector<ExternalSubtitle>;

    // The files directly in `folder` (no subfolders), matched against `videoFileName` without its
    // folders and extension. An empty folder path stands for none: an empty list.
    static Rivulo::Platform::Task<SubtitleList> GetExternalSubtitles(std::string videoFileName,
                                                                     std::filesystem::path folder);

    // `videoFileName` is the video's name without extension; empty: every ".srt" and every ".idx"
    // with its ".sub" is taken.
    static Rivulo::Platform::Task<SubtitleList> GetExternalSubtitles(std::vector<std::filesystem::path> files,
                                                                     std::string videoFileName);

    // The same, run on the calling thread.
    static SubtitleList Find(std::vector<std::filesystem::path> files, const std::string& videoFileName);

    // The locale's name of a two-letter language code; the code itself when the locale has none.
    static std::string LanguageTitle(const std::string& code);
};

}  // namespace Orvel::UI
