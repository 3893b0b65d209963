// Whole images in memory for the image I/O tests: a source holding given
// pixels, and all the rows a source gives; and the colour quantiser, where
// the build has one.
#pragma once

#include "imageio.h"
#if PCX_HAVE_IMAGEQUANT
#include "quantize.h"
#endif

#include <gtest/gtest.h>

#include <memory>
#include <vector>

inline std::unique_ptr<imageio::MemoryImage> Memory(const hostkit::ImageInfo& info, const std::vector<uint8_t>& px) {
    auto m = std::make_unique<imageio::MemoryImage>();
    EXPECT_TRUE(m->Begin(info).ok());
    EXPECT_TRUE(m->WriteRows(px.data(), hostkit::RowBytes(info), info.height).ok());
    return m;
}

inline std::vector<uint8_t> ReadAll(hostkit::ImageSource& s) {
    std::vector<uint8_t> px(hostkit::RowBytes(s.Info()) * (size_t)s.Info().height);
    EXPECT_TRUE(s.ReadRows(px.data(), hostkit::RowBytes(s.Info()), s.Info().height).ok());
    return px;
}

// The build's colour quantiser, or null.
inline imageio::Quantizer BuiltQuantizer() {
#if PCX_HAVE_IMAGEQUANT
    return imageio::QuantizeImage;
#else
    return nullptr;
#endif
}
