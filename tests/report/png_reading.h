/* Enough of a PNG reader for the report tests: a browser's screenshots and the host
 * program's own images, inflated with zlib. */
#ifndef TESTS_REPORT_PNG_READING_H
#define TESTS_REPORT_PNG_READING_H

#include <zlib.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace png_reading {

/* Rows of 8-bit RGB or RGBA pixels decoded from a PNG file. */
struct Image {
    // Both come from the header chunk. The pixels follow row by row from the top, so pixel (x, y)
    // is at y * width + x.
    unsigned width = 0, height = 0;
    std::vector<uint32_t> pixels; /* 0xRRGGBB */
};

inline uint32_t big_endian(const std::string& bytes, size_t at)
{
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
    // neighbours. Bytes 00 00 01 68 give 360.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                 static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                 static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                 static_cast<unsigned char>(bytes[at + 3]));
}

inline int paeth(int a, int b, int c)
{
    // The neighbour nearest to a + b - c wins, and ties go to a, then b. For a = 10, b = 20, c =
    // 12 the estimate is 18, the distances are 8, 2 and 6, and the result is 20.
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/* Enough of PNG for a browser's screenshot: 8-bit RGB or RGBA, not interlaced. */
inline bool decode_png(const std::string& bytes, Image* image, std::string* error)
{
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        *error = "not a PNG file";
        return false;
    }
    std::string compressed;
    int colour_type = -1, bit_depth = 0, interlace = 0;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum: 12 bytes besides
    // the data, which starts at offset 8.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        uint32_t length = big_endian(bytes, at);
        std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size())
            break;
        if (type == "IHDR") {
            image->width = big_endian(bytes, at + 8);
            image->height = big_endian(bytes, at + 12);
            bit_depth = static_cast<unsigned char>(bytes[at + 16]);
            colour_type = static_cast<unsigned char>(bytes[at + 17]);
            interlace = static_cast<unsigned char>(bytes[at + 20]);
        } else if (type == "IDAT") {
            // The compressed stream may be split over several chunks at any byte, so the pieces
            // are joined before inflating.
            compressed.append(bytes, at + 8, length);
        }
        at += 12 + length;
    }
    // Without a header chunk the initial values are still in place, and the file is refused here.
    if (bit_depth != 8 || (colour_type != 2 && colour_type != 6) || interlace != 0) {
        *error = "not 8-bit RGB or RGBA without interlace";
        return false;
    }
    size_t channels = colour_type == 6 ? 4 : 3, stride = image->width * channels;
    // Each row is preceded by one filter byte: 97 x 61 RGB pixels have a stride of 291 and need
    // 292 * 61 = 17812 bytes.
    std::vector<unsigned char> raw((stride + 1) * image->height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        raw_size != raw.size()) {
        *error = "the image data does not inflate to its size";
        return false;
    }
    // The first row has no row above it, so its predictors see zeros there.
    std::vector<unsigned char> previous(stride, 0), row(stride);
    for (unsigned y = 0; y < image->height; ++y) {
        const unsigned char* line = &raw[y * (stride + 1)];
        for (size_t x = 0; x < stride; ++x) {
            // Left is the same channel one pixel back, taken from the row already decoded, so the
            // bytes must be restored from left to right.
            int left = x >= channels ? row[x - channels] : 0, up = previous[x];
            int corner = x >= channels ? previous[x - channels] : 0;
            int predictor = line[0] == 1 ? left : line[0] == 2 ? up : line[0] == 3 ? (left + up) / 2
                            : line[0] == 4 ? paeth(left, up, corner) : 0;
            // The sum wraps modulo 256, as the filter requires: 200 + 100 gives 44.
            row[x] = static_cast<unsigned char>(line[1 + x] + predictor);
        }
        // The alpha byte of an RGBA pixel is dropped.
        for (unsigned x = 0; x < image->width; ++x)
            image->pixels.push_back(static_cast<uint32_t>(row[x * channels] << 16 | row[x * channels + 1] << 8 |
                                                          row[x * channels + 2]));
        previous = row;
    }
    return true;
}

/* The bytes of a base64 text (a data: URI's payload), up to its padding. */
inline std::string base64_decoded(const std::string& text)
{
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        group = group << 6 | static_cast<uint32_t>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>(group >> bits & 0xff));
        }
    }
    return bytes;
}

} // namespace png_reading

#endif
