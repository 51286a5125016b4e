/*
 * Works out a playing time from a file's leading bytes and its full size, without decoding any
 * sound. ring_length() fetches the bytes, and ring_length_of() sends RIFF/WAVE content to one
 * parser and tries all else as MP3. The byte helpers do no bounds checks, so the parsers test the
 * remaining length before they read a field.
 */
#include "core/audio/ring_length.h"

#include <array>
#include <cstdint>
#include <string>

#include "core/audio/ring_file.h"

namespace varnolt {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t READ_LIMIT = std::size_t{64} * 1024;

// Goes through unsigned char because a signed char of 0xFF would widen to 0xFFFFFFFF and spoil the
// values combined from it.
std::uint32_t byte_at(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
    return byte_at(bytes, at) << 24U | byte_at(bytes, at + 1) << 16U | byte_at(bytes, at + 2) << 8U |
           byte_at(bytes, at + 3);
}

// The bytes 44 AC 00 00 give 0xAC44, which is 44100.
std::uint32_t little_endian32(std::string_view bytes, std::size_t at) {
    return byte_at(bytes, at) | byte_at(bytes, at + 1) << 8U | byte_at(bytes, at + 2) << 16U |
           byte_at(bytes, at + 3) << 24U;
}

// A data size of 352800 at 176400 bytes per second gives 2000 ms. A data chunk that starts beyond
// the leading bytes gives nothing.
std::optional<milliseconds> wave_length(std::string_view bytes) {
    std::uint32_t byte_rate = 0;
    // Chunks follow the 12-byte RIFF header: a 4-byte id, a 4-byte size, the data (padded
    // to an even size).
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string_view id = bytes.substr(at, 4);
        const std::uint32_t size = little_endian32(bytes, at + 4);
        if (id == "fmt " && at + 20 <= bytes.size()) {
            // The byte rate lies 8 bytes into the chunk's data, after the format tag, channel
            // count and sample rate; with the 8-byte chunk header that makes 16.
            byte_rate = little_endian32(bytes, at + 16);
        } else if (id == "data") {
            // Reached when no fmt chunk came first or its rate was zero; dividing would fail.
            if (byte_rate == 0) {
                return std::nullopt;
            }
            // Widened first, since a size above about 4.29 million times 1000 overflows 32 bits.
            return milliseconds(std::uint64_t{size} * 1000 / byte_rate);
        }
        // A chunk of size 5 moves on by 8 + 5 + 1 = 14; one of size 0 still moves on by 8.
        at += 8 + std::uint64_t{size} + (size & 1U);
    }
    return std::nullopt;
}

struct FrameHeader {
    bool mpeg1 = false;
    bool mono = false;
    std::uint32_t bitrate = 0;  // bits per second
    std::uint32_t sample_rate = 0;
    std::uint32_t samples_per_frame = 0;
};

// A Layer III frame header, or nothing.
std::optional<FrameHeader> frame_header(std::uint32_t word) {
    // A frame begins with eleven set bits.
    if ((word & 0xFFE00000U) != 0xFFE00000U) {
        return std::nullopt;
    }
    const std::uint32_t version = (word >> 19U) & 3U;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const std::uint32_t layer = (word >> 17U) & 3U;    // 1: Layer III
    const std::uint32_t bitrate_index = (word >> 12U) & 15U;
    const std::uint32_t rate_index = (word >> 10U) & 3U;
    // Turns away the reserved version and sample rate, the other layers, the free-format bit rate
    // (0) and the invalid one (15). This also weeds out many chance matches of the sync bits, and
    // keeps the table lookups below in range.
    if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
        return std::nullopt;
    }
    static constexpr std::array<std::uint32_t, 15> MPEG1_KBPS{0,   32,  40,  48,  56,  64,  80, 96,
                                                              112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<std::uint32_t, 15> MPEG2_KBPS{0,  8,  16, 24,  32,  40,  48, 56,
                                                              64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<std::uint32_t, 3> MPEG1_RATES{44100, 48000, 32000};
    FrameHeader header;
    header.mpeg1 = version == 3;
    header.mono = ((word >> 6U) & 3U) == 3;
    header.bitrate = (header.mpeg1 ? MPEG1_KBPS : MPEG2_KBPS)[bitrate_index] * 1000;
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100, 22050, 11025.
    header.sample_rate = MPEG1_RATES[rate_index] >> (header.mpeg1 ? 0U : version == 2 ? 1U : 2U);
    header.samples_per_frame = header.mpeg1 ? 1152 : 576;
    return header;
}

std::optional<milliseconds> mp3_length(std::string_view bytes, std::uintmax_t file_size) {
    std::size_t start = 0;
    // An ID3v2 tag: "ID3", version, flags, then its size in four 7-bit bytes; a footer adds 10.
    if (bytes.size() >= 10 && bytes.starts_with("ID3")) {
        const std::uint32_t size = (byte_at(bytes, 6) & 0x7FU) << 21U | (byte_at(bytes, 7) & 0x7FU) << 14U |
                                   (byte_at(bytes, 8) & 0x7FU) << 7U | (byte_at(bytes, 9) & 0x7FU);
        // The stored size leaves out the 10-byte header. Size bytes 00 00 02 01 mean 2 * 128 + 1 =
        // 257, so the search starts at 267, or 277 with a footer.
        start = 10 + size + ((byte_at(bytes, 5) & 0x10U) != 0 ? 10 : 0);
    }
    // Moves byte by byte until a header fits, which skips padding or stray bytes. A tag longer
    // than the leading bytes leaves nothing to search.
    for (std::size_t at = start; at + 4 <= bytes.size(); ++at) {
        const auto header = frame_header(big_endian32(bytes, at));
        if (!header) {
            continue;
        }
        // A Xing or Info header sits in the first frame after the side information.
        const std::size_t side = header->mpeg1 ? (header->mono ? 17 : 32) : (header->mono ? 9 : 17);
        const std::size_t xing = at + 4 + side;
        // The 12 bytes are the tag, the flags and the frame count. Flag bit 0 says that the count
        // is present; without it the bit rate further down decides.
        if (xing + 12 <= bytes.size()) {
            const std::string_view tag = bytes.substr(xing, 4);
            if ((tag == "Xing" || tag == "Info") && (big_endian32(bytes, xing + 4) & 1U) != 0) {
                const std::uint64_t frames = big_endian32(bytes, xing + 8);
                // 1000 frames of 1152 samples at 44100 Hz give 26122 ms.
                return milliseconds(frames * header->samples_per_frame * 1000 / header->sample_rate);
            }
        }
        // VBRI sits 32 bytes after the frame header.
        const std::size_t vbri = at + 4 + 32;
        if (vbri + 18 <= bytes.size() && bytes.substr(vbri, 4) == "VBRI") {
            const std::uint64_t frames = big_endian32(bytes, vbri + 14);
            return milliseconds(frames * header->samples_per_frame * 1000 / header->sample_rate);
        }
        // The subtraction below is unsigned and would wrap if the given size ended before this
        // frame.
        if (file_size <= at) {
            return std::nullopt;
        }
        // Takes the first frame's bit rate as constant: 480000 bytes at 128000 bits per second
        // give 30000 ms.
        return milliseconds((file_size - at) * 8 * 1000 / header->bitrate);
    }
    return std::nullopt;
}

}  // namespace

std::optional<milliseconds> ring_length_of(std::string_view leading, std::uintmax_t file_size) {
    if (leading.size() >= 12 && leading.starts_with("RIFF") && leading.substr(8, 4) == "WAVE") {
        return wave_length(leading);
    }
    return mp3_length(leading, file_size);
}

std::optional<milliseconds> ring_length(const fs::path& path) {
    const std::optional<FileHead> head = read_file_head(path, READ_LIMIT);
    if (!head) {
        return std::nullopt;
    }
    return ring_length_of(head->bytes, head->size);
}

}  // namespace varnolt
