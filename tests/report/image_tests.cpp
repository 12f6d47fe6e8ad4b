/* The report's own images, without a browser: the zlib stream of the host program's
 * deflate encoder inflated by zlib, its PNG files read back, and the depth-buffered
 * rasteriser hiding what lies behind whatever the order of drawing. */
#include <gmock/gmock.h>
#include <zlib.h>
#include <cstdint>
#include <string>
#include <vector>
#include "deflate_encoder.h"
#include "depth_raster.h"
#include "png_image.h"
#include "png_reading.h"

namespace {

/* Bytes from a fixed linear congruential sequence: the same in every run. */
std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

std::vector<uint8_t> repeated(const std::string& pattern, size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
    return bytes;
}

struct Stream {
    const char* name;
    std::vector<uint8_t> data;
    double largest_ratio; /* compressed size over the data's, at most */
};

TEST(ZlibStream, InflatesToItsDataAndPacksRuns)
{
    std::vector<uint8_t> far_repeat = noise(40000, 7); /* matches beyond the 32 KiB window */
    far_repeat.insert(far_repeat.end(), far_repeat.begin(), far_repeat.end());
    std::vector<uint8_t> mixed = noise(3000, 3);
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> run(static_cast<size_t>(50 + 97 * i), static_cast<uint8_t>(i));
        mixed.insert(mixed.end(), run.begin(), run.end());
        mixed.insert(mixed.end(), mixed.begin() + i * 13, mixed.begin() + i * 13 + 300);
    }
    const Stream streams[] = {
        {"empty", {}, 10.0},
        {"one byte", {0x41}, 10.0},
        {"three bytes", {1, 2, 3}, 4.0},
        {"a megabyte of zeros", std::vector<uint8_t>(1 << 20, 0), 0.007} /* 258 bytes a match at most */,
        {"a period of 3 (a pixel)", repeated("\x10\x80\xf0", 100000), 0.01},
        {"a period of 300 (longer than a match)", repeated(std::string(reinterpret_cast<const char*>(noise(300, 5).data()), 300), 90000), 0.02},
        {"noise", noise(100000, 1), 1.2},
        {"noise repeated far", far_repeat, 1.2},
        {"runs among noise", mixed, 0.7},
        {"all byte values", repeated(std::string(reinterpret_cast<const char*>(noise(256, 9).data()), 256), 256), 1.3},
    };
    for (const Stream& stream : streams) {
        std::string packed = zlib_compress(stream.data);
        std::vector<uint8_t> unpacked(stream.data.size() + 16);
        uLongf size = static_cast<uLongf>(unpacked.size());
        ASSERT_EQ(uncompress(unpacked.data(), &size, reinterpret_cast<const Bytef*>(packed.data()),
                             static_cast<uLong>(packed.size())),
                  Z_OK)
            << stream.name;
        unpacked.resize(size);
        EXPECT_EQ(unpacked, stream.data) << stream.name;
        if (!stream.data.empty()) {
            EXPECT_LE(static_cast<double>(packed.size()), stream.largest_ratio * static_cast<double>(stream.data.size()) + 8)
                << stream.name << ": " << packed.size() << " bytes";
        }
    }
}

/* An image with flat areas, gradients in both directions and noise: every residue the
 * row filter can leave. */
RgbImage test_card(int width, int height)
{
    RgbImage image;
    image.width = width, image.height = height;
    std::vector<uint8_t> grain = noise(static_cast<size_t>(width * height * 3), 11);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            size_t at = static_cast<size_t>(y * width + x) * 3;
            uint8_t rgb[3] = {0x40, 0x80, 0xc0};
            if (y < height / 3)
                rgb[0] = static_cast<uint8_t>(x * 3), rgb[1] = static_cast<uint8_t>(y * 5);
            else if (y < 2 * height / 3 && x > width / 2)
                rgb[0] = grain[at], rgb[1] = grain[at + 1], rgb[2] = grain[at + 2];
            image.rgb.insert(image.rgb.end(), rgb, rgb + 3);
        }
    return image;
}

uint32_t pixel_of(const RgbImage& image, int x, int y)
{
    size_t at = static_cast<size_t>(y * image.width + x) * 3;
    return static_cast<uint32_t>(image.rgb[at] << 16 | image.rgb[at + 1] << 8 | image.rgb[at + 2]);
}

TEST(PngImage, ReadsBackPixelForPixelAlsoFromItsDataUri)
{
    for (const auto& size : {std::pair<int, int>{1, 1}, {2, 3}, {97, 61}, {360, 270}}) {
        RgbImage card = test_card(size.first, size.second);
        std::string png = png_bytes(card);
        png_reading::Image read;
        std::string error;
        ASSERT_TRUE(png_reading::decode_png(png, &read, &error)) << error;
        ASSERT_EQ(read.width, static_cast<unsigned>(card.width));
        ASSERT_EQ(read.height, static_cast<unsigned>(card.height));
        for (int y = 0; y < card.height; ++y)
            for (int x = 0; x < card.width; ++x)
                ASSERT_EQ(read.pixels[static_cast<size_t>(y * card.width + x)], pixel_of(card, x, y))
                    << size.first << " x " << size.second << " at " << x << ", " << y;
        std::string uri = png_data_uri(card);
        const std::string prefix = "data:image/png;base64,";
        ASSERT_EQ(uri.compare(0, prefix.size(), prefix), 0);
        EXPECT_EQ(png_reading::base64_decoded(uri.substr(prefix.size())), png);
    }
}

const Shade white{1, 1, 1}, red{1, 0, 0}, blue{0, 0, 1}, black{0, 0, 0};

uint32_t centre_pixel(const RgbImage& image, double x, double y)
{
    return pixel_of(image, static_cast<int>(x), static_cast<int>(y));
}

struct Sheet {
    ScreenVertex corners[3];
    Shade colour;
};

void draw(DepthRaster& raster, const Sheet& sheet)
{
    Shade colours[3] = {sheet.colour, sheet.colour, sheet.colour};
    raster.triangle(sheet.corners, colours);
}

/* Two long thin triangles that cross in depth: each is in front along half its length,
 * their centres at the same depth, so no order of whole triangles draws them right. */
TEST(DepthRaster, NearerSurfaceShowsWhateverTheOrder)
{
    Sheet rising{{{0, 18, 0}, {100, 18, 100}, {100, 22, 100}}, red};  /* near on the right */
    Sheet falling{{{0, 16, 100}, {0, 24, 100}, {100, 20, 0}}, blue}; /* near on the left */
    for (bool rising_first : {true, false}) {
        DepthRaster raster(100, 40, white);
        draw(raster, rising_first ? rising : falling);
        draw(raster, rising_first ? falling : rising);
        RgbImage image = raster.image();
        EXPECT_EQ(centre_pixel(image, 20, 20), 0x0000ffu) << rising_first;
        EXPECT_EQ(centre_pixel(image, 80, 20), 0xff0000u) << rising_first;
        EXPECT_EQ(centre_pixel(image, 50, 35), 0xffffffu) << "outside both";
    }
}

TEST(DepthRaster, LineShowsOnItsSurfaceAndNotBehindAnother)
{
    Sheet front{{{10, 10, 50}, {90, 10, 50}, {10, 90, 50}}, red};
    DepthRaster raster(100, 100, white);
    draw(raster, front);
    /* along the middles of rows and columns of pixels, so they cover them whole */
    raster.line({10, 30.5, 50}, {70, 30.5, 50}, black, 1.2); /* on the sheet */
    raster.line({20, 50.5, 10}, {60, 50.5, 10}, blue, 1.2);  /* far behind it */
    raster.line({95.5, 10, 10}, {95.5, 90, 10}, blue, 1.2);  /* behind nothing */
    RgbImage image = raster.image();
    EXPECT_EQ(centre_pixel(image, 40, 30), 0x000000u);
    EXPECT_EQ(centre_pixel(image, 40, 50), 0xff0000u);
    EXPECT_EQ(centre_pixel(image, 95, 50), 0x0000ffu);
}

} // namespace
