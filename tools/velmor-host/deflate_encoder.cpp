/* The report images' zlib stream (deflate_encoder.h): greedy LZ77 over a 32 KiB window,
 * candidates from hash chains of three-byte prefixes, coded with deflate's fixed codes. */
#include "deflate_encoder.h"

#include <algorithm>

namespace {

/* Bits into bytes, least significant first, as deflate packs them. */
struct BitWriter {
    std::string out;
    // Bits waiting for a full byte; between calls there are at most seven, with count telling how
    // many.
    uint32_t buffer = 0;
    int count = 0;

    // The value must have no bits above the lowest n, or they would spill into what follows. The
    // longest field written here is 13 bits, which with seven waiting fits easily in 32.
    void bits(uint32_t value, int n)
    {
        buffer |= value << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<char>(buffer & 0xFF));
            buffer >>= 8;
            count -= 8;
        }
    }
    /* A Huffman code goes most significant bit first. */
    void code(uint32_t value, int n)
    {
        // Since bits() sends the lowest bit first, the code is mirrored beforehand: 1 as a
        // five-bit code, 00001, becomes 10000.
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((value >> i) & 1u) << (n - 1 - i);
        bits(reversed, n);
    }
    void flush()
    {
        // Pads the last byte with zero bits. Bytes may be appended to out directly only after
        // this.
        if (count > 0)
            out.push_back(static_cast<char>(buffer & 0xFF));
        buffer = 0;
        count = 0;
    }
};

/* The fixed literal/length code of RFC 1951 3.2.6. */
void literal_or_length(BitWriter& w, int symbol)
{
    // Each range has its own code length and starting code. The letter A (65) becomes 0x71 in
    // eight bits, and the end mark 256 becomes 0 in seven.
    if (symbol < 144)
        w.code(static_cast<uint32_t>(0x30 + symbol), 8);
    else if (symbol < 256)
        w.code(static_cast<uint32_t>(0x190 + symbol - 144), 9);
    else if (symbol < 280)
        w.code(static_cast<uint32_t>(symbol - 256), 7);
    else
        w.code(static_cast<uint32_t>(0xC0 + symbol - 280), 8);
}

// The shortest length of each symbol from 257 on; length_extra tells how many bits then give the
// offset from it. Length 258 has an entry of its own with no extra bits.
const int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                               193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void match(BitWriter& w, int length, int distance)
{
    // upper_bound finds the first base above the length, so one back is the range it lies in.
    // Length 20 falls in the range from 19, index 12: symbol 269, then offset 1 in two bits.
    int l = static_cast<int>(std::upper_bound(length_base, length_base + 29, length) - length_base) - 1;
    literal_or_length(w, 257 + l);
    w.bits(static_cast<uint32_t>(length - length_base[l]), length_extra[l]);
    int d = static_cast<int>(std::upper_bound(distance_base, distance_base + 30, distance) - distance_base) - 1;
    // Distance codes are a plain five bits, mirrored like any code, while the offset goes out
    // unmirrored. Distance 100 is code 13 (from 97), then 3 in five bits.
    w.code(static_cast<uint32_t>(d), 5);
    w.bits(static_cast<uint32_t>(distance - distance_base[d]), distance_extra[d]);
}

// Two running sums, the second adding up the first. A single byte 97 makes both 98, giving
// 0x00620062; empty input gives 1.
uint32_t adler32(const std::vector<uint8_t>& data)
{
    uint32_t a = 1, b = 0;
    size_t i = 0;
    while (i < data.size()) {
        size_t end = std::min(data.size(), i + 5552); /* the longest run before the sums can overflow */
        for (; i < end; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return b << 16 | a;
}

} // namespace

std::string zlib_compress(const std::vector<uint8_t>& data)
{
    const int window = 32768, max_length = 258, min_length = 3, chain_limit = 16;
    const int hash_bits = 15;
    BitWriter w;
    // The two header bytes go straight into out, which works because no bits are waiting yet.
    w.out = "\x78\x01"; /* deflate, 32 KiB window, no dictionary; (0x78 * 256 + 0x01) % 31 == 0 */
    w.bits(1, 1);       /* the final block */
    w.bits(1, 2);       /* fixed Huffman codes */
    // head holds the newest position for each hash and previous links each position to the one
    // before it with the same hash; -1 ends a chain. Positions are stored as int, which limits the
    // input size.
    std::vector<int> head(size_t(1) << hash_bits, -1), previous(data.size(), -1);
    auto hash_at = [&](size_t i) {
        uint32_t h = static_cast<uint32_t>(data[i]) << 16 | static_cast<uint32_t>(data[i + 1]) << 8 | data[i + 2];
        // Keeps the top 15 bits of the 32-bit product, so the result is a valid index into head.
        return (h * 2654435761u) >> (32 - hash_bits);
    };
    auto insert = [&](size_t i) {
        // Fewer than three bytes are left, so there is no prefix to hash and reading one would run
        // past the end.
        if (i + min_length > data.size())
            return;
        uint32_t h = hash_at(i);
        previous[i] = head[h];
        head[h] = static_cast<int>(i);
    };
    size_t i = 0;
    while (i < data.size()) {
        int best_length = 0, best_distance = 0;
        if (i + min_length <= data.size()) {
            int longest = static_cast<int>(std::min<size_t>(max_length, data.size() - i));
            int chain = 0;
            for (int candidate = head[hash_at(i)]; candidate >= 0 && chain < chain_limit;
                 candidate = previous[static_cast<size_t>(candidate)], ++chain) {
                int distance = static_cast<int>(i) - candidate;
                // A chain runs from newest to oldest, so every further candidate would be at least
                // as far away.
                if (distance > window)
                    break;
                int length = 0;
                // Comparing the bytes themselves makes hash collisions harmless. The match may run
                // into the bytes being coded: in five equal bytes, position 1 matches position 0
                // at distance 1 for length 4.
                while (length < longest && data[static_cast<size_t>(candidate + length)] == data[i + static_cast<size_t>(length)])
                    ++length;
                // A tie keeps the earlier find, which is the nearer one and needs no more distance
                // bits.
                if (length > best_length) {
                    best_length = length, best_distance = distance;
                    if (length == longest)
                        break;
                }
            }
        }
        if (best_length >= min_length) {
            match(w, best_length, best_distance);
            /* Inside a long match (a run of one colour) only its last positions are worth
             * finding again; hashing every one would cost more than the match saves. */
            for (int k = best_length > 32 ? best_length - 3 : 0; k < best_length; ++k)
                insert(i + static_cast<size_t>(k));
            i += static_cast<size_t>(best_length);
        } else {
            // Fewer than three equal bytes can't be coded as a match, so one byte goes out as it
            // is and the search resumes at the next.
            literal_or_length(w, data[i]);
            insert(i);
            ++i;
        }
    }
    literal_or_length(w, 256); /* end of block */
    w.flush();
    // The checksum is taken over the uncompressed input and written most significant byte first,
    // after flush has brought the output to a whole byte.
    uint32_t check = adler32(data);
    for (int shift = 24; shift >= 0; shift -= 8)
        w.out.push_back(static_cast<char>((check >> shift) & 0xFF));
    return w.out;
}
