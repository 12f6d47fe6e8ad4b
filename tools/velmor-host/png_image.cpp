/* PNG files and data: URIs of the report's raster drawings (png_image.h); the image data
 * is packed by deflate_encoder.h. */
#include "png_image.h"

#include <array>
#include "deflate_encoder.h"

namespace {

uint32_t crc32_of(const std::string& bytes, size_t from)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i)
        c = table[(c ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_big_endian(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data)
{
    put_big_endian(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out += type;
    out += data;
    put_big_endian(out, crc32_of(out, start));
}

/* The rows each with its filter byte in front (PNG filter method 0), every row under the
 * Up filter: a drawing's flat areas and straight edges repeat the row above, so its rows
 * become runs of zeros that the deflate encoder packs well.  Choosing the filter of the
 * smallest sum of residues per row made the report's pages larger, not smaller, and took
 * longer. */
std::vector<uint8_t> filtered_rows(const RgbImage& image)
{
    size_t stride = static_cast<size_t>(image.width) * 3;
    std::vector<uint8_t> out;
    out.reserve((stride + 1) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.rgb[static_cast<size_t>(y) * stride];
        out.push_back(2);
        for (size_t x = 0; x < stride; ++x)
            out.push_back(static_cast<uint8_t>(row[x] - (y > 0 ? row[x - stride] : 0)));
    }
    return out;
}

} // namespace

std::string png_bytes(const RgbImage& image)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_big_endian(header, static_cast<uint32_t>(image.width));
    put_big_endian(header, static_cast<uint32_t>(image.height));
    header += std::string("\x08\x02\x00\x00\x00", 5); /* 8 bits, RGB, deflate, filter method 0, no interlace */
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", zlib_compress(filtered_rows(image)));
    chunk(png, "IEND", "");
    return png;
}

std::string png_data_uri(const RgbImage& image)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes = png_bytes(image);
    std::string uri = "data:image/png;base64,";
    uri.reserve(uri.size() + (bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<uint8_t>(bytes[i + 2]);
        uri += digits[group >> 18 & 63];
        uri += digits[group >> 12 & 63];
        uri += i + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        uri += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return uri;
}
