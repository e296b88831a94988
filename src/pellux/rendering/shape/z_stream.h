#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>

#include <zlib.h>

namespace lumora {

// Inflates a zlib stream (with its header) read from an open file, in the requested amounts.
class ZStream {
public:
    static constexpr std::size_t kBufferSize = 32768;

    // Throws std::runtime_error "Could not initialize ZLIB".
    ZStream();
    ~ZStream();
    ZStream(const ZStream&) = delete;
    ZStream& operator=(const ZStream&) = delete;

    // Inflates exactly size bytes into destination, taking compressed input from the file's
    // current position. Throws std::runtime_error when the input ends early ("Read less data
    // than expected"), when zlib reports an error, or when the stream ends before size bytes.
    void read(std::istream& file, void* destination, std::size_t size);

private:
    z_stream stream_{};
    std::array<std::uint8_t, kBufferSize> buffer_{};
};

}  // namespace lumora
