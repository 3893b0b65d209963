// What `pcx info` reports of a file as JSON: one builder for the command's
// --json and for the browser build, which hands the same object to its
// script.
#pragma once

#include "image.h"
#include "pcx_file.h"
#include "pcx_inspect.h"
#include "status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// What opening a file (or a page) through the module gave.
struct ReadReport {
    hostkit::Status status;
    bool shortFile = false;    // the data ended early; the rest is filled in
    bool begun = false;        // the module described the image:
    hostkit::ImageInfo image;  // as it described it
};

// A page of a DCX file, looked at as the PCX file it is.
struct PageReport {
    int64_t offset = 0, length = 0;  // where it lies in the DCX file
    bool inspected = false;          // false: too short or unreadable,
    std::string inspectError;        // for this reason
    PcxInspection inspection;
    ReadReport read;
};

// Rows go nowhere: a read run only to learn what it reports, and the image
// as opening gives it (its palette).
class DescribingSink : public hostkit::ImageSink {
public:
    explicit DescribingSink(ReadReport& read) : read_(read) {}
    hostkit::Status Begin(const hostkit::ImageInfo& info) override {
        read_.begun = true;
        read_.image = info;
        return hostkit::Status::Ok();
    }
    hostkit::Status WriteRows(const uint8_t*, size_t, int) override { return hostkit::Status::Ok(); }
    hostkit::Status End() override { return hostkit::Status::Ok(); }

private:
    ReadReport& read_;
};

// Reads a page through the File Manager reference given, which it closes.
using PageReader = std::function<ReadReport(int page, int16_t ref)>;

// Each page of a DCX file, inspected and read as the PCX file it is (the
// module's refusals in the inspector's words); stops early when stop says so.
std::vector<PageReport> ReportPages(const hostkit::PcxFile& file, const PageReader& read,
                                    const std::function<bool()>& stop = nullptr);

// The palette colours opening the file gave, as "#rrggbb"; none for images
// without one or a file that does not open.
std::vector<std::string> PaletteColors(const ReadReport& read);

// The inspector's warnings, then the read's.
std::vector<std::string> AllWarnings(const PcxInspection& info, const ReadReport& read);

// The object of a PCX file, on one line.
std::string InfoJson(const std::string& path, const PcxInspection& info, const ReadReport& read);

// The object of a DCX file: its pages, each described as a PCX file is,
// with where it lies.
std::string DcxInfoJson(const std::string& path, int64_t fileLength, const std::vector<PageReport>& pages);

// The object of a file that could not be looked at.
std::string InfoFailureJson(const std::string& path, const std::string& error);

// Whether every page opens; else *error says which does not and why.
bool PagesOpen(const std::vector<PageReport>& pages, std::string* error);

}  // namespace cli
