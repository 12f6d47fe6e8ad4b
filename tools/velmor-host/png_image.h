/* The report's raster drawings as PNG files (8-bit RGB) and as data: URIs, so the page
 * carries them inside itself. */
#ifndef VELMOR_HOST_PNG_IMAGE_H
#define VELMOR_HOST_PNG_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; /* rows top to bottom, 3 bytes a pixel */
};

/* The PNG file, each row under the Up filter. */
std::string png_bytes(const RgbImage& image);

/* "data:image/png;base64,..." */
std::string png_data_uri(const RgbImage& image);

#endif
