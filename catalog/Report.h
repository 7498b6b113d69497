// What a collection check found, written for people and programs: a CSV or JSON report with a
// row per image, and a fixdat (a Logiqx DAT of the games no file matched) that our own verify
// and other DAT tools read.
#pragma once

#include <string>

#include "catalog/Collection.h"
#include "core/FileIo.h"

namespace corvane::catalog {

// The report's columns, in order (the CSV's header row, the JSON objects' keys). SaveType and
// GoodName come from the flashcarts' save database where it is installed; empty otherwise.
extern const char* const kReportColumns[];
extern const std::size_t kReportColumnCount;

enum class ReportFormat { Csv, Json };
// Json for a name ending in ".json" (any case), Csv otherwise.
ReportFormat ReportFormatFor(const std::string& path);

// The report as text. A run stopped early is marked: JSON "Complete": false; CSV a last row
// whose Status is "incomplete". `shown` maps a label to the path the report names.
// `database`: the save database's file ("" for the installed one).
std::string ReportText(const Result& result, const DatFile& dat, ReportFormat format,
                       const std::string& database = "");

// The fixdat of `result.missing` as Logiqx XML.
std::string FixdatText(const Result& result, const DatFile& dat);

// Writes `text` to `path` through `fs`: a new file, or one that is there truncated; a link or
// anything not a regular file is refused. false with *why set.
bool WriteTextFile(FileSystem& fs, const std::string& path, const std::string& text,
                   std::string* why);

}  // namespace corvane::catalog
