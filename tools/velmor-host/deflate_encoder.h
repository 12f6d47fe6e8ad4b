/* A zlib stream (RFC 1950 around RFC 1951 deflate) for the report's images: one block
 * of the fixed Huffman codes over LZ77 matches found through a hash of the next three
 * bytes.  The host program builds where no zlib is at hand (MinGW, -m32), and filtered
 * rows of a flat-shaded drawing are long runs that this alone packs well. */
#ifndef VELMOR_HOST_DEFLATE_ENCODER_H
#define VELMOR_HOST_DEFLATE_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

/* The zlib stream of data: header, one final fixed-code block, Adler-32. */
std::string zlib_compress(const std::vector<uint8_t>& data);

#endif
