/*
 * Turns a list of file paths into subtitle entries for one video. Both coroutines move to the pool
 * and end in Find, unless the folder path is empty. Find works on its own sorted copy of the list:
 * it adds an entry for each matching SRT file and hands each matching index that has its pictures
 * to AddIndexEntries, which gets the text from ReadIndex and takes it line by line. Errors are
 * thrown and pass through Find to whoever awaits the task.
 */
#include "viewer/helper/SubtitleTools.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/core/Executor.h"
#include "viewer/rules/SubtitleLines.h"

namespace Orvel::UI {

namespace fs = std::filesystem;
using Orvel::UI::Controls::ViewerControl::ExternalSubtitle;
using Rivulo::Platform::ResumeOn;
using Rivulo::Platform::PoolExecutor;

namespace {

QString FromPath(const fs::path& path) { return QString::fromStdString(path.string()); }

// The dot stays in, so callers compare with ".srt"; lower case lets ".SRT" match too.
QString Extension(const fs::path& path) { return FromPath(path.extension()).toLower(); }

QString BaseName(const fs::path& path) { return FromPath(path.stem()); }

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

std::string ReadIndex(const fs::path& path) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    if (error) {
        throw fs::filesystem_error("cannot read the subtitle index", path, error);
    }
    // The size is tested before anything is read. The empty text has no lines, so the caller adds
    // no entries.
    if (size > Orvel::UI::Viewer::Rules::kMaxIdxFileSize) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot open the subtitle index", path,
                                   std::make_error_code(std::errc::io_error));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw fs::filesystem_error("cannot read the subtitle index", path, std::make_error_code(std::errc::io_error));
    }
    return text;
}

void AddIndexEntries(const fs::path& idx, const fs::path& sub, std::vector<ExternalSubtitle>& result) {
    namespace Rules = Orvel::UI::Viewer::Rules;
    std::string text = ReadIndex(idx);
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline ends the loop here; npos + 1 would wrap to 0 and give the
        // same text again.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        auto parsed = Rules::ParseIdxLine(line);
        if (auto* stream = std::get_if<Rules::IdxStream>(&parsed)) {
            result.emplace_back(ExternalSubtitle::TypeEnum::VobSub, stream->Id,
                                SubtitleTools::LanguageTitle(stream->Code), std::vector<fs::path>{idx, sub});
        } else if (auto* alt = std::get_if<Rules::IdxAlt>(&parsed); alt != nullptr && !result.empty()) {
            // The title goes to the entry added last, so the stream line has to come before this
            // one.
            result.back().Title = alt->Title;
        }
    }
}

}  // namespace

std::string SubtitleTools::LanguageTitle(const std::string& code) {
    // Only the lookup uses lower case: "EN" finds English, while an unknown code is returned as it
    // was written.
    QLocale::Language language = QLocale::codeToLanguage(QString::fromStdString(code).toLower());
    if (language == QLocale::AnyLanguage || language == QLocale::C) {
        return code;
    }
    return QLocale::languageToString(language).toStdString();
}

SubtitleTools::SubtitleList SubtitleTools::Find(std::vector<fs::path> files, const std::string& videoFileName) {
    QCollator collator;
    std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
        return collator.compare(FromPath(a.filename()), FromPath(b.filename())) < 0;
    });
    const QString video = QString::fromStdString(videoFileName);
    SubtitleList result;
    for (const fs::path& file : files) {
        QString extension = Extension(file);
        QString base = BaseName(file);
        if (extension == QLatin1String(".srt")) {
            // The dot in the prefix keeps other videos out: "Movie" takes "Movie.srt" and
            // "Movie.en.srt" but not "Movie2.srt".
            if (!video.isEmpty() && !FromPath(file.filename()).startsWith(video + '.', Qt::CaseInsensitive)) {
                continue;
            }
            // The label is what follows the video's name and its dot. For the video "Movie", base
            // "Movie.en" gives mid(6), which is "en", and base "Movie" gives an empty label. With
            // no video name the whole base is the label.
            QString label = video.isEmpty() ? base : base.size() == video.size() ? QString() : base.mid(video.size() + 1);
            std::string text = label.toStdString();
            result.emplace_back(ExternalSubtitle::TypeEnum::Srt, text, text, std::vector<fs::path>{file});
        } else if (extension == QLatin1String(".idx")) {
            // An index must bear exactly the video's name, so "Movie.en.idx" is not taken for
            // "Movie".
            if (!video.isEmpty() && !SameName(base, video)) {
                continue;
            }
            // The search covers the whole list, since the pictures may sort before or after their
            // index. An index without pictures is skipped.
            auto sub = std::find_if(files.begin(), files.end(), [&](const fs::path& other) {
                return Extension(other) == QLatin1String(".sub") && SameName(BaseName(other), base);
            });
            if (sub != files.end()) {
                AddIndexEntries(file, *sub, result);
            }
        }
    }
    return result;
}

Rivulo::Platform::Task<SubtitleTools::SubtitleList> SubtitleTools::GetExternalSubtitles(
    std::vector<fs::path> files, std::string videoFileName) {
    // Both arguments are taken by value, so the coroutine still holds them after the switch of
    // threads.
    co_await ResumeOn(PoolExecutor());
    co_return Find(std::move(files), videoFileName);
}

Rivulo::Platform::Task<SubtitleTools::SubtitleList> SubtitleTools::GetExternalSubtitles(std::string videoFileName,
                                                                                       fs::path folder) {
    if (folder.empty()) {
        co_return SubtitleList{};
    }
    co_await ResumeOn(PoolExecutor());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path());
        }
    }
    // stem drops the folders and the last extension: "/films/Movie.mkv" gives "Movie".
    co_return Find(std::move(files), fs::path(videoFileName).stem().string());
}

}  // namespace Orvel::UI
