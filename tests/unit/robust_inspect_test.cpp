// The host's own reading of a header (what pcx info prints, and how the
// command explains a refusal) must agree with the module: it refuses
// exactly the files the module refuses, and describes the ones the module
// opens with the module's size and kind. Checked over every bit depth and
// plane count with and without a trailing palette record, over versions,
// bytesPerLine classes and the lengths where header and record meet.
#include "pcx_inspect.h"
#include "robust_support.h"

namespace {

using namespace pcxtest;

class RobustInspect : public RobustTest {};

void ExpectAgreement(const Bytes& file, const std::string& what) {
    Opened opened = OpenChecked(file, what);
    cli::PcxInspection inspection;
    std::string error;
    bool inspected = cli::InspectPcxMemory(file.data(), file.size(), &inspection, &error);
    ASSERT_TRUE(inspected || !opened.status.ok()) << what;
    if (!inspected) return;
    EXPECT_EQ(inspection.refusal.empty(), Delivered(opened))
        << what << ": module says '" << opened.status.message << "', inspector '" << inspection.refusal << "'";
    if (inspection.refusal.empty() && Delivered(opened)) {
        EXPECT_EQ(inspection.width, opened.info.width) << what;
        EXPECT_EQ(inspection.height, opened.info.height) << what;
        EXPECT_EQ(inspection.mode, opened.info.mode) << what;
    }
}

Bytes Tiny(int version, int bits, int planes, int bytesPerLine, bool trailing) {
    Bytes file = pcxtest::PcxHeader(pcxtest::KindFields(version, bits, planes, 3, 2, bytesPerLine));
    file.insert(file.end(), 40, 0x01);
    if (trailing) {
        Bytes palette = pcxtest::TrailingPalette(pcxtest::TestPalette256());
        file.insert(file.end(), palette.begin(), palette.end());
    }
    return file;
}

TEST_F(RobustInspect, EveryBitDepthAndPlaneCount) {
    for (int bits = 0; bits <= 255; bits++) {
        for (int planes : {0, 1, 2, 3, 4, 5, 255}) {
            for (bool trailing : {false, true}) {
                for (int version : {3, 4, 5}) {
                    ExpectAgreement(Tiny(version, bits, planes, 2, trailing),
                                    "bits " + std::to_string(bits) + " planes " + std::to_string(planes) +
                                        " version " + std::to_string(version) + (trailing ? " with record" : ""));
                }
            }
        }
    }
}

TEST_F(RobustInspect, EveryBytesPerLineClass) {
    for (int bpl : {0, 1, 2, 3, 0x7FFF, 0x8000, 0xFFFF}) {
        for (int planes : {1, 3, 4}) {
            for (int bits : {1, 8}) {
                ExpectAgreement(Tiny(5, bits, planes, bpl, true),
                                "bits " + std::to_string(bits) + " planes " + std::to_string(planes) +
                                    " bytesPerLine " + std::to_string(bpl));
            }
        }
    }
}

// A record's marker inside the header (files of 769 to 896 bytes) is no
// trailing palette.
TEST_F(RobustInspect, LengthsWhereHeaderAndRecordMeet) {
    for (size_t length : {129u, 768u, 769u, 770u, 800u, 896u, 897u, 898u}) {
        for (int bits : {2, 4, 8}) {
            Bytes file = Tiny(5, bits, 1, 2, false);
            file.resize(length, 12);
            ExpectAgreement(file, "bits " + std::to_string(bits) + " length " + std::to_string(length));
        }
    }
}

}  // namespace
